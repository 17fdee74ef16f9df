#pragma once
// The reader of the chunked model format: the entry point that mesh loading
// and animation sequences read model files through.
//
// The format is binary: a list of textures, a list of brushes and a tree of
// nodes, each node giving one entity (a mesh, an empty mesh or a bone) its
// name and transform, with geometry, bone weights, key frames and the
// animation length in chunks of their own.

#include <string>

class Entity;

// Reads the file and returns the root of the tree it built under parent (a
// Mesh), or null when nothing could be read; the name's ending decides
// nothing. A file cut short, one that names textures, brushes or vertices it
// does not hold, or one whose first entity is a bone gives null and leaves
// no entity behind; textures it loaded stay in the texture registry.
Entity* LoadChunkedModel(const std::string& name, Entity* parent);
