// The DirectX text model reader: the block tree cut from the text, and the
// mesh built from it (frames and their matrices, vertices, faces, normals,
// texture coordinates, material lists and their brushes); headers it refuses,
// corrupt files and a mutation loop that must never crash or hang. Fixture
// files are written by the tests themselves.
//
// Materials may name a texture, and a mutated file may produce one, so every
// case runs with the shared GL context.

#include "engine/content/x_file.h"

#include <stb/stb_image_write.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/content/x_file_parser.h"
#include "engine/core/file.h"
#include "engine/core/pivot.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"
#include "tests/support/gl_test.h"

namespace {

const char kHeader[] = "xof 0302txt 0032\n";

// The tree as text: type:name[data](children...), children in their order.
std::string Dump(const XNode* node) {
  std::string s = node->type + ":" + node->name + "[" + std::string(node->data) + "]";
  if (!node->children.empty()) {
    s += "(";
    for (size_t i = 0; i < node->children.size(); ++i) {
      if (i > 0) s += ",";
      s += Dump(node->children[i]);
    }
    s += ")";
  }
  return s;
}

std::vector<std::string> Names(const std::vector<XNode*>& nodes) {
  std::vector<std::string> names;
  for (const XNode* n : nodes) names.push_back(n->type + ":" + n->name);
  return names;
}

class XFileTest : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    char name[] = "/tmp/x_file_test_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    for (Texture* tex : Texture::tex_list) textures_before_.insert(tex);
  }
  void TearDown() override {
    while (!root_ent->child_list.empty()) root_ent->child_list.front()->FreeEntity();
    FreeNewTextures();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Textures loaded since the test began (a mutated name makes new ones).
  void FreeNewTextures() {
    std::vector<Texture*> made;
    for (Texture* tex : Texture::tex_list) {
      if (textures_before_.count(tex) == 0) made.push_back(tex);
    }
    for (Texture* tex : made) tex->FreeTexture();
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }
  Mesh* Load(const std::string& text, Entity* parent = nullptr) {
    Entity* e = LoadXFile(WriteFile("model.x", kHeader + text), parent);
    return dynamic_cast<Mesh*>(e);
  }
  std::vector<Surface*> Surfaces(const Mesh* mesh) const {
    return std::vector<Surface*>(mesh->surf_list.begin(), mesh->surf_list.end());
  }

  std::string dir_;
  std::set<Texture*> textures_before_;
};

struct Vec {
  float x, y, z;
};

void ExpectVertices(const Surface* s, const std::vector<Vec>& want) {
  ASSERT_EQ(s->CountVertices(), static_cast<int>(want.size()));
  for (size_t v = 0; v < want.size(); ++v) {
    SCOPED_TRACE("vertex " + std::to_string(v));
    EXPECT_FLOAT_EQ(s->VertexX(static_cast<int>(v)), want[v].x);
    EXPECT_FLOAT_EQ(s->VertexY(static_cast<int>(v)), want[v].y);
    EXPECT_FLOAT_EQ(s->VertexZ(static_cast<int>(v)), want[v].z);
  }
}

void ExpectTriangles(const Surface* s, const std::vector<std::vector<int>>& want) {
  ASSERT_EQ(s->CountTriangles(), static_cast<int>(want.size()));
  for (size_t t = 0; t < want.size(); ++t) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(s->TriangleVertex(static_cast<int>(t), j), want[t][j]) << t;
  }
}

// --- the block tree --------------------------------------------------------

TEST(XFileParserTest, BlocksBecomeATreeOfTypesNamesAndBodies) {
  struct Case {
    const char* label;
    const char* text;  // already normalised
    const char* tree;
  };
  const Case cases[] = {
      {"no braces: one empty node", "just words", ":[]"},
      {"frame without a name", "Frame{}", "frame:[]"},
      {"two blanks between type and name give an empty name", "Frame  Box{}", "frame:[]"},
      {"later words of the head are ignored", "Frame Box extra{}", "frame:Box[]"},
      {"type in capitals is lowered, the name keeps its case", "FRAME BoX{}", "frame:BoX[]"},
      {"a mesh keeps its numbers, the rest of its body is blocks",
       "Mesh m{1;2;MeshNormals{0;}}", "mesh:m[1;2;](meshnormals:[0;](:[]))"},
      {"an exponent letter ends a mesh's numbers", "Mesh m{1;2e3;}", "mesh:m[1;2](:[])"},
      {"two frames in a row: one node, second name, children of both",
       "Frame A{Mesh{}}Frame B{Mesh{}}", "frame:B[](mesh:[],mesh:[])"},
      {"a one-word head keeps the name set before", "Frame A{}Mesh{7;}", "mesh:A[7;]"},
      {"blocks of ordinary types in a row hang below each other",
       "Material A{1;}Material B{2;}", "material:A[1;](material:B[2;](:[]))"},
      {"an ordinary body is kept whole, braces and all",
       "Material A{1;TextureFilename{\"a.png\";}}", "material:A[1;TextureFilename{\"a.png\";}](:[])"},
      {"a body without its closing brace runs to the end and is read again",
       "Material A{1;Material B{2;}",
       "material:A[1;Material B{2;}](1;material:B[2;](:[]))"},
      {"a frame without its closing brace: its body is read again at its level",
       "Frame A{Mesh{1;}", "mesh:A[1;](mesh:[1;])"},
      {"a frame body without letters is all data", "Frame A{1;2;}", "frame:A[1;2;]"},
      {"a material list hangs under the parent of its level, beside an empty node",
       "Mesh{1;MeshNormals{2;}MeshMaterialList{1;1;0;;{Red}}}",
       "mesh:[1;](meshnormals:[2;](meshmateriallist:[1;1;0;;{Red}](:[]),:[]))"},
      {"a material list at the top level hangs under nothing",
       "MeshMaterialList{1;1;0;;{Red}}Frame F{}", "frame:F[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    XTree tree;
    EXPECT_EQ(Dump(tree.Parse(c.text)), c.tree);
    EXPECT_FALSE(tree.Truncated());
  }
}

TEST(XFileParserTest, NormalisingJoinsLinesAndDropsBlanksBesideBraces) {
  EXPECT_EQ(NormaliseXText("Frame  Box  {\r\n\t1;  \n  Mesh {  }  \n}  x"), "Frame  Box{1;    Mesh{}}x");
  EXPECT_EQ(NormaliseXText(std::string("a\0b\x1f" "c", 5)), "abc");
}

// Normalising in one pass must leave what taking out " {", "{ ", " }" and
// "} " one after the other, each until none is left, leaves.
TEST(XFileParserTest, NormalisingMatchesTheFourReplacementsInTurn) {
  auto replace_all = [](std::string text, const std::string& from, const std::string& to) {
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    return text;
  };
  unsigned seed = 12345;
  const char alphabet[] = {' ', ' ', '{', '}', 'a', ';'};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int length = static_cast<int>((seed = seed * 1103515245u + 12345u) >> 16) % 24;
    for (int i = 0; i < length; ++i) text += alphabet[((seed = seed * 1103515245u + 12345u) >> 16) % 6];
    std::string want = replace_all(text, " {", "{");
    want = replace_all(want, "{ ", "{");
    want = replace_all(want, " }", "}");
    want = replace_all(want, "} ", "}");
    ASSERT_EQ(NormaliseXText(text), want) << "'" << text << "'";
  }
}

