#pragma once
// The reader of the chunked model format: the entry point that mesh loading
// and animation sequences read model files through.
//
// The format is binary: a list of textures, a list of brushes and a tree of
// nodes, each node giving one entity (a mesh, an empty mesh or a bone) its
// name and transform, with geometry, bone weights, key frames and the
// animation length in chunks of their own.

#include <cstdint>
#include <string>

class Entity;

// The largest file the reader takes: 128 MiB, some two million vertices
// with normals, colours and two coordinate sets, far more than a model drawn
// at interactive rates holds. The format has no identifying bytes (its
// header may hold anything, and unknown bytes before a chunk are passed
// over), so the size is all that can be judged before reading: a longer
// file is refused without being read.
constexpr int64_t kMaxChunkedModelBytes = int64_t{128} << 20;

// Reads the file and returns the root of the tree it built under parent (a
// Mesh), or null when nothing could be read (a file longer than
// kMaxChunkedModelBytes included); the name's ending decides nothing. A file cut short, one that names textures, brushes or vertices it
// does not hold, or one whose first entity is a bone gives null and leaves
// no entity behind; textures it loaded stay in the texture registry.
Entity* LoadChunkedModel(const std::string& name, Entity* parent);
