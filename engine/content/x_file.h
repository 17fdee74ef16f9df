#pragma once
// The reader of the DirectX text model format: one static mesh from a file's
// frames, meshes and materials (no hierarchy, animation or skinning).

#include <string>

class Entity;

// Reads the file into one new Mesh under parent (the root's list when parent
// is null): every mesh block found under a frame becomes a surface, moved by
// its frame's matrix, and a mesh's material list splits its triangles into one
// further surface per material. Null when the file cannot be opened; a file
// whose header is not the text format of version 0302 gives a plain cube under
// no parent, whatever parent was.
Entity* LoadXFile(const std::string& name, Entity* parent);