TEST(XFileParserTest, FindNodeGoesByCreationOrderAndStaysOutOfMeshes) {
  // The tree of a frame with a matrix and a mesh whose body holds normals and
  // a material list: the mesh ends the search for anything but meshes.
  const std::string text = NormaliseXText(
      "Frame Box {\n FrameTransformMatrix { 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;; }\n"
      " Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
      "  MeshNormals { 1; 0;0;1;; 1; 3;0,0,0;; }\n"
      "  MeshMaterialList { 1; 1; 0;; { Red } }\n }\n}\n");
  XTree tree;
  XNode* root = tree.Parse(text);
  EXPECT_EQ(Dump(root),
            "frame:Box[](frametransformmatrix:[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;;]("
            "mesh:[3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;  ](meshnormals:[1; 0;0;1;; 1; 3;0,0,0;;]("
            "meshmateriallist:[1; 1; 0;;{Red}](:[]),:[]))))");
  EXPECT_EQ(Names(FindNode(root, "mesh")), std::vector<std::string>{"mesh:"});
  EXPECT_TRUE(FindNode(root, "meshnormals").empty());
  XNode* mesh = FindNode(root, "mesh").front();
  EXPECT_EQ(Names(FindNode(mesh, "meshnormals")), std::vector<std::string>{"meshnormals:"});
  EXPECT_EQ(Names(FindNode(mesh, "meshmateriallist")), std::vector<std::string>{"meshmateriallist:"});
  EXPECT_TRUE(FindNode(mesh, "frame").empty());

  // Nodes are found in the order their blocks open, whatever their place in
  // the tree: here a chain (A above B above the frame) and nested frames.
  XNode* r2 = tree.Parse("Material A{}Material B{}Frame F{Frame G{Material C{}}}");
  EXPECT_EQ(Names(FindNode(r2, "material")),
            (std::vector<std::string>{"material:A", "material:B", "material:C"}));
  EXPECT_EQ(Names(FindNode(r2, "frame")), (std::vector<std::string>{"frame:F", "frame:G"}));
}

TEST(XFileParserTest, DeepAndLongTextsAreCutWithoutRunningAway) {
  constexpr int kDeep = 100000;
  // Frames nested far deeper than any model: the tree stops growing at the
  // nesting bound instead of exhausting the stack.
  std::string nested;
  for (int i = 0; i < kDeep; ++i) nested += "Frame{";
  nested += std::string(kDeep, '}');
  XTree tree;
  XNode* node = tree.Parse(nested);
  int depth = 0;
  while (!node->children.empty()) {
    node = node->children.front();
    ++depth;
  }
  EXPECT_LE(depth, XTree::kMaxNesting + 1);
  EXPECT_GT(depth, 10);

  // Nothing closed: each body is read again as following text, which would
  // double the work at every level; the parse stops at its bound.
  std::string unclosed;
  for (int i = 0; i < 2000; ++i) unclosed += "Frame{Mesh{";
  tree.Parse(unclosed);
  EXPECT_TRUE(tree.Truncated());
  EXPECT_LT(tree.CountNodes(), 16 * unclosed.size() + 64 * 1024);

  // A long run of ordinary blocks is a chain as deep as it is long; cutting
  // it and searching it use no stack per block.
  std::string chain;
  for (int i = 0; i < kDeep; ++i) chain += "Material m" + std::to_string(i) + "{1;}";
  XNode* root = tree.Parse(chain);
  EXPECT_FALSE(tree.Truncated());
  const std::vector<XNode*> materials = FindNode(root, "material");
  ASSERT_EQ(materials.size(), static_cast<size_t>(kDeep));
  EXPECT_EQ(materials.front()->name, "m0");
  EXPECT_EQ(materials.back()->name, "m" + std::to_string(kDeep - 1));
}

TEST_F(XFileTest, LeadInSkipsBlanksHighBytesAndCommentLinesBeforeTheFirstBlock) {
  const std::string bytes = std::string(kHeader) +
                            "\r\n \t# a comment { with a brace\n// another\n/ one slash\n\x80\xff"
                            "Frame A{}\n# after the first block {}\n";
  File* file = File::ReadResourceFile(WriteFile("lead.x", bytes));
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(ReadXHeader(*file));
  const std::string text = ReadXText(*file);
  file->CloseFile();
  EXPECT_EQ(text, "Frame A{}\n# after the first block {}\n");
  XTree tree;
  EXPECT_EQ(Dump(tree.Parse(NormaliseXText(text))), "#:after[](:[])");
}

// --- the mesh --------------------------------------------------------------

TEST_F(XFileTest, HeadersOtherThanTextVersion0302GiveACubeUnderNoParent) {
  Pivot* parent = Pivot::CreatePivot(nullptr);
  Mesh* cube = Mesh::CreateCube(nullptr);
  const std::string body = "Mesh{3;0;0;0;,1;0;0;,0;1;0;;1;3;0,1,2;;}";
  const char* headers[] = {"xof 0303txt 0032", "xof 0302bin 0032", "XOF 0302txt 0032",
                           "xof0302txt 0032 ", "xof 0302txt", ""};
  for (const char* header : headers) {
    SCOPED_TRACE(header);
    Entity* e = LoadXFile(WriteFile("h.x", std::string(header) + "\n" + body), parent);
    Mesh* mesh = dynamic_cast<Mesh*>(e);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->parent, nullptr);
    EXPECT_EQ(mesh->class_name, "Mesh");
    ASSERT_EQ(mesh->CountSurfaces(), cube->CountSurfaces());
    EXPECT_EQ(mesh->GetSurface(1)->CountVertices(), cube->GetSurface(1)->CountVertices());
    EXPECT_EQ(mesh->GetSurface(1)->CountTriangles(), cube->GetSurface(1)->CountTriangles());
    mesh->FreeEntity();
  }
  EXPECT_EQ(LoadXFile(Path("missing.x"), parent), nullptr);
  EXPECT_EQ(LoadXFile("", parent), nullptr);

  // The right header with nothing after it: an empty mesh under the parent.
  Mesh* empty = dynamic_cast<Mesh*>(LoadXFile(WriteFile("e.x", std::string(kHeader) + "\n \n"), parent));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->parent, parent);
  EXPECT_EQ(empty->CountSurfaces(), 0);
}

