// Every global command that answers something gives the answer of the
// member it stands for. The scene's values differ per axis and per entity,
// so a command bound to a neighbouring member (Y for Z, pitch for yaw, one
// vertex channel for another) answers differently.

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "api/commands/internal.h"
#include "api/wrapper/cmd.h"
#include "tests/wrapper/wrapper_gl_fixture.h"

namespace {

using CmdAnswersTest = WrapperGlTest;

// The Show overloads turn each kind of answer into text, so that one table can hold and compare
// them all. Six significant digits are kept, so floats that differ only beyond the sixth digit
// count as equal.
std::string Show(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", static_cast<double>(v));
  return text;
}
// Whole numbers print in full. The type itself leaves no trace in the text: an Int 2 and a float 2
// both read 2.
std::string Show(int v) { return std::to_string(v); }
// The quotes keep a text apart from a number, and an empty text still shows as a pair of quotes. C
// strings reach this overload by conversion to std::string.
std::string Show(const std::string& v) { return "\"" + v + "\""; }
// Handles compare by address, so a command and its member must return the very same object, not an
// equal one. A call that makes a new object on both sides therefore needs a show function that
// reads a value out of it.
std::string Show(const host::Object* v) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", static_cast<const void*>(v));
  return text;
}

// Both answers are computed while the row is initialised. Braced initialisation runs left to
// right, so the command is called before the member, and rows run in table order.
struct Answer {
  const char* word;
  std::string by_command;
  std::string by_member;
};

// A method's command with its receiver first, against the member.
#define ASKS(word, receiver, ...) {#word, Show(Cmd::word(receiver, __VA_ARGS__)), Show((receiver)->word(__VA_ARGS__))}
// A form of its own for words without further arguments, since an empty argument list in ASKS
// would leave a comma before the closing parenthesis.
#define ASKS0(word, receiver) {#word, Show(Cmd::word(receiver)), Show((receiver)->word())}
// Commands that make something or change what they answer from: each runs
// on one of two equal receivers, and what it gives is compared.
#define ASKS_TWIN(word, show, a, b, ...) {#word, show(Cmd::word(a, __VA_ARGS__)), show((b)->word(__VA_ARGS__))}
// Here show is a function that turns the result into text, and frees it where needed. The same
// object may stand for both a and b when the word only copies from it, as GetEntityBrush does with
// mesh.
#define ASKS0_TWIN(word, show, a, b) {#word, show(Cmd::word(a)), show((b)->word())}
// A command named otherwise than its member.
#define ASKS0_AS(word, member, show, a, b) {#word, show(Cmd::word(a)), show((b)->member())}

