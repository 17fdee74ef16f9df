#pragma once
// The reader of MD2 model files: frame-animated models whose every frame is a
// whole set of vertex positions.

#include <cstdint>
#include <string>

class Entity;

// The largest file the reader takes: 16 MiB. The format's own limits (2,048
// vertices, 4,096 triangles, 512 frames) make files under 5 MB; the rest
// leaves room for files past them. The identifier and version are checked
// first; a longer file is refused without being read.
constexpr int64_t kMaxMd2Bytes = int64_t{16} << 20;

// Reads the file (the name is opened as given) and returns a Mesh under
// parent, or null when the file cannot be opened, is not an MD2 file of
// version 8, is longer than kMaxMd2Bytes, or is truncated or corrupt. The mesh has one surface whose
// position, normal, colour and second texture-coordinate arrays hold every
// frame, frame 0 first, while its no_verts counts one frame; its one anim
// surface carries the frames' key times in vert_weight4. More than one frame
// makes it a morph mesh (anim 2) with sequence 0 spanning every frame. Its
// no_surfs is -1, so the operations that visit surfaces by number pass over
// the frame blocks; it still owns and frees its surfaces.
Entity* LoadMD2(const std::string& name, Entity* parent);