TEST_F(XFileTest, MeshWithNormalsTexCoordsAndMaterialsSplitsIntoBrushSurfaces) {
  // A 2 x 2 red image for the one material with a texture; the file names it
  // without a directory, so it is found beside the model.
  const unsigned char red[16] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  ASSERT_NE(stbi_write_png(Path("red.png").c_str(), 2, 2, 4, red, 8), 0);
  const std::string text =
      "Material Red {\n 1.0;0.0;0.0;1.0;;\n 0.0;\n 0.0;0.0;0.0;;\n 0.0;0.0;0.0;;\n"
      " TextureFilename { \"red.png\"; }\n}\n"
      "Material Blue {\n 0.0;0.0;1.0;0.5;;\n 0.0;\n 0.0;0.0;0.0;;\n 0.0;0.0;0.0;;\n}\n"
      "Frame Box {\n"
      " FrameTransformMatrix {\n  1.0,0.0,0.0,0.0,\n  0.0,1.0,0.0,0.0,\n  0.0,0.0,1.0,0.0,\n"
      "  10.0,20.0,30.0,1.0;;\n }\n"
      " Mesh {\n  5;\n  0.0;0.0;0.0;,\n  1.0;0.0;0.0;,\n  1.0;1.0;0.0;,\n  0.0;1.0;0.0;,\n  2.0;2.0;2.0;;\n"
      "  3;\n  4;0,1,2,3;,\n  5;0,1,2,3,4;,\n  3;1,2,4;;\n"
      "  MeshNormals {\n   5;\n   0.0;0.0;1.0;,\n   0.0;1.0;0.0;,\n   1.0;0.0;0.0;,\n"
      "   0.0;0.0;-1.0;,\n   0.0;-1.0;0.0;;\n   3;\n   4;0,1,2,3;,\n   5;0,1,2,3,4;,\n   3;1,2,4;;\n  }\n"
      "  MeshTextureCoords {\n   5;\n   0.0;1.0;,\n   0.25;0.75;,\n   0.5;0.5;,\n   0.75;0.25;,\n"
      "   1.0;0.0;;\n  }\n"
      "  MeshMaterialList {\n   2;\n   3;\n   0,\n   1,\n   1;;\n   { Red }\n   { Blue }\n  }\n"
      " }\n}\n";
  Pivot* parent = Pivot::CreatePivot(nullptr);
  Mesh* mesh = Load(text, parent);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->parent, parent);
  EXPECT_EQ(mesh->class_name, "Mesh");

  // The quad became triangles (0,1,2) and (2,3,0), the five-corner face was
  // lost, the triangle (1,2,4) came third. The list's indices 0, 1, 1 go by
  // triangle number, so every triangle moved and the first surface went.
  ASSERT_EQ(mesh->CountSurfaces(), 2);
  const std::vector<Surface*> s = Surfaces(mesh);
  ASSERT_EQ(s.size(), 2u);

  // Each moved triangle has three vertices of its own, moved by (10, 20, 30).
  ExpectVertices(s[0], {{10, 20, 30}, {11, 20, 30}, {11, 21, 30}});
  ExpectTriangles(s[0], {{0, 1, 2}});
  ExpectVertices(s[1], {{11, 21, 30}, {10, 21, 30}, {10, 20, 30}, {11, 20, 30}, {11, 21, 30}, {12, 22, 32}});
  ExpectTriangles(s[1], {{0, 1, 2}, {3, 4, 5}});

  // Normals and texture coordinates follow their vertices unchanged.
  const Vec normal[5] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}, {0, -1, 0}};
  const float uv[5][2] = {{0, 1}, {0.25f, 0.75f}, {0.5f, 0.5f}, {0.75f, 0.25f}, {1, 0}};
  const std::vector<int> source[2] = {{0, 1, 2}, {2, 3, 0, 1, 2, 4}};
  for (int k = 0; k < 2; ++k) {
    for (size_t v = 0; v < source[k].size(); ++v) {
      SCOPED_TRACE("surface " + std::to_string(k) + " vertex " + std::to_string(v));
      const int from = source[k][v];
      const int i = static_cast<int>(v);
      EXPECT_FLOAT_EQ(s[k]->VertexNX(i), normal[from].x);
      EXPECT_FLOAT_EQ(s[k]->VertexNY(i), normal[from].y);
      EXPECT_FLOAT_EQ(s[k]->VertexNZ(i), normal[from].z);
      EXPECT_FLOAT_EQ(s[k]->VertexU(i, 0), uv[from][0]);
      EXPECT_FLOAT_EQ(s[k]->VertexV(i, 0), uv[from][1]);
    }
  }

  // Brushes by reference name; only Red names a texture.
  const Brush* b0 = s[0]->brush;
  EXPECT_FLOAT_EQ(b0->red, 1.0f);
  EXPECT_FLOAT_EQ(b0->green, 0.0f);
  EXPECT_FLOAT_EQ(b0->blue, 0.0f);
  EXPECT_FLOAT_EQ(b0->alpha, 1.0f);
  ASSERT_NE(b0->tex[0], nullptr);
  EXPECT_EQ(b0->tex[0]->file, Path("red.png"));
  EXPECT_EQ(b0->tex[0]->width, 2);
  const Brush* b1 = s[1]->brush;
  EXPECT_FLOAT_EQ(b1->red, 0.0f);
  EXPECT_FLOAT_EQ(b1->green, 0.0f);
  EXPECT_FLOAT_EQ(b1->blue, 1.0f);
  EXPECT_FLOAT_EQ(b1->alpha, 0.5f);
  EXPECT_EQ(b1->tex[0], nullptr);
}

TEST_F(XFileTest, FramesGiveEveryMeshBelowThemItsMatrixInTurn) {
  // World is passed over; Top sees both inner frames' matrices and meshes
  // (its own matrix, then A's, fall to its two meshes); A and B in a row are
  // one node, which builds each mesh again with its own frame's matrix.
  // A's matrix turns x into y and y into -x (rows apply to the row vector
  // (x, y, z, 1)) and moves by (0, 20, 0).
  const std::string text =
      "Frame WoRlD {\n Frame Top {\n"
      "  FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 10,0,0,1;; }\n"
      "  Frame A {\n   FrameTransformMatrix { 0,1,0,0, -1,0,0,0, 0,0,1,0, 0,20,0,1;; }\n"
      "   Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n  }\n"
      "  Frame B {\n   FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,30,1;; }\n"
      "   Mesh { 3; 0;0;0;, 2;0;0;, 0;2;0;; 1; 3;0,1,2;; }\n  }\n"
      " }\n}\n";
  Mesh* mesh = Load(text);
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->CountSurfaces(), 4);
  const std::vector<Surface*> s = Surfaces(mesh);
  ExpectVertices(s[0], {{10, 0, 0}, {11, 0, 0}, {10, 1, 0}});   // first mesh, Top's matrix
  ExpectVertices(s[1], {{0, 20, 0}, {0, 22, 0}, {-2, 20, 0}});  // second mesh, A's matrix
  ExpectVertices(s[2], {{0, 20, 0}, {0, 21, 0}, {-1, 20, 0}});  // first mesh, A's matrix
  ExpectVertices(s[3], {{0, 0, 30}, {2, 0, 30}, {0, 2, 30}});   // second mesh, B's matrix
  for (const Surface* surf : s) ExpectTriangles(surf, {{0, 1, 2}});
}

TEST_F(XFileTest, NormalsAreReadOrComputedAndComputingReachesEarlierSurfaces) {
  // A's mesh reads normals (1, 0, 0); B's mesh has none, so the normals of
  // every surface are computed: (0, 0, 1) for A's triangle in the xy plane,
  // (1, 0, 0) for B's in the yz plane.
  const std::string text =
      "Frame A { Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
      "  MeshNormals { 3; 1;0;0;, 1;0;0;, 1;0;0;; 1; 3;0,1,2;; } } }\n"
      "Frame B { Mesh { 3; 0;0;0;, 0;1;0;, 0;0;1;; 1; 3;0,1,2;; } }\n";
  Mesh* mesh = Load(text);
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->CountSurfaces(), 2);
  const std::vector<Surface*> s = Surfaces(mesh);
  const Vec want[2] = {{0, 0, 1}, {1, 0, 0}};
  for (int k = 0; k < 2; ++k) {
    for (int v = 0; v < 3; ++v) {
      SCOPED_TRACE(std::to_string(k) + "/" + std::to_string(v));
      EXPECT_NEAR(s[k]->VertexNX(v), want[k].x, 1e-6);
      EXPECT_NEAR(s[k]->VertexNY(v), want[k].y, 1e-6);
      EXPECT_NEAR(s[k]->VertexNZ(v), want[k].z, 1e-6);
    }
  }

  // Two mesh blocks in a row in one body are one node: the second block's
  // vertices and faces with the first block's normals.
  Mesh* merged = Load(
      "Frame F { Mesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;;\n"
      "  MeshNormals { 4; 0;1;0;, 0;1;0;, 0;1;0;, 0;1;0;; 0;; } }\n"
      " Mesh { 4; 0;0;5;, 1;0;5;, 1;1;5;, 0;1;5;; 1; 4;0,1,2,3;; } }\n");
  ASSERT_NE(merged, nullptr);
  ASSERT_EQ(merged->CountSurfaces(), 1);
  const Surface* m = merged->GetSurface(1);
  ExpectVertices(m, {{0, 0, 5}, {1, 0, 5}, {1, 1, 5}, {0, 1, 5}});
  ExpectTriangles(m, {{0, 1, 2}, {2, 3, 0}});
  for (int v = 0; v < 4; ++v) EXPECT_FLOAT_EQ(m->VertexNY(v), 1.0f) << v;
}

