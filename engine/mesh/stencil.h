#ifndef ENGINE_MESH_STENCIL_H
#define ENGINE_MESH_STENCIL_H
// A screen mask made of meshes. The meshes given to a stencil leave the scene
// tree and are drawn only into the stencil buffer, each raising or lowering
// the count where it is visible; UseStencil builds the mask, paints the clear
// colour (and resets the depth) over the pixels that pass the stencil's test,
// and leaves the test on, so that what is drawn next reaches only those
// pixels.

#include <cstdint>
#include <list>

class Mesh;

class Stencil {
 public:
  std::list<Mesh*> mesh_list;    // the mask meshes, in the order added; not owned
  std::list<int32_t> mode_list;  // one mode per mesh
  float cls_r = 0.0f, cls_g = 0.0f, cls_b = 0.0f;  // clear colour, 0-1
  uint8_t cls_color = 1;    // paint the clear colour over the passing pixels
  uint8_t cls_zbuffer = 1;  // reset the depth of the passing pixels to far
  float alpha = 1.0f;       // alpha of the clear colour
  int32_t mode = 1;         // added to the middle value to form the reference
  int32_t operation = 1;    // 0 not equal, 1 equal, 2 less or equal, 3 greater or equal

  // (stencil bits - 1) XOR 2, taken by every CreateStencil; the stencil buffer
  // is cleared to it before each mask is built.
  static int32_t stencil_mid_value;
  // Every stencil not yet freed, so that a mesh freed while it masks leaves
  // the stencils that hold it.
  static std::list<Stencil*> stencil_list;

  static Stencil* CreateStencil();
  // Components on the 0-255 scale.
  void StencilClsColor(float red, float green, float blue);
  void StencilClsMode(int32_t color, int32_t zbuffer);
  void StencilAlpha(float a);
  void StencilMode(int32_t new_mode, int32_t new_operation);
  // The mesh leaves the child list of its parent (or of the root) and joins
  // the mask with mode: 1 raise, -1 lower, 2 back faces lower and front faces
  // raise, -2 the reverse.
  void StencilMesh(Mesh* mesh, int32_t mesh_mode);
  void UseStencil();
  // Gives every mesh back to the scene tree, under its parent when that
  // still exists, else under the root, and frees the stencil.
  void FreeStencil();

  // What the use command does given no stencil: the test is switched off.
  static void NoStencil();
  // Called when mesh is freed: it leaves every stencil's lists.
  static void ForgetMesh(Mesh* mesh);
};

#endif  // ENGINE_MESH_STENCIL_H
