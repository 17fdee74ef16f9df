#include "engine/content/x_file.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/content/x_file_parser.h"
#include "engine/core/file.h"
#include "engine/core/string_helpers.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"

// Triangle numbers of the current mesh's first surface that have been copied
// into material surfaces; empty between uses.
static std::vector<int32_t> x_remove_tri_list;

namespace {

using Text = std::string_view;

// Numbers are read the way the runtime library's atoi and atof read them:
// leading white space skipped, trailing text ignored, no number read as 0.
// Unlike atoi, a number too large for an int gives the nearest int instead of
// undefined behaviour, and a float too large for a float gives an infinity.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits, signs and points are blank in no locale; only other bytes need
// the library's table.
bool IsSpace(char c) {
  return !IsDigit(c) && c != '-' && c != '.' && std::isspace(static_cast<unsigned char>(c)) != 0;
}

int AtoI(Text s) {
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end && IsSpace(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  long long value = 0;
  for (; p < end && IsDigit(*p); ++p) {
    value = value * 10 + (*p - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) return static_cast<int>(-value);
  return static_cast<int>(std::min<long long>(value, INT_MAX));
}

float ToFloat(double d) {
  if (d > FLT_MAX) return HUGE_VALF;
  if (d < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(d);
}

// The common short decimal numbers read exactly, without the library: an
// optional '-', at most 19 digits with an optional point, an optional
// exponent. When the digits make an integer below 2^53 and the power of ten
// left is at most 22, both are exact doubles and one multiplication or
// division rounds the true value once, as strtod does. False (and nothing
// read) for anything else; stop is where the number ends.
bool ShortDecimal(const char* p, const char* end, double& value, const char*& stop) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  uint64_t digits = 0;
  int count = 0;
  int scale = 0;  // digits after the point
  for (; p < end && IsDigit(*p); ++p, ++count) digits = digits * 10 + static_cast<uint64_t>(*p - '0');
  if (p < end && *p == '.') {
    for (++p; p < end && IsDigit(*p); ++p, ++count, ++scale) digits = digits * 10 + static_cast<uint64_t>(*p - '0');
  }
  if (count == 0 || count > 19) return false;
  int exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    const bool down = q < end && *q == '-';
    if (q < end && (*q == '-' || *q == '+')) ++q;
    if (q < end && IsDigit(*q)) {
      for (; q < end && IsDigit(*q); ++q) {
        if (exponent > 1000) return false;
        exponent = exponent * 10 + (*q - '0');
      }
      if (down) exponent = -exponent;
      p = q;
    }
  }
  // "0x..." is a hexadecimal number to strtod.
  if (p < end && (*p == 'x' || *p == 'X')) return false;
  const int power = exponent - scale;
  if (digits > (uint64_t{1} << 53) || power < -22 || power > 22) return false;
  double d = static_cast<double>(digits);
  d = power >= 0 ? d * kPowers[power] : d / kPowers[-power];
  value = negative ? -d : d;
  stop = p;
  return true;
}

// atof of s, where s ends at the end of the view. Plain decimal numbers (an
// optional '-', digits with an optional point and exponent) are read in
// place, short ones by ShortDecimal and longer ones by from_chars, which
// rounds exactly as strtod does; everything else that strtod knows (a '+',
// hexadecimal, infinities and NaNs, numbers out of a double's range) goes to
// strtod itself on a terminated copy.
float AtoF(Text s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  const char* const first = s.data() + i;
  const char* const last = s.data() + s.size();
  const char* p = first;
  if (p < last && *p == '-') ++p;
  const bool plain = p < last && (IsDigit(*p) ? !(*p == '0' && p + 1 < last && (p[1] == 'x' || p[1] == 'X'))
                                              : *p == '.' && p + 1 < last && IsDigit(p[1]));
  if (plain) {
    double d = 0;
    const char* stop = nullptr;
    if (ShortDecimal(first, last, d, stop)) return ToFloat(d);
    const std::from_chars_result r = std::from_chars(first, last, d, std::chars_format::general);
    if (r.ec == std::errc()) return ToFloat(d);
  }
  const std::string copy(first, last);
  return ToFloat(std::strtod(copy.c_str(), nullptr));
}

// The ';'-separated fields of a list one after the other: n separators give
// n + 1 fields, the last one running to the list's end. A list may instead
// end at the first ";;" of its text; every ';' ends a field, so the first
// one that another follows is found on the way.
class Fields {
 public:
  Fields(Text text, bool to_pair) : at_(text.data()), end_(text.data() + text.size()), to_pair_(to_pair) {}

  // The next field; false once the last one has been given. (Fields are a
  // few bytes long: a plain loop beats a library search here.)
  bool Next(Text& field) {
    if (done_) return false;
    const char* stop = at_;
    while (stop < end_ && *stop != ';') ++stop;
    field = Text(at_, static_cast<size_t>(stop - at_));
    if (stop == end_) {
      done_ = true;
    } else if (to_pair_ && stop + 1 < end_ && stop[1] == ';') {
      done_ = true;
      after_ = stop + 2;
    } else {
      at_ = stop + 1;
    }
    return true;
  }

  // The text after the ";;" that ends the list (nothing when there is
  // none), the fields not yet taken passed over.
  Text AfterList() {
    Text field;
    while (Next(field)) {
    }
    return after_ == nullptr ? Text() : Text(after_, static_cast<size_t>(end_ - after_));
  }

 private:
  const char* at_;
  const char* end_;
  bool to_pair_;
  bool done_ = false;
  const char* after_ = nullptr;
};

// atof of a field with every ',' of it dropped. Commas and blanks before
// the number are both passed over (atof skips the blanks once the commas
// are gone); only a comma after the number's first byte needs the copy.
float FieldFloat(Text field) {
  size_t i = 0;
  while (i < field.size() && (field[i] == ',' || IsSpace(field[i]))) ++i;
  const Text rest = field.substr(i);
  const char* const end = rest.data() + rest.size();
  double d = 0;
  const char* stop = nullptr;
  if (ShortDecimal(rest.data(), end, d, stop) && std::find(stop, end, ',') == end) return ToFloat(d);
  if (rest.find(',') == Text::npos) return AtoF(rest);
  std::string packed;
  for (char c : rest) {
    if (c != ',') packed.push_back(c);
  }
  return AtoF(packed);
}

// The text before the first sep, or all of it when there is none.
Text Before(Text s, Text sep) {
  const size_t at = s.find(sep);
  return at == Text::npos ? s : s.substr(0, at);
}

// The text after the first sep, or nothing when there is none.
Text After(Text s, Text sep) {
  const size_t at = s.find(sep);
  return at == Text::npos ? Text() : s.substr(at + sep.size());
}

// The pieces between every sep; n separators give n + 1 pieces.
std::vector<Text> Cut(Text s, char sep) {
  std::vector<Text> pieces;
  size_t from = 0;
  for (;;) {
    const size_t at = s.find(sep, from);
    if (at == Text::npos) break;
    pieces.push_back(s.substr(from, at - from));
    from = at + 1;
  }
  pieces.push_back(s.substr(from));
  return pieces;
}

std::string Without(Text s, char drop) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != drop) out.push_back(c);
  }
  return out;
}

