#pragma once
// The reader of 3DS model files.
//
// A 3DS file is a tree of chunks (2-byte id, 4-byte length of the whole chunk)
// whose editor part holds objects (vertices, faces, texture coordinates and
// groups of faces per material) and materials (name, diffuse colour, up to two
// texture maps). The reader builds one static mesh from it: a surface per
// object holding the faces no material claims, and a surface per material
// group, painted with a brush made from the material.

#include <cstdint>
#include <string>

class Entity;

// The largest file the reader takes: 128 MiB. Each object holds at most
// 65,535 vertices and faces (16-bit counts), so a file this long already
// holds hundreds of full objects. The main chunk's id and length (which
// must be the file's) are checked first; a longer file is refused without
// being read.
constexpr int64_t kMax3dsBytes = int64_t{128} << 20;

// Reads the file and returns the new Mesh under parent (null: the top level),
// or null when the file cannot be opened, is not a 3DS file, is longer than
// kMax3dsBytes or is corrupt (nothing it built is left behind).
Entity* Load3DS(const std::string& name, Entity* parent);
