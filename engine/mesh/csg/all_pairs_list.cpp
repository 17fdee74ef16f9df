// The working list of the step-by-step booleans (all_pairs.h), in a unit of
// its own: nothing reads it before main or after, so it needs no place in
// the engine's ordered statics.

#include <list>

#include "engine/mesh/csg/all_pairs.h"

std::list<CSGTriangle*> csg_tri_list;