// A type function's global command is a function of the same signature.
static_assert(std::is_same_v<decltype(&Cmd::CreateCube), decltype(&TMesh::CreateCube)>);
// Checked at compile time, with nothing called. A static member function has an ordinary function
// pointer type, so it can equal the command's; a member that needs a receiver would have another
// type and stop the build.
static_assert(std::is_same_v<decltype(&Cmd::CreateCone), decltype(&TMesh::CreateCone)>);
static_assert(std::is_same_v<decltype(&Cmd::CreateCylinder), decltype(&TMesh::CreateCylinder)>);
static_assert(std::is_same_v<decltype(&Cmd::CreateSphere), decltype(&TMesh::CreateSphere)>);
static_assert(std::is_same_v<decltype(&Cmd::CreateQuad), decltype(&TMesh::CreateQuad)>);
static_assert(std::is_same_v<decltype(&Cmd::CreateMesh), decltype(&TMesh::CreateMesh)>);
static_assert(std::is_same_v<decltype(&Cmd::CreatePlane), decltype(&TMesh::CreatePlane)>);
static_assert(std::is_same_v<decltype(&Cmd::LoadMesh), decltype(&TMesh::LoadMesh)>);
static_assert(std::is_same_v<decltype(&Cmd::LoadAnimMesh), decltype(&TMesh::LoadAnimMesh)>);
static_assert(std::is_same_v<decltype(&Cmd::MeshCSG), decltype(&TMesh::MeshCSG)>);
static_assert(std::is_same_v<decltype(&Cmd::CreateSprite), decltype(&TSprite::CreateSprite)>);
static_assert(std::is_same_v<decltype(&Cmd::LoadSprite), decltype(&TSprite::LoadSprite)>);
static_assert(std::is_same_v<decltype(&Cmd::CreatePivot), decltype(&TPivot::CreatePivot)>);
static_assert(std::is_same_v<decltype(&Cmd::CreateCamera), decltype(&TCamera::CreateCamera)>);
static_assert(std::is_same_v<decltype(&Cmd::CreateLight), decltype(&TLight::CreateLight)>);
static_assert(std::is_same_v<decltype(&Cmd::CreateBone), decltype(&TBone::CreateBone)>);
static_assert(std::is_same_v<decltype(&Cmd::LoadTexture), decltype(&TTexture::LoadTexture)>);
static_assert(std::is_same_v<decltype(&Cmd::LoadTextureAlpha), decltype(&TTexture::LoadTextureAlpha)>);
static_assert(std::is_same_v<decltype(&Cmd::LoadAnimTexture), decltype(&TTexture::LoadAnimTexture)>);
static_assert(std::is_same_v<decltype(&Cmd::LoadBrush), decltype(&TBrush::LoadBrush)>);
static_assert(std::is_same_v<decltype(&Cmd::LoadMaterial), decltype(&TMaterial::LoadMaterial)>);
static_assert(std::is_same_v<decltype(&Cmd::CreateShader), decltype(&TShader::CreateShader)>);
static_assert(std::is_same_v<decltype(&Cmd::LoadShader), decltype(&TShader::LoadShader)>);
static_assert(std::is_same_v<decltype(&Cmd::CreateShadow), decltype(&TShadowObject::CreateShadow)>);
static_assert(std::is_same_v<decltype(&Cmd::CreateConstraint), decltype(&TConstraint::CreateConstraint)>);
static_assert(std::is_same_v<decltype(&Cmd::CreateRigidBody), decltype(&TRigidBody::CreateRigidBody)>);
static_assert(std::is_same_v<decltype(&Cmd::PickedEntity), decltype(&TPick::PickedEntity)>);
static_assert(std::is_same_v<decltype(&Cmd::PickedSurface), decltype(&TPick::PickedSurface)>);
static_assert(std::is_same_v<decltype(&Cmd::VectorPitch), decltype(&TVector::VectorPitch)>);

