// The model readers beside Assimp on large generated files, each side
// reading at least 200,000 triangles: a 3DS file of six grid objects
// (202,800 triangles), a DirectX text file of the same six grids, a
// chunked model file of them with normals (202,800 each) and a set of
// 49 MD2 files at the format's limits (4,096 triangles each, 200,704 in all;
// one frame each, all that Assimp reads of an MD2), loaded one after another.
// Each load (the whole MD2 set is one) runs in a process of its own (this
// program started again with --load), so neither reader finds the other's
// file in its caches beyond the page cache both share; rounds alternate the
// two readers on each file, and the medians are printed with their ratio
// (goal <= 1, both sides having read every triangle written).
//
//   bench_readers [--rounds N]
//   bench_readers --write DIR     only writes the files into DIR
//
// Built only where Debian's libassimp-dev is installed (see bench/README.md).

#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/content/chunked_model.h"
#include "engine/content/md2.h"
#include "engine/content/model_3ds.h"
#include "engine/content/x_file.h"
#include "engine/core/entity.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

void PutU16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(Bytes& b, uint32_t v) {
  PutU16(b, v & 0xFFFF);
  PutU16(b, v >> 16);
}
void PutF32(Bytes& b, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  PutU32(b, u);
}
Bytes Chunk(uint32_t id, const Bytes& content) {
  Bytes b;
  PutU16(b, id);
  PutU32(b, static_cast<uint32_t>(content.size() + 6));
  b.insert(b.end(), content.begin(), content.end());
  return b;
}
void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// A wavy grid of n x n quads, vertices row by row.
float Wave(int i, int j) { return 0.3f * std::sin(i * 0.21f) * std::cos(j * 0.17f); }

