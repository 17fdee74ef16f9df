// A program of the internal command level, built against the installed
// tree: engine steps that are no commands of their own, reached through
// api/commands/internal.h beside the flat commands.
#include <cstdio>

#include "api/commands/commands.h"
#include "api/commands/internal.h"

int main() {
  Mesh* cube = CreateCube_(nullptr);
  CreatePivot_(cube);
  const int descendants = CountAllChildren_(cube, 0);
  Surface* copy = CopySurface_(GetSurface_(cube, 1));
  const int vertices = CountVertices_(copy);
  FreeSurface_(copy);
  FreeEntity_(cube);
  std::printf("internal level: %d descendant, a surface copy of %d vertices\n", descendants, vertices);
  return descendants == 1 && vertices == 24 ? 0 : 1;
}
