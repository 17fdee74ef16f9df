#pragma once
// A tiny writer of chunked model files for tests: values are appended
// little-endian, and chunks opened with Begin get their length written when
// End closes them (or the length given to Begin, to make a wrong one).

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class ChunkWriter {
 public:
  // Starts with the 12-byte file header; its fields are never looked at.
  ChunkWriter() {
    Tag("CHNK");
    Int(0);
    Int(1);
  }

  ChunkWriter& Tag(const char* tag) {
    bytes.append(tag, 4);
    return *this;
  }
  ChunkWriter& Int(int32_t v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
    return *this;
  }
  ChunkWriter& Float(float f) {
    int32_t v;
    std::memcpy(&v, &f, 4);
    return Int(v);
  }
  ChunkWriter& Floats(std::initializer_list<float> fs) {
    for (float f : fs) Float(f);
    return *this;
  }
  ChunkWriter& Ints(std::initializer_list<int32_t> vs) {
    for (int32_t v : vs) Int(v);
    return *this;
  }
  // The text and its zero byte.
  ChunkWriter& Text(const std::string& s) {
    bytes.append(s);
    bytes.push_back('\0');
    return *this;
  }
  ChunkWriter& Raw(const std::string& s) {
    bytes.append(s);
    return *this;
  }

  // A chunk header; length -1 means "measure it at End".
  ChunkWriter& Begin(const char* tag, int32_t length = -1) {
    Tag(tag);
    open_.push_back({bytes.size(), length});
    return Int(0);
  }
  ChunkWriter& End() {
    const Open o = open_.back();
    open_.pop_back();
    const int32_t length = o.length >= 0 ? o.length : static_cast<int32_t>(bytes.size() - o.at - 4);
    for (int i = 0; i < 4; ++i) bytes[o.at + i] = static_cast<char>((static_cast<uint32_t>(length) >> (8 * i)) & 0xff);
    return *this;
  }

  // A NODE header and fixed part, left open for its nested chunks.
  ChunkWriter& Node(const std::string& name, std::initializer_list<float> pos = {0, 0, 0},
                    std::initializer_list<float> scale = {1, 1, 1}, std::initializer_list<float> quat = {1, 0, 0, 0},
                    int32_t length = -1) {
    Begin("NODE", length);
    Text(name);
    Floats(pos);
    Floats(scale);
    return Floats(quat);
  }
  // A whole MESH chunk header and its brush id (its VRTS and TRIS follow
  // as chunks of their own).
  ChunkWriter& Mesh(int32_t brush_id = -1) { return Begin("MESH").Int(brush_id).End(); }
  // A VRTS chunk of bare positions, z as the file gives it.
  ChunkWriter& Positions(const std::vector<std::vector<float>>& points) {
    Begin("VRTS").Ints({0, 0, 0});
    for (const auto& p : points) Floats({p[0], p[1], p[2]});
    return End();
  }
  ChunkWriter& Tris(int32_t brush_id, const std::vector<int32_t>& corners) {
    Begin("TRIS").Int(brush_id);
    for (int32_t v : corners) Int(v);
    return End();
  }
  ChunkWriter& Anim(int32_t frames) { return Begin("ANIM").Int(0).Int(frames).Float(30.0f).End(); }

  std::string bytes;

 private:
  struct Open {
    size_t at;
    int32_t length;
  };
  std::vector<Open> open_;
};
