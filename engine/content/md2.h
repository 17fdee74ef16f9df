#pragma once
// The reader of MD2 model files.

#include <string>

class Entity;

// Reads the file and returns what it built under parent, or null when nothing
// could be read.
Entity* LoadMD2(const std::string& name, Entity* parent);