// A frame's transform, as the file writes it: rows of a 4x4 matrix applied to
// the row vector (x, y, z, 1), translation in the fourth row.
struct Transform {
  float a[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  void Read(Text data) {
    *this = Transform();
    if (data.empty()) return;
    const std::vector<Text> values = Cut(data, ',');
    for (size_t i = 0; i < values.size() && i < 16; ++i) a[i] = AtoF(values[i]);
  }
  void Apply(float x, float y, float z, float out[3]) const {
    for (int c = 0; c < 3; ++c) out[c] = a[c] * x + a[4 + c] * y + a[8 + c] * z + a[12 + c];
  }
};

// A list of material blocks made into brushes, in list order, with their
// names. The brushes are only copied into surfaces; the table frees them.
struct MaterialTable {
  std::vector<Brush*> brushes;
  std::vector<std::string> names;

  MaterialTable() = default;
  MaterialTable(const MaterialTable&) = delete;
  MaterialTable& operator=(const MaterialTable&) = delete;
  ~MaterialTable() {
    for (Brush* brush : brushes) brush->FreeBrush();
  }
};

void ParseMaterial(const std::vector<XNode*>& nodes, MaterialTable& table) {
  for (const XNode* node : nodes) {
    table.names.push_back(node->name);
    const Text data = node->data;
    const std::vector<Text> colour = Cut(Before(data, ";;"), ';');
    float rgba[4] = {0, 0, 0, 0};
    for (size_t k = 0; k < 4 && k < colour.size(); ++k) rgba[k] = AtoF(colour[k]);
    Brush* brush = Brush::CreateBrush(255.0f * rgba[0], 255.0f * rgba[1], 255.0f * rgba[2]);
    brush->BrushAlpha(rgba[3]);
    const size_t quote = data.find('"');
    if (quote != Text::npos) {
      const Text rest = data.substr(quote + 1);
      const std::string file(Before(rest, "\""));
      if (Texture* tex = Texture::LoadTexture(file, 0)) brush->BrushTexture(tex, 0, 0);
    }
    table.brushes.push_back(brush);
  }
}

// Walks the block tree into one mesh. Every mesh block costs work in
// proportion to its text, but a mesh inside nested frames is built once for
// each enclosing frame, so a file can ask for far more than its size; the
// work of one load is bounded by the text's length, and what lies beyond the
// bound is not built.
class Builder {
 public:
  Builder(Mesh* mesh, size_t text_length)
      : mesh_(mesh), budget_(text_length * kWorkPerByte + kWorkFloor) {}