bool Save(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Six objects of 130 x 130 quads (17,161 vertices and 33,800 triangles
// each, under the format's 16-bit counts), each with texture coordinates.
bool Write3ds(const std::string& path, int& tris) {
  constexpr int n = 130;
  Bytes editor;
  tris = 0;
  for (int o = 0; o < 6; ++o) {
    Bytes verts, uvs, faces;
    PutU16(verts, (n + 1) * (n + 1));
    PutU16(uvs, (n + 1) * (n + 1));
    for (int i = 0; i <= n; ++i)
      for (int j = 0; j <= n; ++j) {
        PutF32(verts, static_cast<float>(i) + o * (n + 2));
        PutF32(verts, static_cast<float>(j));
        PutF32(verts, Wave(i, j));
        PutF32(uvs, static_cast<float>(i) / n);
        PutF32(uvs, static_cast<float>(j) / n);
      }
    PutU16(faces, 2 * n * n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const uint32_t a = i * (n + 1) + j, b = a + 1, c = a + (n + 1), d = c + 1;
        for (const uint32_t f : {a, c, b, 7u, b, c, d, 7u}) PutU16(faces, f);
      }
    tris += 2 * n * n;
    Bytes mesh = Chunk(0x4110, verts);
    Append(mesh, Chunk(0x4140, uvs));
    Append(mesh, Chunk(0x4120, faces));
    Bytes object;
    const std::string name = "grid" + std::to_string(o);
    object.insert(object.end(), name.begin(), name.end());
    object.push_back(0);
    Append(object, Chunk(0x4100, mesh));
    Append(editor, Chunk(0x4000, object));
  }
  Bytes version;
  PutU32(version, 3);
  Bytes main = Chunk(0x0002, version);
  Append(main, Chunk(0x3D3D, editor));
  const Bytes file = Chunk(0x4D4D, main);
  return Save(path, file.data(), file.size());
}

// The 3DS file's six grids, each a mesh with texture coordinates and no
// normals in a frame of its own (mesh blocks in a row in one body would be
// one mesh), each under the 16-bit corners of a surface.
bool WriteX(const std::string& path, int& tris) {
  constexpr int n = 130;
  constexpr int verts = (n + 1) * (n + 1);
  std::string s = "xof 0302txt 0032\n";
  char line[96];
  tris = 0;
  for (int o = 0; o < 6; ++o) {
    s += "Frame grid" + std::to_string(o) + " {\n Mesh {\n" + std::to_string(verts) + ";\n";
    for (int i = 0; i <= n; ++i)
      for (int j = 0; j <= n; ++j) {
        std::snprintf(line, sizeof line, "%d.0;%d.0;%.5f;%s\n", i + o * (n + 2), j, Wave(i, j),
                      i == n && j == n ? ";" : ",");
        s += line;
      }
    s += std::to_string(2 * n * n) + ";\n";
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const int a = i * (n + 1) + j, b = a + 1, c = a + (n + 1), d = c + 1;
        const bool last = i == n - 1 && j == n - 1;
        std::snprintf(line, sizeof line, "3;%d,%d,%d;,\n3;%d,%d,%d;%s\n", a, c, b, b, c, d, last ? ";" : ",");
        s += line;
      }
    tris += 2 * n * n;
    s += "  MeshTextureCoords {\n" + std::to_string(verts) + ";\n";
    for (int i = 0; i <= n; ++i)
      for (int j = 0; j <= n; ++j) {
        std::snprintf(line, sizeof line, "%.5f;%.5f;%s\n", static_cast<float>(i) / n, static_cast<float>(j) / n,
                      i == n && j == n ? ";" : ",");
        s += line;
      }
    s += "  }\n }\n}\n";
  }
  return Save(path, s.data(), s.size());
}

// The chunked model format's chunk: tag, length of what follows, content.
Bytes Tagged(const char* tag, const Bytes& content) {
  Bytes b(tag, tag + 4);
  PutU32(b, static_cast<uint32_t>(content.size()));
  Append(b, content);
  return b;
}
void PutText(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}
// A node's name and its placement: at the origin, unscaled, unturned.
Bytes NodeHead(const std::string& name) {
  Bytes b;
  PutText(b, name);
  for (const float v : {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f}) PutF32(b, v);
  return b;
}

// A root node holding six nodes of one mesh each, the 3DS file's grids
// (130 x 130 quads, 17,161 vertices, under the 16-bit corners of a
// surface), with normals and one set of texture coordinates: neither
// reader computes anything.
bool WriteChunked(const std::string& path, int& tris) {
  constexpr int n = 130;
  Bytes root = NodeHead("root");
  tris = 0;
  for (int o = 0; o < 6; ++o) {
    Bytes verts;
    for (const int32_t v : {1, 1, 2}) PutU32(verts, static_cast<uint32_t>(v));  // normals; one set of u, v
    for (int i = 0; i <= n; ++i)
      for (int j = 0; j <= n; ++j) {
        for (const float v : {static_cast<float>(i) + o * (n + 2), static_cast<float>(j), Wave(i, j), 0.0f, 0.0f,
                              1.0f, static_cast<float>(i) / n, static_cast<float>(j) / n}) {
          PutF32(verts, v);
        }
      }
    Bytes faces;
    PutU32(faces, static_cast<uint32_t>(-1));
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const uint32_t a = i * (n + 1) + j, b = a + 1, c = a + (n + 1), d = c + 1;
        for (const uint32_t f : {a, c, b, b, c, d}) PutU32(faces, f);
      }
    tris += 2 * n * n;
    Bytes mesh;
    PutU32(mesh, static_cast<uint32_t>(-1));
    Append(mesh, Tagged("VRTS", verts));
    Append(mesh, Tagged("TRIS", faces));
    Bytes node = NodeHead("grid" + std::to_string(o));
    Append(node, Tagged("MESH", mesh));
    Append(root, Tagged("NODE", node));
  }
  Bytes body;
  PutU32(body, 1);  // version
  Append(body, Tagged("NODE", root));
  const Bytes file = Tagged("BB3D", body);
  return Save(path, file.data(), file.size());
}

