#pragma once
// The reader of the DirectX text model format: one static mesh from a file's
// frames, meshes and materials (no hierarchy, animation or skinning).

#include <cstdint>
#include <string>

class Entity;

// The largest file the reader takes: 128 MiB of text, some three million
// vertices written out as numbers. The 16-byte header is checked first; a
// longer file is refused without the rest being read.
constexpr int64_t kMaxXFileBytes = int64_t{128} << 20;

// Reads the file into one new Mesh under parent (the root's list when parent
// is null): every mesh block found under a frame becomes a surface, moved by
// its frame's matrix, and a mesh's material list splits its triangles into one
// further surface per material. Null when the file cannot be opened or is
// longer than kMaxXFileBytes; a file whose header is not the text format of
// version 0302 gives a plain cube under no parent, whatever parent was.
Entity* LoadXFile(const std::string& name, Entity* parent);