  void Build(XNode* root) {
    MaterialTable global;
    ReadMaterials(Find(root, "material"), global);
    std::vector<XNode*> frames = Find(root, "frame");
    if (frames.empty()) frames.push_back(root);
    for (XNode* frame : frames) {
      if (spent_) return;
      frame->name = LowerAscii(frame->name);
      if (frame->name == "world") continue;
      const std::vector<XNode*> matrices = Find(frame, "frametransformmatrix");
      const std::vector<XNode*> meshes = Find(frame, "mesh");
      Transform m;
      size_t taken = 0;
      for (XNode* node : meshes) {
        if (taken < matrices.size()) m.Read(matrices[taken++]->data);
        if (!BuildMesh(node, m, global)) return;
      }
    }
  }

 private:
  static constexpr size_t kWorkPerByte = 16;
  static constexpr size_t kWorkFloor = 1 << 20;
  static constexpr size_t kSurfaceCost = 64;

  static std::string LowerAscii(std::string s) {
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
  }

  bool Spend(size_t units) {
    if (spent_ || units > budget_) {
      spent_ = true;
      return false;
    }
    budget_ -= units;
    return true;
  }

  std::vector<XNode*> Find(XNode* start, const std::string& type) {
    size_t visits = 0;
    std::vector<XNode*> found = FindNode(start, type, &visits);
    if (!Spend(visits)) found.clear();
    return found;
  }

  // Each material may load a texture, and the local ones are read again for
  // every build of their mesh: they are paid for like surfaces.
  void ReadMaterials(const std::vector<XNode*>& nodes, MaterialTable& table) {
    size_t affordable = 0;
    while (affordable < nodes.size() && Spend(kSurfaceCost + nodes[affordable]->data.size())) ++affordable;
    ParseMaterial(std::vector<XNode*>(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(affordable)),
                  table);
  }

  static XNode* First(const std::vector<XNode*>& nodes) {
    return nodes.empty() ? nullptr : nodes.front();
  }

  // False once the work bound is reached; a mesh whose text cannot be paid
  // for is not started.
  bool BuildMesh(XNode* node, const Transform& m, const MaterialTable& global) {
    XNode* normals = First(Find(node, "meshnormals"));
    XNode* coords = First(Find(node, "meshtexturecoords"));
    XNode* list = First(Find(node, "meshmateriallist"));
    size_t cost = kSurfaceCost + node->data.size();
    if (normals != nullptr) cost += normals->data.size();
    // Smoothing goes over the surfaces that are not yet final (RecomputeNormals).
    if (normals == nullptr) cost += PendingWork();
    if (coords != nullptr) cost += coords->data.size();
    if (list != nullptr) cost += 4 * list->data.size() + kSurfaceCost;
    if (!Spend(cost)) return false;

    Surface* surf = NewSurface();
    ReadGeometry(surf, node->data, m);
    if (normals == nullptr) {
      RecomputeNormals();
    } else {
      ReadNormals(surf, normals->data);
    }
    if (coords != nullptr) ReadTexCoords(surf, coords->data);
    if (list != nullptr && !ReadMaterialList(surf, node, list->data, global)) return false;
    return true;
  }