// The format's limits: 4,096 triangles over 2,048 vertices; one frame, as
// Assimp reads only the first frame of an MD2 file. Files of one set differ
// in their vertices by variant.
bool WriteMd2(const std::string& path, int variant, int& tris) {
  constexpr int verts = 2048, triangles = 4096, frames = 1, coords = 2048;
  const int frame_size = 40 + 4 * verts;
  const int coords_at = 68, tris_at = coords_at + 4 * coords, frames_at = tris_at + 12 * triangles;
  const int end = frames_at + frame_size * frames;
  // After the frames, the GL command list with only its closing 0 (a reader
  // that checks each block's end strictly before the file's wants something
  // there).
  Bytes b;
  for (const int32_t v : {844121161, 8, 256, 256, frame_size, 0, verts, coords, triangles, 1, frames, 68, coords_at,
                          tris_at, frames_at, end, end + 4}) {
    PutU32(b, static_cast<uint32_t>(v));
  }
  for (int c = 0; c < coords; ++c) {
    PutU16(b, c % 256);
    PutU16(b, c / 8);
  }
  for (int t = 0; t < triangles; ++t) {
    const int a = t / 2, v1 = (a + 1) % verts, v2 = (a + 7) % verts;
    for (const int v : {a, v1, v2, a, v1, v2}) PutU16(b, v);
  }
  for (int f = 0; f < frames; ++f) {
    for (const float v : {0.01f, 0.01f, 0.01f, -1.0f, -1.0f, -1.0f}) PutF32(b, v);
    char name[16] = {};
    std::snprintf(name, sizeof name, "frame%03d", f);
    b.insert(b.end(), name, name + 16);
    for (int v = 0; v < verts; ++v) {
      b.push_back(static_cast<uint8_t>((v + variant) % 256));
      b.push_back(static_cast<uint8_t>((v / 8 + f) % 256));
      b.push_back(static_cast<uint8_t>((v * 7 + 3 * variant) % 256));
      b.push_back(static_cast<uint8_t>((v + variant) % 162));
    }
  }
  PutU32(b, 0);
  tris = triangles;
  return Save(path, b.data(), b.size());
}

long EngineTriangles(Entity* e) {
  long n = 0;
  // The surface list itself: the MD2 reader marks its mesh's count -1.
  if (Mesh* m = dynamic_cast<Mesh*>(e)) {
    for (Surface* s : m->surf_list) n += s->CountTriangles();
  }
  for (Entity* child : e->child_list) n += EngineTriangles(child);
  return n;
}

bool EndsWith(const std::string& s, const char* end) {
  const size_t n = std::strlen(end);
  return s.size() > n && s.compare(s.size() - n, n, end) == 0;
}

// The child's side: load the files once each, in turn, and print the
// milliseconds and triangles of them all (-1 when a file gave nothing).
int LoadOnce(const std::string& reader, const std::vector<std::string>& paths) {
  long tris = 0;
  double ms = 0;
  for (const std::string& path : paths) {
    const auto t0 = Clock::now();
    long got = -1;
    if (reader == "assimp") {
      const aiScene* scene = aiImportFile(path.c_str(), aiProcess_Triangulate);
      if (scene == nullptr) std::fprintf(stderr, "assimp: %s\n", aiGetErrorString());
      if (scene != nullptr) {
        got = 0;
        for (unsigned i = 0; i < scene->mNumMeshes; ++i) got += scene->mMeshes[i]->mNumFaces;
      }
      ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      aiReleaseImport(scene);
    } else {
      Entity* e = nullptr;
      if (EndsWith(path, ".3ds")) {
        e = Load3DS(path, nullptr);
      } else if (EndsWith(path, ".md2")) {
        e = LoadMD2(path, nullptr);
      } else if (EndsWith(path, ".x")) {
        e = LoadXFile(path, nullptr);
      } else {
        e = LoadChunkedModel(path, nullptr);
      }
      ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (e != nullptr) got = EngineTriangles(e);
    }
    tris = got < 0 || tris < 0 ? -1 : tris + got;
  }
  std::printf("%.3f %ld\n", ms, tris);
  return 0;
}