// The test builds one scene, fills the table by calling each word both ways, compares the pairs,
// and last proves that the scene's values differ enough for the comparison to mean something.
TEST_F(CmdAnswersTest, EachAnsweringCommandGivesItsMembersAnswer) {
  TCamera* cam = Cmd::CreateCamera(nullptr);
  // Two entities whose position, turn and scale differ on every axis.
  TPivot* pivot = Cmd::CreatePivot(nullptr);
  // Neither child cube is moved on its own, so what the child rows ask with flag 1 comes from
  // these values of the parent.
  Cmd::PositionEntity(pivot, 1, 2, 30, 0);
  Cmd::RotateEntity(pivot, 10, 25, 40, 0);
  Cmd::ScaleEntity(pivot, 2, 3, 4, 0);
  Cmd::NameEntity(pivot, "pivot");
  // Order matters: GetChild is asked for children 1 and 2, which are this cube and the one named
  // second.
  TMesh* child = Cmd::CreateCube(pivot);
  Cmd::NameEntity(child, "child");
  TMesh* second = Cmd::CreateCube(pivot);
  Cmd::NameEntity(second, "second");
  TMesh* other = Cmd::CreateCube(nullptr);
  Cmd::PositionEntity(other, -7, 5, 12, 0);

  // A mesh whose vertex channels differ from one another.
  TMesh* mesh = Cmd::CreateMesh(nullptr);
  Cmd::PositionEntity(mesh, 0, 0, 10, 0);
  TSurface* surf = Cmd::CreateSurface(mesh, nullptr);
  // The scaling by 1, 2, 3 below takes vertex 1 from (4, 0.5, 0.25) to (4, 1, 0.75). The extents
  // 5, 8 and 3.25 become 5, 16 and 9.75, so width, height and depth differ too.
  Cmd::AddVertex(surf, -1, -2, -3, 0.1f, 0.2f, 0.3f);
  Cmd::AddVertex(surf, 4, 0.5f, 0.25f, 0.4f, 0.5f, 0.6f);
  Cmd::AddVertex(surf, 0.5f, 6, -0.75f, 0.7f, 0.8f, 0.9f);
  // Entered as 0, 2, 1 rather than in rising order, so that a corner's number and its vertex's
  // number are not the same throughout.
  Cmd::AddTriangle(surf, 0, 2, 1);
  Cmd::VertexNormal(surf, 1, 0.2f, 0.3f, 0.9f);
  Cmd::VertexColor(surf, 1, 10, 20, 30, 0.4f);
  // Only coordinate set 1 is written here. Set 0 keeps the 0.4 and 0.5 given to AddVertex, so u
  // and v read 0.4, 0.5, 0.11 and 0.22 across the two sets.
  Cmd::VertexTexCoords(surf, 1, 0.11f, 0.22f, 0.33f, 1);
  // Scales the vertices themselves, not the entity, so it has to come after they are added.
  Cmd::ScaleMesh(mesh, 1, 2, 3);
  Cmd::EntityPickMode(mesh, 2, 1);
  TBrush* brush = Cmd::CreateBrush(10, 20, 30);
  TTexture* tex = Cmd::CreateTexture(4, 4, 1, 1);
  // The texture goes to index 2 and index 0 stays empty; GetBrushTexture is asked for both, one
  // held and one not.
  Cmd::BrushTexture(brush, tex, 0, 2);
  // Gives the surface the brush that the FindSurface row searches for and whose red, 10, the
  // GetSurfaceBrush row reads.
  Cmd::PaintSurface(surf, brush);
  TShader* shader = Cmd::CreateShader("plain", "void main() { gl_Position = ftransform(); }",
                                      "uniform sampler2D t; void main() { gl_FragColor = vec4(1.0); }");

  // Animated twins for the commands that change what they answer from.
  TMesh* anim_a = Cmd::CreateCube(nullptr);
  TMesh* anim_b = Cmd::CreateCube(nullptr);
  // Both twins get the same sequence and the same playback, and each UpdateWorld moves both, so
  // they are still equal when the table gives one to the command and the other to the member.
  for (TMesh* m : {anim_a, anim_b}) {
    Cmd::AddAnimSeq(m, 12);
    Cmd::Animate(m, 1, 0.5f, 0, 0);
  }
  Cmd::UpdateWorld(3.0f);
  // A collision of a sphere sliding into a cube, in the last update, so
  // that its records are the ones read.
  TMesh* wall = Cmd::CreateCube(nullptr);
  // The cube reaches one unit each way from its centre, so its near face lies at x = 19. The ball
  // starts at 17 with radius 0.5, clear of it, and the move by 3 takes it into the cube.
  Cmd::PositionEntity(wall, 20, 0, 0, 0);
  TPivot* ball = Cmd::CreatePivot(nullptr);
  Cmd::PositionEntity(ball, 17, 0.3f, 0.2f, 0);
  Cmd::EntityRadius(ball, 0.5f, 0.5f);
  // The types 1 and 2 must match the pair given to Collisions, source first; the GetEntityType
  // rows read them as well.
  Cmd::EntityType(ball, 1, 0);
  Cmd::EntityType(wall, 2, 0);
  Cmd::Collisions(1, 2, 2, 1);
  // This update settles the ball at its starting place. The next one then sees the translation as
  // a movement from there and tests its path against the wall.
  Cmd::UpdateWorld(1.0f);
  Cmd::TranslateEntity(ball, 3, 0.1f, 0.05f, 0);
  Cmd::UpdateWorld(1.0f);
  // Without a record the collision rows would only compare two empty answers. Records count from
  // 1, the index those rows use.
  ASSERT_GT(Cmd::CountCollisions(ball), 0);
  const std::vector<std::string> collision_place = {Show(Cmd::CollisionX(ball, 1)), Show(Cmd::CollisionY(ball, 1)),
                                                    Show(Cmd::CollisionZ(ball, 1))};

  // Two empty surfaces, each on a mesh of its own. The AddVertex row gives each its vertex 0,
  // which the AddTriangle row after it then uses, so those two rows must keep their order.
  TSurface* twin_a = Cmd::CreateSurface(Cmd::CreateMesh(nullptr), nullptr);
  TSurface* twin_b = Cmd::CreateSurface(Cmd::CreateMesh(nullptr), nullptr);

  // What a made object shows; the object is freed once read.
  auto x_of = [](TEntity* e) {
    // The value is turned into text before the object goes. A null result shows as -1, while a
    // copy of the pivot shows its x of 1.
    const std::string shown = Show(e != nullptr ? Cmd::EntityX(e, 1) : -1.0f);
    Cmd::FreeEntity(e);
    return shown;
  };
  auto red_of = [](TBrush* b) {
    const std::string shown = Show(b != nullptr ? *b->red : -1.0f);
    Cmd::FreeBrush(b);
    return shown;
  };
  // A count is never negative, so -1 tells a missing surface from an empty one. A copy of surf
  // shows 3.
  auto verts_of = [](TSurface* s) {
    const std::string shown = Show(s != nullptr ? Cmd::CountVertices(s) : -1);
    Cmd::FreeSurface(s);
    return shown;
  };
  auto tex_width_of = [](TTexture* t) {
    const std::string shown = Show(t != nullptr ? Cmd::TextureWidth(t) : -1);
    Cmd::FreeTexture(t);
    return shown;
  };
  auto surfs_of = [](TMesh* m) { return Show(m != nullptr ? Cmd::CountSurfaces(m) : -1); };
  // For words that answer a plain number but change their receiver: nothing has to be freed, and
  // the twin macros still need a show function.
  auto same = [](int v) { return Show(v); };

  // Every call happens while this array is built. AnimLength and AnimTime read anim_a before later
  // rows add sequences to it, and no row updates the world, so the collision records stay as they
  // are.
  const Answer answers[] = {
      // Place, turn and scale, local and global.
      ASKS(EntityX, pivot, 0), ASKS(EntityY, pivot, 0), ASKS(EntityZ, pivot, 0),
      ASKS(EntityX, child, 1), ASKS(EntityY, child, 1), ASKS(EntityZ, child, 1),
      ASKS(EntityPitch, pivot, 0), ASKS(EntityYaw, pivot, 0), ASKS(EntityRoll, pivot, 0),
      ASKS(EntityPitch, child, 1), ASKS(EntityYaw, child, 1), ASKS(EntityRoll, child, 1),
      ASKS(EntityScaleX, pivot, 0), ASKS(EntityScaleY, pivot, 0), ASKS(EntityScaleZ, pivot, 0),
      ASKS(EntityScaleX, child, 1), ASKS(EntityScaleY, child, 1), ASKS(EntityScaleZ, child, 1),
      ASKS(EntityDistance, pivot, other), ASKS(DeltaYaw, pivot, other), ASKS(DeltaPitch, pivot, other),
      // The tree and names.
      ASKS0(CountChildren, pivot), ASKS(GetChild, pivot, 1), ASKS(GetChild, pivot, 2),
      ASKS(FindChild, pivot, "second"), ASKS0(GetParent, child), ASKS0(EntityName, child),
      ASKS0(EntityClass, child), ASKS0(EntityName, pivot), ASKS0(EntityClass, pivot),
      ASKS0(GetEntityType, ball), ASKS0(GetEntityType, wall),
      ASKS(EntityPick, cam, 100.0f),
      // Collisions.
      ASKS0(CountCollisions, ball), ASKS(EntityCollided, ball, 2), ASKS(CollisionX, ball, 1),
      ASKS(CollisionY, ball, 1), ASKS(CollisionZ, ball, 1), ASKS(CollisionNX, ball, 1),
      ASKS(CollisionNY, ball, 1), ASKS(CollisionNZ, ball, 1), ASKS(CollisionTime, ball, 1),
      ASKS(CollisionEntity, ball, 1), ASKS(CollisionSurface, ball, 1), ASKS(CollisionTriangle, ball, 1),
      // Animation.
      ASKS0(AnimLength, anim_a), ASKS0(AnimTime, anim_a), ASKS_TWIN(AddAnimSeq, same, anim_a, anim_b, 7),
      ASKS_TWIN(ExtractAnimSeq, same, anim_a, anim_b, 2, 5, 0),
      ASKS_TWIN(LoadAnimSeq, same, anim_a, anim_b, "no such file.b3d"),
      // Copies and brushes made from an entity.
      ASKS_TWIN(CopyEntity, x_of, pivot, pivot, nullptr), ASKS0_TWIN(GetEntityBrush, red_of, mesh, mesh),
      // Picks.
      ASKS(CameraPick, cam, kW / 2.0f, kH / 2.0f),
      // Meshes.
      ASKS0(CountSurfaces, mesh), ASKS(GetSurface, mesh, 1), ASKS0(MeshWidth, mesh), ASKS0(MeshHeight, mesh),
      ASKS0(MeshDepth, mesh), ASKS(MeshesIntersect, child, second), ASKS(MeshesIntersect, child, other),
      ASKS(FindSurface, mesh, brush), ASKS_TWIN(CopyMesh, surfs_of, mesh, mesh, nullptr),
      // Surfaces: every vertex channel of the vertex whose channels differ.
      ASKS0(CountVertices, surf), ASKS0(CountTriangles, surf), ASKS(TriangleVertex, surf, 0, 0),
      ASKS(TriangleVertex, surf, 0, 1), ASKS(TriangleVertex, surf, 0, 2), ASKS(VertexX, surf, 1),
      ASKS(VertexY, surf, 1), ASKS(VertexZ, surf, 1), ASKS(VertexNX, surf, 1), ASKS(VertexNY, surf, 1),
      ASKS(VertexNZ, surf, 1), ASKS(VertexRed, surf, 1), ASKS(VertexGreen, surf, 1), ASKS(VertexBlue, surf, 1),
      ASKS(VertexAlpha, surf, 1), ASKS(VertexU, surf, 1, 0), ASKS(VertexV, surf, 1, 0), ASKS(VertexW, surf, 1, 0),
      ASKS(VertexU, surf, 1, 1), ASKS(VertexV, surf, 1, 1), ASKS(VertexW, surf, 1, 1),
      ASKS_TWIN(AddVertex, same, twin_a, twin_b, 1, 2, 3, 0, 0, 0),
      ASKS_TWIN(AddTriangle, same, twin_a, twin_b, 0, 0, 0), ASKS0_AS(CopySurface, Copy, verts_of, surf, surf),
      ASKS0_TWIN(GetSurfaceBrush, red_of, surf, surf),
      // Brushes, textures and shaders.
      ASKS(GetBrushTexture, brush, 2), ASKS(GetBrushTexture, brush, 0), ASKS0_AS(CopyBrush, Copy, red_of, brush, brush),
      ASKS0(TextureName, tex), ASKS0_AS(CopyTexture, Copy, tex_width_of, tex, tex),
      ASKS(ShaderTexture, shader, tex, "t", 0),
  };
  // The word names the failing row; words asked more than once, such as EntityX for local and
  // global, share one name.
  for (const Answer& a : answers) EXPECT_EQ(a.by_command, a.by_member) << a.word;

  // The scene tells the axes apart, so a swap of two words shows.
  const std::vector<std::vector<std::string>> apart = {
      {Show(Cmd::EntityX(pivot, 0)), Show(Cmd::EntityY(pivot, 0)), Show(Cmd::EntityZ(pivot, 0))},
      {Show(Cmd::EntityPitch(pivot, 0)), Show(Cmd::EntityYaw(pivot, 0)), Show(Cmd::EntityRoll(pivot, 0))},
      {Show(Cmd::EntityScaleX(pivot, 0)), Show(Cmd::EntityScaleY(pivot, 0)), Show(Cmd::EntityScaleZ(pivot, 0))},
      collision_place,
      {Show(Cmd::MeshWidth(mesh)), Show(Cmd::MeshHeight(mesh)), Show(Cmd::MeshDepth(mesh))},
      {Show(Cmd::VertexX(surf, 1)), Show(Cmd::VertexY(surf, 1)), Show(Cmd::VertexZ(surf, 1))},
      {Show(Cmd::VertexNX(surf, 1)), Show(Cmd::VertexNY(surf, 1)), Show(Cmd::VertexNZ(surf, 1))},
      {Show(Cmd::VertexRed(surf, 1)), Show(Cmd::VertexGreen(surf, 1)), Show(Cmd::VertexBlue(surf, 1)),
       Show(Cmd::VertexAlpha(surf, 1))},
      // w is kept by no set, so only u and v tell the sets apart.
      {Show(Cmd::VertexU(surf, 1, 0)), Show(Cmd::VertexV(surf, 1, 0)), Show(Cmd::VertexU(surf, 1, 1)),
       Show(Cmd::VertexV(surf, 1, 1))},
      {Show(Cmd::EntityDistance(pivot, other)), Show(Cmd::DeltaYaw(pivot, other)),
       Show(Cmd::DeltaPitch(pivot, other))},
  };
  // Each pair within a group is compared once: three values make three pairs, four make six. A
  // group needs at least three entries, because the failure message reads the first three.
  for (const std::vector<std::string>& group : apart) {
    for (size_t i = 0; i < group.size(); ++i) {
      for (size_t j = i + 1; j < group.size(); ++j) EXPECT_NE(group[i], group[j]) << i << " and " << j << " of " << group[0] << ", " << group[1] << ", " << group[2];
    }
  }
  // The collision pair set above is global rather than part of an entity, so it is dropped here
  // and does not carry over into another test.
  Cmd::ClearCollisions();
  // The shader is no entity of the scene and is freed by hand, after the ShaderTexture row has
  // used it on both sides.
  shader->FreeShader();
}

#undef ASKS
#undef ASKS0
#undef ASKS_TWIN
#undef ASKS0_TWIN
#undef ASKS0_AS

}  // namespace