  Surface* NewSurface() {
    Surface* surf = mesh_->CreateSurface();
    pending_.push_back(surf);
    return surf;
  }

  // A mesh without normals smooths every surface built so far. Smoothing a
  // surface depends on its own positions and triangles alone, and smoothing
  // it again when they have not changed gives the same normals. A surface
  // changes only while its own mesh block is built, and after smoothing only
  // the block's first surface still may (its material list takes triangles
  // out of it). So only the surfaces made since the last smoothing need it,
  // and a first surface that lost triangles after it: each surface is
  // smoothed at most twice, whatever the number of meshes, and ends with the
  // normals that smoothing all of them each time would give.
  void RecomputeNormals() {
    for (Surface* s : pending_) s->UpdateNormals();
    pending_.clear();
  }

  size_t PendingWork() const {
    size_t work = 0;
    for (const Surface* s : pending_) work += static_cast<size_t>(s->no_verts) + static_cast<size_t>(s->no_tris);
    return work;
  }

  // The vertex and index arrays of surf made ready for count more vertices
  // and faces, the count first bounded by what the list's bytes can hold
  // (every vertex or face takes more than four), so a false count costs
  // nothing.
  static void Reserve(Surface* surf, int count, Text list, bool faces) {
    const size_t n = std::min(static_cast<size_t>(std::max(count, 0)), list.size() / 4 + 1);
    if (faces) {
      surf->tris.reserve(surf->tris.size() + 6 * n);  // a quad gives two triangles
      return;
    }
    const size_t v = static_cast<size_t>(surf->no_verts) + n;
    surf->vert_coords.reserve(3 * v);
    surf->vert_norm.reserve(3 * v);
    surf->vert_col.reserve(4 * v);
    surf->vert_tex_coords0.reserve(2 * v);
    surf->vert_tex_coords1.reserve(2 * v);
  }

  static void ReadGeometry(Surface* surf, Text data, const Transform& m) {
    // The numbers without their blanks: a ";;" may be written with blanks
    // between its semicolons. Blanks at the ends only (the usual case: the
    // ones before the block that follows) need no copy.
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!data.empty() && blank(data.front())) data.remove_prefix(1);
    while (!data.empty() && blank(data.back())) data.remove_suffix(1);
    std::string packed;
    Text t = data;
    if (t.find(' ') != Text::npos || t.find('\t') != Text::npos) {
      packed.resize(t.size());
      packed.resize(static_cast<size_t>(std::remove_copy_if(t.begin(), t.end(), &packed[0], blank) - &packed[0]));
      t = packed;
    }
    const int nv = AtoI(Before(t, ";"));
    t = After(t, ";");
    // The vertices' fields, every ',' in them dropped, up to the first ";;".
    Fields verts(t, true);
    Reserve(surf, nv, t, false);
    Text x, y, z;
    for (int k = 0; k < nv && verts.Next(x) && verts.Next(y) && verts.Next(z); ++k) {
      float p[3];
      m.Apply(FieldFloat(x), FieldFloat(y), FieldFloat(z), p);
      surf->AddVertex(p[0], p[1], p[2], 0, 0, 0);
    }