TEST_F(XFileTest, MaterialListsSplitTrianglesByNumberAndPaintByNameOrInline) {
  // Four vertices, triangles t0 (0,1,2), t1 (0,2,3), t2 (1,2,3).
  const std::string globals =
      "Material Red { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; }\n"
      "Material Blue { 0;0;1;0.5;; 0; 0;0;0;; 0;0;0;; }\n";
  const std::string mesh_head =
      "Frame F { Mesh { 4; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;; 3; 3;0,1,2;, 3;0,2,3;, 3;1,2,3;;\n"
      "  MeshMaterialList { ";
  struct Want {
    int tris;
    float r, g, b, a;
  };
  struct Case {
    const char* label;
    std::string extra_globals;
    std::string list;
    std::vector<Want> surfaces;  // vertices: 4 for the first surface, 3 per moved triangle
    bool first_stays;
  };
  const Want def{0, 1, 1, 1, 1};
  const Case cases[] = {
      {"every triangle moved: the first surface is freed", "", "2; 3; 0, 1, 1;; { Red } { Blue }",
       {{1, 1, 0, 0, 1}, {2, 0, 0, 1, 0.5f}}, false},
      {"an index past the materials stays in the first surface", "", "2; 3; 0, 2, 1;; { Red } { Blue }",
       {{1, 1, 1, 1, 1}, {1, 1, 0, 0, 1}, {1, 0, 0, 1, 0.5f}}, true},
      {"a reference in another case finds nothing", "", "2; 3; 0, 1, 1;; { red } { Blue }",
       {{1, 1, 1, 1, 1}, {2, 0, 0, 1, 0.5f}}, false},
      {"the last material of a name wins", "Material Red { 0;1;0;1;; 0; 0;0;0;; 0;0;0;; }\n",
       "1; 3; 0, 0, 0;; { Red }", {{3, 0, 1, 0, 1}}, false},
      {"inline materials paint by number; missing colour fields are 0", "",
       "3; 3; 1, 0, 1;; Material { 0;1;0;1;; 0; 0;0;0;; 0;0;0;; }"
       " Material { 1;1;0;0.25;; 0; 0;0;0;; 0;0;0;; } Material { 0.5;; }",
       {{1, 0, 1, 0, 1}, {2, 1, 1, 0, 0.25f}, {0, 0.5f, 0, 0, 0}}, false},
      {"a huge material count makes no more surfaces than the text bears", "",
       "2147483647; 3; 0, 1, 1;; { Red } { Blue }", {{1, 1, 0, 0, 1}, {2, 0, 0, 1, 0.5f}, def}, false},
      {"fewer indices than counted: the rest stay", "", "2; 10; 0, 1;; { Red } { Blue }",
       {{1, 1, 1, 1, 1}, {1, 1, 0, 0, 1}, {1, 0, 0, 1, 0.5f}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Mesh* mesh = Load(globals + c.extra_globals + mesh_head + c.list + " } } }\n");
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->CountSurfaces(), static_cast<int>(c.surfaces.size()));
    const std::vector<Surface*> s = Surfaces(mesh);
    for (size_t k = 0; k < s.size(); ++k) {
      SCOPED_TRACE("surface " + std::to_string(k));
      const Want& w = c.surfaces[k];
      const bool first = c.first_stays && k == 0;
      EXPECT_EQ(s[k]->CountTriangles(), w.tris);
      EXPECT_EQ(s[k]->CountVertices(), first ? 4 : 3 * w.tris);
      EXPECT_FLOAT_EQ(s[k]->brush->red, w.r);
      EXPECT_FLOAT_EQ(s[k]->brush->green, w.g);
      EXPECT_FLOAT_EQ(s[k]->brush->blue, w.b);
      EXPECT_FLOAT_EQ(s[k]->brush->alpha, w.a);
    }
    mesh->FreeEntity();
  }

  // The triangle left behind is t1 (0, 2, 3); the ones moved out keep their
  // corners' positions in corner order.
  Mesh* mesh = Load(globals + mesh_head + "2; 3; 0, 2, 1;; { Red } { Blue } } } }\n");
  ASSERT_NE(mesh, nullptr);
  const std::vector<Surface*> s = Surfaces(mesh);
  ASSERT_EQ(s.size(), 3u);
  ExpectTriangles(s[0], {{0, 2, 3}});
  ExpectVertices(s[1], {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  ExpectVertices(s[2], {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
}

// A material's triangles get three vertices each, so one surface holds
// 21,845 of them; the rest go on in more surfaces with the same brush, and
// the next material follows.
TEST_F(XFileTest, AMaterialLargerThanOneSurfaceGoesOnInAnother) {
  constexpr int kFirst = 30000;  // faces of material 0, then one of material 1
  std::string text = "Frame F { Mesh { " + std::to_string(kFirst + 3) + ";";
  for (int k = 0; k < kFirst + 3; ++k) text += std::to_string(k) + ";" + std::to_string(k) + ".5;1;,";
  text.back() = ';';
  text += " " + std::to_string(kFirst + 1) + ";";
  for (int i = 0; i <= kFirst; ++i) {
    text += "3;" + std::to_string(i) + "," + std::to_string(i + 1) + "," + std::to_string(i + 2) + ";,";
  }
  text.back() = ';';
  text += " MeshMaterialList { 2; " + std::to_string(kFirst + 1) + "; ";
  for (int i = 0; i < kFirst; ++i) text += "0,";
  text += "1;; Material { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; } Material { 0;0;1;1;; 0; 0;0;0;; 0;0;0;; } } } }\n";

  Mesh* mesh = Load(text);
  ASSERT_NE(mesh, nullptr);
  const std::vector<Surface*> s = Surfaces(mesh);
  ASSERT_EQ(s.size(), 3u);  // every face moved: the first surface is freed
  EXPECT_EQ(s[0]->CountTriangles(), 21845);
  EXPECT_EQ(s[1]->CountTriangles(), kFirst - 21845);
  EXPECT_EQ(s[2]->CountTriangles(), 1);
  const float red[] = {1, 1, 0};
  for (size_t k = 0; k < s.size(); ++k) {
    EXPECT_FLOAT_EQ(s[k]->brush->red, red[k]) << k;
    EXPECT_FLOAT_EQ(s[k]->brush->blue, 1 - red[k]) << k;
  }
  // Face i keeps its corners i, i + 1, i + 2 across the surfaces.
  int face = 0;
  int wrong = 0;
  for (const Surface* surf : s) {
    EXPECT_EQ(surf->CountVertices(), 3 * surf->CountTriangles());
    for (int t = 0; t < surf->CountTriangles(); ++t, ++face) {
      for (int j = 0; j < 3; ++j) {
        const int v = surf->TriangleVertex(t, j);
        const float x = static_cast<float>(face + j);
        if (surf->VertexX(v) != x || surf->VertexY(v) != x + 0.5f || surf->VertexZ(v) != 1.0f) ++wrong;
      }
    }
  }
  EXPECT_EQ(face, kFirst + 1);
  EXPECT_EQ(wrong, 0);
}

// Numbers are read as atof reads them, with the list's commas (and, among
// a mesh's own numbers, its blanks) dropped first: the forms a quick
// decimal reader could get wrong, each beside the value atof gives.
TEST_F(XFileTest, NumbersReadAsAtofReadsThem) {
  struct Case {
    const char* text;
    float want;
  };
  // Texture coordinates: the whole body is text, letters included.
  const Case coords[] = {
      {"0.1", 0.1f},        {"-.25", -0.25f},      {"7.", 7.0f},          {"2.5E-1", 0.25f},
      {"1e3", 1000.0f},     {"1e", 1.0f},          {"1e+", 1.0f},         {"+1.5", 1.5f},
      {"0x10", 16.0f},      {"0X1p-2", 0.25f},     {"1,5", 15.0f},        {" ,2", 2.0f},
      {"1.5.5", 1.5f},      {"x", 0.0f},           {"", 0.0f},            {"1e-50", 0.0f},
      {"3.14159265358979323846", 3.14159265f},     {"100000000000000000000000001", 1e26f},
      {"9007199254740993", 9007199254740992.0f},   {"1e0000000000000000003", 1000.0f},
      {"0.000000000000000000000000000000000000000000001", 1e-45f},
  };
  std::string text = "Mesh{" + std::to_string(std::size(coords)) + ";";
  for (size_t i = 0; i < std::size(coords); ++i) text += std::string(i > 0 ? "," : "") + "0;0;0;";
  text += ";0;;MeshNormals{0;;}MeshTextureCoords{" + std::to_string(std::size(coords)) + ";";
  for (size_t i = 0; i < std::size(coords); ++i) text += std::string(i > 0 ? "," : "") + coords[i].text + ";0;";
  text += ";}}";
  Mesh* mesh = Load(text);
  ASSERT_NE(mesh, nullptr);
  const Surface* s = mesh->GetSurface(1);
  ASSERT_EQ(s->CountVertices(), static_cast<int>(std::size(coords)));
  for (size_t i = 0; i < std::size(coords); ++i) {
    EXPECT_EQ(s->VertexU(static_cast<int>(i), 0), coords[i].want) << "'" << coords[i].text << "'";
  }
  mesh->FreeEntity();

  // Infinities by name and past a float's range.
  Mesh* named = Load("Mesh{3;0;0;0;,0;0;0;,0;0;0;;0;;MeshNormals{0;;}MeshTextureCoords{3;inf;-infinity;,1e400;NAN;,-1e-400;0;;}}");
  ASSERT_NE(named, nullptr);
  const Surface* n = named->GetSurface(1);
  EXPECT_TRUE(std::isinf(n->VertexU(0, 0)) && n->VertexU(0, 0) > 0);
  EXPECT_TRUE(std::isinf(n->VertexV(0, 0)) && n->VertexV(0, 0) < 0);
  EXPECT_TRUE(std::isinf(n->VertexU(1, 0)));
  EXPECT_TRUE(std::isnan(n->VertexV(1, 0)));
  EXPECT_EQ(n->VertexU(2, 0), 0.0f);
  EXPECT_TRUE(std::signbit(n->VertexU(2, 0)));
  named->FreeEntity();

  // A mesh's own numbers hold no letters (one would end them); blanks
  // inside a number go before it is read.
  const Case positions[] = {{"+2", 2.0f}, {"-.5", -0.5f}, {"1 2", 12.0f}, {"1,5", 15.0f}, {"007", 7.0f},
                            {"123456789012345678901234567890", 1.2345679e29f}};
  text = "Mesh{" + std::to_string(std::size(positions)) + ";";
  for (size_t i = 0; i < std::size(positions); ++i) {
    text += std::string(i > 0 ? "," : "") + positions[i].text + ";0;0;";
  }
  text += ";0;;MeshNormals{0;;}}";
  Mesh* placed = Load(text);
  ASSERT_NE(placed, nullptr);
  const Surface* p = placed->GetSurface(1);
  ASSERT_EQ(p->CountVertices(), static_cast<int>(std::size(positions)));
  for (size_t i = 0; i < std::size(positions); ++i) {
    EXPECT_EQ(p->VertexX(static_cast<int>(i)), positions[i].want) << "'" << positions[i].text << "'";
  }
  placed->FreeEntity();
}

TEST_F(XFileTest, CorruptFilesReadAsFarAsTheirTextBears) {
  struct Case {
    const char* label;
    std::string text;
    int surfaces;
    int verts;  // of the first surface
    int tris;
  };
  const std::string faces = "1;3;0,1,2;;";
  const std::string verts = "3;0;0;0;,1;0;0;,0;1;0;;";
  const Case cases[] = {
      {"the valid mesh", "Mesh{" + verts + faces + "}", 1, 3, 1},
      {"vertex count larger than the vertices", "Mesh{100;0;0;0;,1;0;0;,0;1;0;;" + faces + "}", 1, 3, 1},
      {"vertex count too large for an int", "Mesh{99999999999999999999;0;0;0;,1;0;0;,0;1;0;;" + faces + "}", 1, 3, 1},
      {"negative vertex count", "Mesh{-5;0;0;0;,1;0;0;,0;1;0;;" + faces + "}", 1, 0, 0},
      {"a vertex cut short", "Mesh{3;0;0;0;,1;0;0;,0;1;;" + faces + "}", 1, 2, 0},
      {"face count larger than the faces", "Mesh{" + verts + "50;3;0,1,2;;}", 1, 3, 1},
      {"corner numbers keep their low 16 bits", "Mesh{" + verts + "1;3;0,1,65538;;}", 1, 3, 1},
      {"a corner naming no vertex drops the face", "Mesh{" + verts + "1;3;0,1,-1;;}", 1, 3, 0},
      {"an exponent letter ends the numbers", "Mesh{3;0;0;0;,1e5;0;0;,0;1;0;;" + faces + "}", 1, 1, 0},
      {"missing semicolons", "Mesh{3;0;0;0,1;0;0,0;1;0;1;3;0,1,2;}", 1, 3, 0},
      {"closing brace missing", "Mesh{" + verts + faces, 1, 3, 1},
      {"a stray opening brace", "Mesh{{" + verts + faces + "}", 0, 0, 0},
      {"a stray closing brace", "Mesh{" + verts + faces + "}}}", 1, 3, 1},
      {"an empty mesh", "Mesh{}", 1, 0, 0},
      {"normal and coordinate counts larger than their data",
       "Mesh{" + verts + faces + "MeshNormals{99;0;0;1;;}MeshTextureCoords{99;0;1;;}}", 1, 3, 1},
      {"material index count larger than the indices",
       "Mesh{" + verts + faces + "MeshMaterialList{1;99;0;;{X}}}", 1, 3, 1},
      {"a material list with nothing in it", "Mesh{" + verts + faces + "MeshMaterialList{}}", 1, 3, 1},
      {"a matrix with too few values", "Frame{FrameTransformMatrix{2;;}Mesh{" + verts + faces + "}}", 1, 3, 1},
      {"only braces", "}}{{}{", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Mesh* mesh = Load(c.text);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->CountSurfaces(), c.surfaces);
    if (c.surfaces > 0) {
      EXPECT_EQ(mesh->GetSurface(1)->CountVertices(), c.verts);
      EXPECT_EQ(mesh->GetSurface(1)->CountTriangles(), c.tris);
    }
    mesh->FreeEntity();
  }

  // What the text does not bear is left as it was: only vertex 0 gets a
  // normal and texture coordinates (the others keep 0, since a normals block
  // exists nothing is computed), and a matrix of the one value 2 scales x.
  Mesh* partial = Load("Frame{FrameTransformMatrix{2;;}Mesh{" + verts + faces +
                       "MeshNormals{99;0;0;1;;}MeshTextureCoords{99;0.5;1;;}}}");
  ASSERT_NE(partial, nullptr);
  const Surface* s = partial->GetSurface(1);
  ExpectVertices(s, {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}});
  EXPECT_FLOAT_EQ(s->VertexNZ(0), 1.0f);
  EXPECT_FLOAT_EQ(s->VertexNZ(1), 0.0f);
  EXPECT_FLOAT_EQ(s->VertexU(0, 0), 0.5f);
  EXPECT_FLOAT_EQ(s->VertexV(0, 0), 1.0f);
  EXPECT_FLOAT_EQ(s->VertexU(1, 0), 0.0f);

  // Numbers too large for a float read as infinities, not as garbage.
  Mesh* huge = Load("Mesh{3;" + std::string(60, '9') + ";0;0;,1;0;0;,0;1;0;;" + faces + "}");
  ASSERT_NE(huge, nullptr);
  EXPECT_TRUE(std::isinf(huge->GetSurface(1)->VertexX(0)));
}

TEST_F(XFileTest, AMeshBuiltOnceForEachEnclosingFrameStopsAtABoundByTheFileSize) {
  // One mesh of 5000 vertices (x = 0 .. 4999), no faces, and a normals block
  // so that no build recomputes the normals of every copy before it.
  constexpr int kVerts = 5000;
  std::string mesh = "Mesh{" + std::to_string(kVerts) + ";";
  for (int i = 0; i < kVerts; ++i) mesh += std::to_string(i) + ";0;0;" + (i + 1 < kVerts ? "," : ";");
  mesh += "0;;MeshNormals{0;;}}";
  const auto nest = [&mesh](int frames) {
    std::string text;
    for (int i = 0; i < frames; ++i) text += "Frame f" + std::to_string(i) + "{";
    return text + mesh + std::string(static_cast<size_t>(frames), '}');
  };

  // Three enclosing frames: three whole copies.
  Mesh* three = Load(nest(3));
  ASSERT_NE(three, nullptr);
  ASSERT_EQ(three->CountSurfaces(), 3);
  for (const Surface* s : Surfaces(three)) {
    ASSERT_EQ(s->CountVertices(), kVerts);
    EXPECT_FLOAT_EQ(s->VertexX(kVerts - 1), kVerts - 1.0f);
  }
  three->FreeEntity();

  // A hundred would make a hundred copies of a file's worth of geometry:
  // building stops short of that, and only between whole copies.
  Mesh* hundred = Load(nest(100));
  ASSERT_NE(hundred, nullptr);
  EXPECT_GT(hundred->CountSurfaces(), 3);
  EXPECT_LT(hundred->CountSurfaces(), 100);
  for (const Surface* s : Surfaces(hundred)) EXPECT_EQ(s->CountVertices(), kVerts);
}

TEST_F(XFileTest, ManyMeshesWithoutNormalsAllLoad) {
  // Every mesh without a normals block smooths the surfaces built before it
  // too; a file of many small meshes must still load whole, and each
  // triangle ends with its own face normal (its surface shares no position
  // with another). The triangle of mesh i lies in the plane z = i, wound so
  // that its normal is +z, or -z for odd i.
  // Each mesh stands in a top-level frame of its own (mesh blocks in a row
  // in one body would be one mesh).
  struct Case {
    const char* label;
    int meshes;
    int tris;  // per mesh
  };
  const Case cases[] = {
      {"1,000 one-triangle meshes", 1000, 1},
      {"4,000 one-triangle meshes", 4000, 1},
      {"1,500 meshes of 100 triangles", 1500, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text;
    for (int i = 0; i < c.meshes; ++i) {
      const std::string z = std::to_string(i);
      std::string mesh = "Mesh{" + std::to_string(3 * c.tris) + ";";
      for (int t = 0; t < c.tris; ++t) {
        const std::string x = std::to_string(2 * t);
        const std::string x1 = std::to_string(2 * t + 1);
        mesh += x + ";0;" + z + ";," + x1 + ";0;" + z + ";," + x + ";1;" + z + (t + 1 < c.tris ? ";," : ";;");
      }
      mesh += std::to_string(c.tris) + ";";
      for (int t = 0; t < c.tris; ++t) {
        const int a = 3 * t;
        mesh += "3;" + std::to_string(a) + "," + std::to_string(i % 2 ? a + 2 : a + 1) + "," +
                std::to_string(i % 2 ? a + 1 : a + 2) + (t + 1 < c.tris ? ";," : ";;");
      }
      mesh += "}\n";
      text += "Frame f" + z + "{" + mesh + "}\n";
    }
    Mesh* mesh = Load(text);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->CountSurfaces(), c.meshes);
    int i = 0;
    for (const Surface* s : Surfaces(mesh)) {
      ASSERT_EQ(s->CountTriangles(), c.tris) << i;
      ASSERT_EQ(s->VertexZ(0), static_cast<float>(i));
      for (int v = 0; v < s->CountVertices(); ++v) {
        ASSERT_EQ(s->VertexNX(v), 0.0f) << i << "/" << v;
        ASSERT_EQ(s->VertexNY(v), 0.0f) << i << "/" << v;
        ASSERT_EQ(s->VertexNZ(v), i % 2 ? -1.0f : 1.0f) << i << "/" << v;
      }
      ++i;
    }
    mesh->FreeEntity();
  }
}

// Smoothing surfaces only until they are final must leave every normal as
// smoothing all of them after each mesh without normals leaves it. Seeded
// files mix meshes with and without normals blocks, quads and dropped
// polygons, vertices no face uses, positions shared inside and across
// triangles, material lists that move some or all of a mesh's triangles,
// nested frames (a mesh built once per enclosing frame) and World frames.
// Each file's surfaces, positions and normals are compared bit for bit with
// a hash recorded from a build that smoothed every surface each time.
std::string SeededXText(uint32_t seed) {
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  const auto num = [](int v) { return std::to_string(v); };
  const auto mesh = [&]() {
    const int nv = 3 + static_cast<int>(next(10));
    std::string m = "Mesh{" + num(nv) + ";";
    // Positions on a small lattice, so that vertices and faces share them.
    for (int v = 0; v < nv; ++v) {
      m += num(static_cast<int>(next(3))) + ";" + num(static_cast<int>(next(3))) + ";" +
           num(static_cast<int>(next(2))) + (v + 1 < nv ? ";," : ";;");
    }
    const int nf = 1 + static_cast<int>(next(6));
    m += num(nf) + ";";
    // Corners from the first nv - 1 vertices only: the last one is never
    // used by a face.
    for (int f = 0; f < nf; ++f) {
      const int corners = next(6) == 0 ? 5 : (next(3) == 0 ? 4 : 3);
      m += num(corners) + ";";
      for (int k = 0; k < corners; ++k) m += num(static_cast<int>(next(static_cast<uint32_t>(nv - 1)))) + (k + 1 < corners ? "," : "");
      m += f + 1 < nf ? ";," : ";;";
    }
    if (next(3) == 0) {
      m += "MeshNormals{" + num(nv) + ";";
      for (int v = 0; v < nv; ++v) m += num(static_cast<int>(next(3)) - 1) + ";0.5;" + num(static_cast<int>(next(2))) + (v + 1 < nv ? ";," : ";;");
      m += "0;;}";
    }
    if (next(2) == 0) {
      m += "MeshTextureCoords{" + num(nv) + ";";
      for (int v = 0; v < nv; ++v) m += num(v) + ";0.25" + (v + 1 < nv ? ";," : ";;");
      m += "}";
    }
    if (next(2) == 0) {
      // Up to two materials over up to 2 * nf triangle numbers; index 2
      // keeps its triangle in the first surface, and a list whose indices
      // are all 0 or 1 empties it.
      const bool all_moved = next(2) == 0;
      const int ni = 2 * nf;
      m += "MeshMaterialList{2;" + num(ni) + ";";
      for (int i = 0; i < ni; ++i) m += num(static_cast<int>(next(all_moved ? 2 : 3))) + (i + 1 < ni ? "," : ";;");
      m += "Material{1;0;0;1;;5;1;1;1;;0;0;0;;}Material{0;1;0;1;;5;1;1;1;;0;0;0;;}}";
    }
    return m + "}\n";
  };
  std::string text;
  const int tops = 1 + static_cast<int>(next(4));
  for (int t = 0; t < tops; ++t) {
    const std::string name = next(5) == 0 ? "World" : "f" + num(t);
    text += "Frame " + name + "{";
    if (next(2) == 0) text += "FrameTransformMatrix{1,0,0,0,0,1,0,0,0,0,1,0," + num(t) + ",0,0,1;;}";
    for (int k = 0, meshes = 1 + static_cast<int>(next(3)); k < meshes; ++k) text += mesh();
    if (next(2) == 0) {
      text += "Frame inner{FrameTransformMatrix{2,0,0,0,0,1,0,0,0,0,1,0,0,1,0,1;;}";
      for (int k = 0, meshes = 1 + static_cast<int>(next(3)); k < meshes; ++k) text += mesh();
      text += "}";
    }
    text += "}\n";
  }
  return text;
}

uint64_t SurfaceHash(const Mesh* mesh) {
  uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      h ^= (v >> (8 * i)) & 0xff;
      h *= 1099511628211ull;
    }
  };
  const auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
  };
  mix(static_cast<uint32_t>(mesh->surf_list.size()));
  for (const Surface* s : mesh->surf_list) {
    mix(static_cast<uint32_t>(s->no_verts));
    mix(static_cast<uint32_t>(s->no_tris));
    for (float f : s->vert_coords) mix(bits(f));
    for (float f : s->vert_norm) mix(bits(f));
    for (uint16_t i : s->tris) mix(i);
  }
  return h;
}

TEST_F(XFileTest, SmoothingOnlyUnfinishedSurfacesGivesTheNormalsOfSmoothingAll) {
  static const uint64_t kRecorded[] = {
      0xa271f4c48acf5c6bull, 0x315446a086a23133ull, 0x631c4d282d334959ull,
      0x5b6a7ce0f762d6f3ull, 0x6e27b8c37cb35cbaull, 0x24243ed6161b5837ull,
      0xba729788b1a135abull, 0xc40cf5b0c15d2c05ull, 0xcc2364d77d60b043ull,
      0x0695e04a8e01323bull, 0x57f4c5351ef88159ull, 0x40ed7cfde8110fbbull,
      0x987aac92bc61d853ull, 0xae27fa39d332a600ull, 0x6188d15347429ef7ull,
      0x7f9115f733f96f31ull, 0x563f6a13a6ef42c5ull, 0x5b90e1188adb4ee8ull,
      0xf64eb4ee5f6b2685ull, 0x974dd6cf76469341ull, 0x9a68bb4315b95700ull,
      0x46a3223aa1d43743ull, 0x4c71b8ed5da0adefull, 0xf45bbee9d85d2f42ull,
      0x947c64804083b19eull, 0xac74325c5b096fd9ull, 0x9ac211a02404603eull,
      0x5d61611cc7af193full, 0xc44677d2ce69bedcull, 0x5a5b54b3c24e3d0dull,
      0x33acec1834f44d90ull, 0x852778129a3d0791ull, 0x4f10c3b56bbc7867ull,
      0x315446a086a23133ull, 0xd5de07b35907fbc7ull, 0xe2c2dd0069307148ull,
      0x9c1b492e3a26976full, 0x73acfae6c5924032ull, 0xfcc561b5a2341304ull,
      0xd64aa018dce0c87bull, 0x8bcc00961516534bull, 0x032d54b9ee4a14beull,
      0x87cf0c3e4664787eull, 0x5a717da644a28a50ull, 0x9978422156702a13ull,
      0x6234f609f391000dull, 0xbd733c227a58ab29ull, 0xfbe9a2abb228eaa3ull,
      0x53037fc986209a80ull, 0x8f9e353b91cf9e9eull, 0x1d867b7c867a03b8ull,
      0x8c54c1209ad55a6cull, 0x78d0654186605564ull, 0x36bb2dd8c2086151ull,
      0x6f2a0e5591325be7ull, 0xf508bba8b31174f5ull, 0xeacccaef6ef5b2d1ull,
      0x0f3a50c6c5dc0cefull, 0x479a091cc330492dull, 0xbd06404ddb1db413ull,
      0xfc7b761b1cf48fb1ull, 0x098e4f1a3be70f67ull, 0x45c74c6d475e5775ull,
      0x6972d1acd6c9a471ull, 0x315446a086a23133ull, 0x8e5209ca7100cb5eull,
      0xc8548b06a27b7512ull, 0x566e0cef0583d8c2ull, 0xd7de1d60bccb1a51ull,
      0x315446a086a23133ull, 0xdd61d835803758dfull, 0x731df78432eadc80ull,
      0xc496924a762cd3d5ull, 0xb17df4f19ef598afull, 0x6334f13e27867fa1ull,
      0x346c5c4f4fc2ae0cull, 0xdf8f2d346758e208ull, 0x5eb8ce8918d0aec8ull,
      0xc0500ecf07847899ull, 0x22de9cd6c82aab7aull, 0x6288c9684a20468full,
      0x03755d066c1086f9ull, 0x491bf95b2747503full, 0x485807af969cbf55ull,
      0x0ee5f19d52b20d89ull, 0xf86383ef72cec08full, 0x899054face75a7a5ull,
      0xe49a674133bf7a92ull, 0x5398d705ce5c8047ull, 0x229f12b940b2945cull,
      0x3d2fb94d0c902577ull, 0x0c75df293299838dull, 0x8d315c8f6e97681eull,
      0x3597ee2ac43b537bull, 0x315446a086a23133ull, 0x26a670c09adde4f6ull,
      0x875e4c38c7ae1ec5ull, 0x9a20d80787d9f38aull, 0x06cf79942c066843ull,
      0x8d01dd246b990ac6ull, 0x6507bb712bdc2a2full, 0xf72599d6fefcae3eull,
      0x8bfb2d898ab6ba87ull, 0x57e9acc2a3632407ull, 0x12417f627cb84b58ull,
      0x29ce5faec4b52470ull, 0x7d4b1e49d544217bull, 0x0525ed4a30d40e99ull,
      0x214be791b76acc43ull, 0x0a8e60c12be39c1cull, 0x0f7b01172843ac36ull,
      0x5f7b894c38de6143ull, 0x2cd28436356b6574ull, 0xd05f4e679968df56ull,
      0xea80ff835fcd115bull, 0xe04ba6735c5d75e8ull, 0xb09b25edaee5489full,
      0x71fc36f526def887ull, 0x4c77988304d4e91bull, 0x9aa0ec18bd0f351cull,
      0x43be7bf8824d65d4ull, 0x28418856d86c226cull, 0x9d56ddbd5102fe36ull,
      0x46d000b2ca7cd61cull, 0xe0cf37affd48340aull, 0x3612096d2921c0fbull,
      0xd0c51def11341d60ull, 0x2847a755a177a4b7ull, 0x2068372593c984f7ull,
      0x9f3b48149af0abb1ull, 0x2294e6e8de4b4610ull, 0xc9c5181fe3c2eb01ull,
      0x1f76e7e2f2029bf1ull, 0x931f745442e44bf2ull, 0xf92837b24cb5ec5eull,
      0x44fe92b6070ff091ull, 0xdd1a379183e91654ull, 0xe96eec22db10ff44ull,
      0x8817e02ddb0bdb88ull, 0x315446a086a23133ull, 0x9749760a1882d1a2ull,
      0xc85cbe6a4c40c357ull, 0x354d130bfa778e59ull, 0x5b486849a8cdda89ull,
      0xb60887a60c3f2da1ull, 0xeb74549a68d58831ull, 0xac86718e732398afull,
      0xa67aae86b98d8ddfull, 0x64da88dc807221dbull, 0x05c2948e9d42a472ull,
      0x6aeaed7ee2711c8dull, 0x4d31813317c24fe7ull, 0x31d665508e2c2449ull,
      0x70941314321adc0full, 0xc8fa9d5144545babull, 0x2dfed6c7ca3f3628ull,
      0xad616e5f300e3408ull, 0x79f89f9f567d3538ull, 0xe96927663165d94bull,
      0x3bab51838bf6e167ull, 0xc456259eb88815d6ull, 0x315446a086a23133ull,
      0x6c408c2d9d73a531ull, 0x900f9f26a1a4ee1full, 0x1de68bf29329a3edull,
      0x543659573e967392ull, 0x1d1b0f591fb10cefull, 0x315446a086a23133ull,
      0x316d7130723493d0ull, 0xe2201a4f7ea70b6full, 0x41a3165cefc36947ull,
      0x6a84a54c448c12c8ull, 0xcacd7b4300ca85c5ull, 0x0b7901d132030794ull,
      0x315446a086a23133ull, 0x373bff77dab76eb0ull, 0xe13c39511a578b11ull,
      0xad1b12d42d3f4c28ull, 0xd11fbf589a9b4945ull, 0x1c0a656b883896deull,
      0x44189f059a2bcdc9ull, 0xa2ddd9aa921a6dc3ull, 0x5930a58f495d49aaull,
      0x14b99b3b7b0eeb57ull, 0x25f2d4ed71f42504ull, 0x3f8df971625ce33aull,
      0x9abac5e05d1703b1ull, 0x405948977ebd81ffull, 0x1ca9c3eb3e56e54dull,
      0x7094594f6fa6efb2ull, 0x315446a086a23133ull, 0x4091bde75793b34eull,
      0x1700713059d048eeull, 0xa035d615ba47f5a8ull, 0x6a5de4ef34fdd2abull,
      0x8c44cf6857e15f3dull, 0x392a773eba99efe6ull, 0xc0e64ea929476eb2ull,
      0xff84f37fadd4a6a9ull, 0xe6bb779b65944957ull,
  };
  for (uint32_t seed = 0; seed < std::size(kRecorded); ++seed) {
    Mesh* mesh = Load(SeededXText(seed));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(SurfaceHash(mesh), kRecorded[seed]) << "seed " << seed << "\n" << SeededXText(seed);
    mesh->FreeEntity();
  }
}

// Every truncation and a few thousand seeded byte changes of a small valid
// file: each must load (or refuse) without a crash, a hang or a sanitizer
// report, and leave nothing behind once the mesh is freed.
TEST_F(XFileTest, MutatedAndTruncatedFilesNeverCrash) {
  const std::string valid =
      std::string(kHeader) +
      "template Mesh { <3D82AB44-62DA-11cf-AB39-0020AF71E433> DWORD nVertices; }\n"
      "Material Red { 1;0;0;1;; 5; 1;1;1;; 0;0;0;; TextureFilename { \"nothing.png\"; } }\n"
      "Frame Box { FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 1,2,3,1;; }\n"
      " Frame Inner { Mesh m { 4; 0;0;0;, 1;0;0;, 1;1;0;, 0;1;0;; 2; 4;0,1,2,3;, 3;0,2,3;;\n"
      "  MeshNormals { 1; 0;0;1;; 2; 4;0,0,0,0;, 3;0,0,0;; }\n"
      "  MeshTextureCoords { 4; 0;0;, 1;0;, 1;1;, 0;1;; }\n"
      "  MeshMaterialList { 2; 2; 0, 1;; { Red } Material { 0;1;0;1;; 0; 0;0;0;; 0;0;0;; } }\n"
      " } }\n}\n";
  const std::string path = Path("mutant.x");
  const auto load = [&](const std::string& bytes) {
    WriteFile("mutant.x", bytes);
    Entity* e = LoadXFile(path, nullptr);
    if (e != nullptr) e->FreeEntity();
    FreeNewTextures();
  };
  for (size_t n = 0; n <= valid.size(); ++n) load(valid.substr(0, n));
  // Long runs of digits, which the reader passes over several bytes at a
  // time, cut at every length so that a run ends at each place in a word.
  const std::string runs = std::string(kHeader) +
                           "Mesh{3;0.000000000001;-1.234567890123;0.5;,12345678901234567890;1;1;,0;1;0;;"
                           "1;3;0,1,2;;MeshTextureCoords{3;0.000000001;0.999999999;,1;0;,0;1;;}}";
  for (size_t n = 0; n <= runs.size(); ++n) load(runs.substr(0, n));
  uint32_t seed = 12345;
  const auto next = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const char specials[] = "{};,\"0123456789e- ";
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = valid;
    const int changes = 1 + static_cast<int>(next() % 4);
    for (int k = 0; k < changes; ++k) {
      char& at = bytes[next() % bytes.size()];
      // Half the changes write a character the reader gives meaning to.
      at = (next() & 1) ? specials[next() % (sizeof(specials) - 1)] : static_cast<char>(next() & 0xff);
    }
    load(bytes);
  }
  EXPECT_TRUE(root_ent->child_list.empty());
}

}  // namespace
