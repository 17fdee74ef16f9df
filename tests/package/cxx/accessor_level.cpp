// A program of the accessor level, built against the installed tree: the
// engine's members by variable id, each id taken from the installed table by
// its member's name rather than written down as a number.
#include <cstdio>

#include "api/commands/accessors.h"
#include "api/commands/commands.h"

namespace {

enum MeshVar {
#define VAR(cls, entry, id, member, how) cls##_##member = id,
#include "api/commands/fields/mesh.def"
#undef VAR
};

}  // namespace

int main() {
  Mesh* cube = CreateCube_(nullptr);
  const float width = MeshWidth_(cube);  // measures the box the ids below read
  const int* surfaces = MeshIntVar(cube, Mesh_no_surfs);
  const float* max_x = MeshFloatVar(cube, Mesh_max_x);
  const float* min_x = MeshFloatVar(cube, Mesh_min_x);
  const bool ok = surfaces != nullptr && max_x != nullptr && min_x != nullptr && *surfaces == 1 &&
                  *max_x - *min_x == width && width == 2.0f;
  std::printf("accessor level: %d surface, x from %.0f to %.0f\n", surfaces ? *surfaces : -1,
              min_x ? *min_x : 0.0f, max_x ? *max_x : 0.0f);
  FreeEntity_(cube);
  return ok ? 0 : 1;
}