    t = verts.AfterList();
    const int nf = AtoI(Before(t, ";"));
    t = After(t, ";");
    // Fields alternate corner counts (not read) and faces, up to the first
    // ";;"; each face but the first is written ";," after the one before
    // it, and the commas that follow a ';' are dropped.
    Fields faces(t, true);
    Reserve(surf, nf, t, true);
    Text count, face;
    for (int i = 0; i < nf && faces.Next(count) && faces.Next(face); ++i) {
      const char* p = face.data();
      const char* const end = p + face.size();
      while (p < end && *p == ',') ++p;
      // The corners, cut at ','; other polygons than triangles and quads
      // are dropped.
      int c[4] = {0, 0, 0, 0};
      size_t corners = 0;
      for (;;) {
        const char* piece_end = p;
        while (piece_end < end && *piece_end != ',') ++piece_end;
        if (corners < 4) c[corners] = AtoI(Text(p, static_cast<size_t>(piece_end - p))) & 0xffff;
        ++corners;
        if (piece_end == end) break;
        p = piece_end + 1;
      }
      if (corners != 3 && corners != 4) continue;
      surf->AddTriangle(c[0], c[1], c[2]);
      if (corners == 4) surf->AddTriangle(c[2], c[3], c[0]);
    }
  }

  // The count before a list's first ';' and the list's fields after it, up
  // to the list's end (its first ";;").
  static Fields CountedFields(Text data, int& count) {
    count = AtoI(Before(data, ";"));
    return Fields(After(data, ";"), true);
  }

  static void ReadNormals(Surface* surf, Text data) {
    int n = 0;
    Fields fields = CountedFields(data, n);
    Text x, y, z;
    for (int i = 0; i < n && i < surf->no_verts && fields.Next(x) && fields.Next(y) && fields.Next(z); ++i) {
      surf->VertexNormal(i, FieldFloat(x), FieldFloat(y), FieldFloat(z));
    }
  }

  static void ReadTexCoords(Surface* surf, Text data) {
    int n = 0;
    Fields fields = CountedFields(data, n);
    Text u, v;
    for (int i = 0; i < n && i < surf->no_verts && fields.Next(u) && fields.Next(v); ++i) {
      surf->VertexTexCoords(i, FieldFloat(u), FieldFloat(v), 0, 0);
    }
  }

