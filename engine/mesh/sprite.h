#pragma once
// A sprite: a mesh of one square quad (two triangles spanning -1 to 1 in its
// own x and y) that a camera draws turned towards itself by the view mode,
// rolled, scaled and offset in its own plane. The matrix it is drawn with,
// mat_sp, is rebuilt for every camera pass (sprite_batch.h).
//
// A sprite and all its copies share one quad surface, so retexturing or
// recolouring one corner of a family changes every member. The surface lives
// as long as any sprite still lists it: freeing a sprite never takes it from
// the copies, and the last sprite to go releases it.

#include <cstdint>
#include <string>

#include "engine/mesh/mesh.h"

class Sprite : public Mesh {
 public:
  // How the quad turns towards the camera being rendered.
  static constexpr int kViewFaceCamera = 1;  // the camera's whole orientation (and scale)
  static constexpr int kViewFree = 2;        // its own orientation; so is every unlisted value
  static constexpr int kViewNoRoll = 3;      // the camera's global yaw and pitch, not its roll
  static constexpr int kViewUpright = 4;     // the camera's global yaw only

  // How a camera pass draws it.
  static constexpr int kRenderMesh = 1;      // billboard, then listed like any mesh
  static constexpr int kRenderBatch = 2;     // billboard, merged into a per-pass batch
  static constexpr int kRenderParticle = 3;  // one point of a particle batch

  float angle = 0.0f;  // roll in its own plane, degrees
  float scale_x = 1.0f, scale_y = 1.0f;
  float handle_x = 0.0f, handle_y = 0.0f;  // quad point (-1 to 1 units) placed at the position
  int view_mode = kViewFaceCamera;
  int render_mode = kRenderMesh;

  // A new full-bright sprite with its quad; parent may be null.
  static Sprite* CreateSprite(Entity* parent = nullptr);
  // CreateSprite with LoadTexture(file, flags) in slot 0. Without the alpha
  // (2) or masked (4) flag the sprite is drawn additively. The sprite and its
  // copies hold the texture: the last of them to be freed frees it too,
  // unless another load of the same file has been given it.
  static Sprite* LoadSprite(std::string file, int flags = 1, Entity* parent = nullptr);

  // None of the setters checks its value.
  void RotateSprite(float ang) { angle = ang; }
  void ScaleSprite(float x, float y) {
    scale_x = x;
    scale_y = y;
  }
  void HandleSprite(float x, float y) {
    handle_x = x;
    handle_y = y;
  }
  void SpriteViewMode(int mode) { view_mode = mode; }
  void SpriteRenderMode(int mode) { render_mode = mode; }

  // Texture coordinates of the four corners from a pixel rectangle of a
  // texture_width x texture_height texture; the rectangle's top-left pixel
  // lands on the quad's top-left corner (vertex 1). A zero texture size
  // leaves the corners as they are rather than writing infinities.
  void SpriteTexCoords(int x, int y, int width, int height, int texture_width,
                       int texture_height, int set = 0);
  // Colour of corner 0-3, components 0-255, alpha 1. Shows with fx 2.
  void SpriteVertexColor(int vertex, int r, int g, int b);
  // How far the drawn quad reaches from the sprite's position, in its own
  // units before the entity's scale: its farthest corner after ScaleSprite
  // and HandleSprite. The cull test takes at least this as its radius.
  float QuadReach() const;

  // A new sprite with this one's settings that shares its surfaces.
  Sprite* CopyEntity(Entity* parent) override;
  // Unlinks and deletes the sprite; a surface that a copy still lists stays,
  // and so does a loaded texture a copy still holds.
  void FreeEntity() override;

  // How many sprites list surf as a quad made by CreateSprite or shared by
  // CopyEntity; 0 for any other surface. The surface is released when the
  // last of them is freed.
  static int SurfaceUsers(const Surface* surf);
};
