#ifndef ENGINE_MESH_SHADOW_H
#define ENGINE_MESH_SHADOW_H
// Stencil shadow volumes with the depth-fail test. A ShadowObject attaches a
// shadow to one caster mesh: it records each triangle of the caster with its
// three edge neighbours once, and for every light and frame rebuilds a closed
// volume in a private mesh by extruding the silhouette of the triangles that
// face away from the light. The shadow pass counts volume faces in the stencil
// buffer and darkens every pixel whose count is off the middle value.

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

class Camera;
class Mesh;
class Surface;

struct ShadowTriangle {
  int32_t tri_no = 0;  // the triangle's number within its surface
  float corner[3][3] = {};  // corners in the caster's own coordinates
  // World corners and facing (1 when the light is on the triangle's front
  // side) are kept per build in ShadowObject::build, not here: writing them
  // into every record would cost the build as much again as computing them.
  // These two stay as created.
  float world[3][3] = {};
  int32_t facing = 0;
  // For edge k (corner k to corner (k + 1) mod 3): the index in triangles of
  // the triangle sharing it, -1 none; and the same as a pointer.
  int32_t neighbour[3] = {-1, -1, -1};
  ShadowTriangle* neighbour_tri[3] = {nullptr, nullptr, nullptr};
};

class ShadowObject {
 public:
  Mesh* Parent = nullptr;   // the caster; not owned. Null once the caster is freed.
  int32_t cnt_tris = -1;    // records in triangles, minus 1
  std::vector<ShadowTriangle*> triangles;  // owned
  // The volume mesh (owned, out of the scene tree) and its first surface. A
  // volume past what 16-bit corners address continues in further surfaces.
  // Both null once the volume mesh was freed as an entity of its own; the
  // shadow then leaves shadow_list.
  Mesh* ShadowMesh = nullptr;
  Surface* ShadowVolume = nullptr;
  uint8_t Render = 0;    // the volume was built for the light being processed
  uint8_t Static = 0;    // build once, reuse for every light and frame
  uint8_t VCreated = 0;  // a volume has been built

  // What the volume build keeps between frames, made by Init and InitShadow
  // beside triangles: the corners welded into points (corners at the same
  // position, bit for bit, share one), so a corner shared by several
  // triangles is carried into world space once, and every array the build
  // walks laid out flat. The build reads these, not the records' corner and
  // neighbour; only Init and UpdateAnim change either, and they keep both in
  // step.
  struct BuildData {
    size_t tris = 0;                    // records these arrays were made for
    std::vector<float> local;           // x, y, z per point, caster's coordinates
    std::vector<int32_t> corner_point;  // per record, the points of corners 0, 1, 2
    // Per record, the records across edges 0, 1, 2; the record count for
    // none, where facing holds a 1 past the last record.
    std::vector<uint32_t> neighbour;
    // Per build: each point in world space and extruded from the light, both
    // as a surface stores them (z negated; both have one spare float past
    // their last point, for four-float loads); each record's facing; and the
    // records facing away, each as its number times 8 plus its silhouette
    // edges (bit k for edge k), in the first entries of away.
    std::vector<float> world, ext;
    std::vector<uint8_t> facing;
    std::vector<uint32_t> away;
  };
  BuildData build;

  // --- engine-wide settings of the shadow pass --------------------------------
  static std::list<ShadowObject*> shadow_list;  // in creation order
  static float VolumeLength;  // extrusion factor of the volume being built
  static uint8_t top_caps;    // 1: volumes get a near cap
  static int32_t parallel;    // light-position factor; 0: volumes get a far cap
  static float light_x, light_y, light_z;  // the light being processed
  static int32_t midStencilVal;  // stencil clear and reference value
  static float ShadowRed, ShadowGreen, ShadowBlue;  // darkening colour, 0-1
  static float ShadowAlpha;

  // A new shadow of caster, listed and initialised.
  static ShadowObject* CreateShadow(Mesh* caster, uint8_t is_static);
  // (Re)builds triangles and their neighbours from the caster, then
  // InitShadow. Running it again starts over rather than adding records.
  void Init();
  // Switches shadows on when they are off and resolves neighbour_tri.
  void InitShadow();
  // midStencilVal from the stencil depth; clears the stencil to it.
  static void ShadowInit();
  // Components on the 0-255 scale, alpha included.
  static void ShadowColor(int32_t red, int32_t green, int32_t blue, int32_t alpha);
  // Refreshes the corners from the caster's animated surfaces.
  void UpdateAnim();
  // Rebuilds the volume for the light at light_x, light_y, light_z.
  void UpdateCaster();
  static void RenderVolume();
  static void ShadowRenderWorldZFail();
  // The whole shadow pass of one camera, for every shadow-casting light.
  static void Update(Camera* camera);
  void FreeShadow();
  // The first listed shadow of mesh leaves shadow_list; nothing is freed.
  static void RemoveShadowfromMesh(Mesh* mesh);
  // Called when mesh is freed: its shadows leave shadow_list and lose their
  // caster, so no pass reaches freed memory; each is still freed by
  // FreeShadow.
  static void ForgetCaster(const Mesh* mesh);
};

// The screen-wide quad of the shadow pass and of stencil masks: the overlay
// matrices map the unit square onto the viewport, (0, 0) at the top left.
void PushOverlayMatrices();
// The quad's material: ambient (r, g, b, ambient_alpha), diffuse black with
// alpha, which is the alpha of the lit quad.
void OverlayMaterial(float r, float g, float b, float ambient_alpha, float alpha);
// Alpha blending on, with the renderer's caches set to match.
void OverlayBlend();
// Switches the normal and colour arrays off through the renderer's caches and
// draws the unit square.
void DrawOverlayQuad();
void PopOverlayMatrices();

#endif  // ENGINE_MESH_SHADOW_H