bool RunChild(const char* self, const char* reader, const std::vector<std::string>& paths, double& ms, long& tris) {
  std::vector<const char*> args = {self, "--load", reader};
  for (const std::string& p : paths) args.push_back(p.c_str());
  args.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    execv(self, const_cast<char* const*>(args.data()));
    _exit(127);
  }
  close(fds[1]);
  char buf[128] = {};
  size_t got = 0;
  for (ssize_t n; got + 1 < sizeof buf && (n = read(fds[0], buf + got, sizeof buf - 1 - got)) > 0;) got += n;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::sscanf(buf, "%lf %ld", &ms, &tris) == 2;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--load") == 0) {
    return LoadOnce(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  }
  int rounds = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));

  // --write DIR: only write the files there and keep them.
  const char* keep = nullptr;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--write") == 0) keep = argv[i + 1];
  char dir_template[] = "/tmp/bench_readers_XXXXXX";
  const char* dir = keep != nullptr ? keep : mkdtemp(dir_template);
  if (dir == nullptr) return 1;
  const std::string at = std::string(dir) + "/";
  struct Case {
    const char* format;
    std::vector<std::string> paths;
    long tris = 0;  // written
  };
  Case cases[] = {{"3DS", {at + "grid.3ds"}},
                  {"DirectX", {at + "grid.x"}},
                  {"chunked", {at + "grid.b3d"}},
                  {"MD2", {}}};
  bool written = true;
  int tris = 0;
  written = written && Write3ds(cases[0].paths[0], tris);
  cases[0].tris = tris;
  written = written && WriteX(cases[1].paths[0], tris);
  cases[1].tris = tris;
  written = written && WriteChunked(cases[2].paths[0], tris);
  cases[2].tris = tris;
  // As many models at the format's limits as make 200,000 triangles.
  for (int i = 0; written && cases[3].tris < 200000; ++i) {
    cases[3].paths.push_back(at + "model" + std::to_string(i) + ".md2");
    written = WriteMd2(cases[3].paths.back(), i, tris);
    cases[3].tris += tris;
  }
  if (!written) {
    std::fprintf(stderr, "could not write the files in %s\n", dir);
    return 1;
  }
  if (keep != nullptr) return 0;
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("load %.2f %.2f %.2f; %d rounds, one load (or MD2 set) per process, medians\n", load[0], load[1],
              load[2], rounds);
  std::printf("format   files  written  engine_tris assimp_tris  engine_ms  assimp_ms  engine/assimp\n");
  std::vector<std::string> goals;
  for (Case& c : cases) {
    std::vector<double> ours, theirs;
    long our_tris = -1, their_tris = -1;
    bool all_read = true;
    for (int r = 0; r < rounds; ++r) {
      for (int turn = 0; turn < 2; ++turn) {
        const bool engine = (turn == 0) == (r % 2 == 0);
        double ms = 0;
        long got = -1;
        if (!RunChild(argv[0], engine ? "engine" : "assimp", c.paths, ms, got)) {
          all_read = false;
          continue;
        }
        (engine ? ours : theirs).push_back(ms);
        (engine ? our_tris : their_tris) = got;
        all_read = all_read && got == c.tris;
      }
    }
    const double a = Median(ours), b = Median(theirs);
    // Only the same work compares: both sides must have read every
    // triangle written, in every round.
    const bool met = all_read && b > 0 && a <= b;
    std::printf("%-8s %5zu  %7ld  %11ld %11ld  %9.2f  %9.2f  %8.2f\n", c.format, c.paths.size(), c.tris, our_tris,
                their_tris, a, b, b > 0 ? a / b : 0.0);
    char line[160];
    std::snprintf(line, sizeof line, "goal: %s reader <= 1x Assimp on %ld triangles%s: %s", c.format, c.tris,
                  all_read ? "" : " (a side did not read them all)", met ? "met" : "NOT met");
    goals.push_back(line);
  }
  for (const std::string& g : goals) std::printf("%s\n", g.c_str());
  for (const Case& c : cases)
    for (const std::string& p : c.paths) std::remove(p.c_str());
  rmdir(dir);
  return 0;
}
