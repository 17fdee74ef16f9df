#pragma once
// Writing the result: a new mesh whose surfaces take the output triangles,
// their corners rounded to float (which may bring corners together, and
// leaves a closed result closed), each with its normal and texture set 0
// from its source triangle.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/mesh/csg/output.h"
#include "engine/mesh/csg/prepare.h"
#include "engine/mesh/csg/radix.h"
#include "engine/mesh/csg/read.h"

class Mesh;
class Surface;

namespace csg {

// Per group of b, the group of a whose surface b's triangles of it are
// written into (the first with an equal brush), or -1 where none is.
void BGroupsInA(const Operands& read, std::vector<int32_t>& out);

class Writer {
 public:
  // a's triangles go into the surface of their group (one per group of a,
  // made first and in order, kept or not), b's into the first surface with
  // their brush (else a new one with a copy of it), a surface going on in
  // further ones with its brush past the 16-bit corners.
  Mesh* Write(const Operands& read, const Solids& solids, const Output& out);

 private:
  // The target surfaces, and the output triangles by target (the sort's
  // keys, the triangles and where each target's begin).
  std::vector<Surface*> targets_;
  std::vector<int32_t> b_target_, b_used_, b_in_a_;
  std::vector<uint32_t> keys_;
  std::vector<int32_t> order_;
  std::vector<size_t> group_first_;
  RadixScratch<uint32_t> radix_;
  // A surface and the run of its target's triangles it takes.
  struct Chunk {
    Surface* s;
    size_t group, first, count;
  };
  std::vector<Chunk> chunks_;
  std::vector<size_t> chunk_first_;  // where each chunk's triangles begin, all the chunks' in a row
};

}  // namespace csg
