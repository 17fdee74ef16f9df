#pragma once
// Picking registry shared by entities and the picking queries.

#include <list>

class Entity;

// Every entity whose pick_mode is not 0, in the order each became pickable.
// The list only points at its entities.
extern std::list<Entity*> ent_list;