  // Splits surf's triangles into one new surface per material by the list's
  // face indices (taken as triangle numbers of surf).
  bool ReadMaterialList(Surface* surf, XNode* node, Text data, const MaterialTable& global) {
    Text l = data;
    const int nm = AtoI(Before(l, ";"));
    l = After(l, ";");
    const int ni = AtoI(Before(l, ";"));
    l = After(l, ";");

    const std::vector<Text> pieces = Cut(l, ',');
    std::vector<int> index;
    for (int i = 0; i < ni && static_cast<size_t>(i) < pieces.size(); ++i) index.push_back(AtoI(pieces[i]));

    std::vector<std::string> refs;
    const size_t pairs = l.find(";;");
    if (pairs != Text::npos && pairs + 3 < l.size()) {
      const std::string names = Without(l.substr(pairs + 3), '{');
      for (Text ref : Cut(names, '}')) refs.emplace_back(ref);
    }

    MaterialTable local;
    ReadMaterials(Find(node, "material"), local);

    // A material number that no face uses, no local material and no
    // reference names would only give an empty, unpainted surface; the count
    // is cut there, so a huge count in a small file cannot make millions.
    int highest = -1;
    for (int m : index) {
      if (m < nm) highest = std::max(highest, m);
    }
    const size_t bearable = std::max({local.brushes.size(), refs.size(), static_cast<size_t>(highest + 1)});
    const int materials = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(nm, 0)), bearable));
    if (!Spend(kSurfaceCost * static_cast<size_t>(materials))) return false;

    // The triangles of each material, in ascending triangle order, found in
    // one pass instead of one pass per material.
    std::vector<std::vector<int32_t>> by_material(static_cast<size_t>(materials));
    for (size_t i = 0; i < index.size() && static_cast<int32_t>(i) < surf->no_tris; ++i) {
      if (index[i] >= 0 && index[i] < materials) by_material[static_cast<size_t>(index[i])].push_back(static_cast<int32_t>(i));
    }

    for (int m = 0; m < materials; ++m) {
      const auto paint = [&](Surface* ns) {
        if (!local.brushes.empty()) {
          if (static_cast<size_t>(m) < local.brushes.size()) ns->PaintSurface(local.brushes[static_cast<size_t>(m)]);
        } else if (static_cast<size_t>(m) < refs.size()) {
          for (size_t g = 0; g < global.names.size(); ++g) {
            if (global.names[g] == refs[static_cast<size_t>(m)]) ns->PaintSurface(global.brushes[g]);
          }
        }
      };
      Surface* ns = NewSurface();
      for (int32_t tri : by_material[static_cast<size_t>(m)]) {
        // Every triangle gets three vertices of its own, so a large material
        // outgrows the 16-bit corners of one surface after 21,845 triangles;
        // it goes on in another surface with the same brush rather than
        // losing them.
        if (ns->no_verts > Surface::kMaxCorner - 2) {
          paint(ns);
          ns = NewSurface();
        }
        int32_t corner[3];
        for (int j = 0; j < 3; ++j) {
          const int32_t v = surf->TriangleVertex(tri, j);
          corner[j] = ns->AddVertex(surf->VertexX(v), surf->VertexY(v), surf->VertexZ(v),
                                    surf->VertexU(v, 0), surf->VertexV(v, 0), surf->VertexW(v, 0));
          ns->VertexNormal(corner[j], surf->VertexNX(v), surf->VertexNY(v), surf->VertexNZ(v));
        }
        ns->AddTriangle(corner[0], corner[1], corner[2]);
        x_remove_tri_list.push_back(tri);
      }
      paint(ns);
    }

    const int32_t had = surf->no_tris;
    RemoveCopiedTriangles(surf);
    // Only the surfaces of its own material list come after surf in the
    // pending list, when it is there (it is not once smoothed).
    const auto at = std::find(pending_.rbegin(), pending_.rend(), surf);
    if (surf->no_tris == 0) {
      if (at != pending_.rend()) pending_.erase(std::next(at).base());
      mesh_->surf_list.remove(surf);
      --mesh_->no_surfs;
      delete surf;
    } else if (surf->no_tris != had && at == pending_.rend()) {
      // Smoothed with triangles it no longer has: the next smoothing must
      // see it again.
      pending_.push_back(surf);
    }
    return true;
  }

  // Takes the triangles of x_remove_tri_list out of surf, keeping the others
  // in order. One compacting pass gives what removing them one by one from
  // the highest down gives, without moving the tail once per triangle.
  static void RemoveCopiedTriangles(Surface* surf) {
    std::sort(x_remove_tri_list.begin(), x_remove_tri_list.end());
    if (!x_remove_tri_list.empty()) {
      const int32_t count = std::min(surf->no_tris, static_cast<int32_t>(surf->tris.size() / 3));
      size_t next = 0;
      size_t kept = 0;
      for (int32_t t = 0; t < count; ++t) {
        if (next < x_remove_tri_list.size() && x_remove_tri_list[next] == t) {
          while (next < x_remove_tri_list.size() && x_remove_tri_list[next] == t) ++next;
          continue;
        }
        for (int j = 0; j < 3; ++j) surf->tris[kept * 3 + j] = surf->tris[static_cast<size_t>(t) * 3 + j];
        ++kept;
      }
      surf->tris.resize(kept * 3);
      surf->no_tris = static_cast<int32_t>(kept);
      surf->tri_array_size = 1;
      surf->reset_vbo = -1;
    }
    x_remove_tri_list.clear();
  }

  Mesh* mesh_;
  size_t budget_;
  bool spent_ = false;
  // Surfaces whose normals the next mesh without normals must smooth.
  std::vector<Surface*> pending_;
};

}  // namespace

Entity* LoadXFile(const std::string& name, Entity* parent) {
  File* file = File::ReadResourceFile(name);
  if (file == nullptr) return nullptr;
  if (!ReadXHeader(*file)) {
    file->CloseFile();
    return Mesh::CreateCube(nullptr);
  }
  // Read in one piece: the length decides before anything after the header.
  if (file->FileSize() > kMaxXFileBytes) {
    file->CloseFile();
    return nullptr;
  }
  Mesh* mesh = Mesh::CreateMesh(parent);
  std::string text = NormaliseXText(ReadXText(*file, static_cast<size_t>(kMaxXFileBytes)));
  file->CloseFile();

  XTree tree;
  XNode* root = tree.Parse(std::move(text));
  Builder(mesh, tree.Text().size()).Build(root);
  return mesh;
}
