#pragma once
// Sprites as one camera pass draws them: the billboard matrix mat_sp that
// turns a sprite's quad towards the camera, the quad written out already
// transformed into a batch surface, and the per-pass batches that merge the
// render-mode 2 sprites sharing a texture, blend and order into one draw.
//
// Nothing here calls OpenGL: it only fills matrices and surfaces, which the
// mesh renderer then draws.

#include <list>

class Entity;
class Mesh;
class Sprite;
class Surface;
class Texture;

// Camera::UpdateSprite and Camera::AddTransformedSpriteToSurface, which turn
// a sprite's quad towards a camera and write it out, live here too.

// The render-mode 2 sprites of one pass that share a key (slot-0 texture,
// blend, order), collected in one surface.
class SpriteBatch {
 public:
  Surface* surface = nullptr;  // owned; the quads of the pass
  Mesh* mesh = nullptr;        // owned; draws surface; null until CreateBatchMesh
  Texture* texture = nullptr;  // key: the sprites' brush texture in slot 0 (may be null)
  int blend = 0;               // key: the sprites' brush blend
  int order = 0;               // key: the sprites' order

  // The pass's batch for this key; when there is none, a new one with an
  // empty surface (no buffer objects, ambient_shader) is appended to
  // sprite_batch_list.
  static SpriteBatch* GetSpriteBatch(Texture* texture, int blend, int order);
  // Puts sprite's quad, under the mat_sp it has now, into the batch of its
  // brush's slot-0 texture, brush blend and order. Returns that batch.
  static SpriteBatch* AddSprite(const Sprite* sprite);

  // Sets mesh to the temporary mesh that draws surface: no parent, in no
  // registry, identity matrix, full-bright, vertex-coloured and blended
  // (fx 35), textured by the key's texture in slot 0 (GL name 0 when the key
  // has none) and drawn with the key's blend and order. Listing it is the
  // caller's. Returns the mesh.
  Mesh* CreateBatchMesh();

  // The end of a pass: every batch's mesh and quads are released and
  // sprite_batch_list is emptied. The records, surfaces and meshes are kept
  // for later passes, so a steady scene stops allocating after its first
  // frames, and a mesh still listed in render_list after the pass stays a
  // valid (empty) mesh.
  static void ClearSpriteBatches();

 private:
  Mesh* pooled_mesh_ = nullptr;  // the mesh kept with this record between passes
};

// The batches of the camera pass in progress, in order of first use; empty
// between passes.
extern std::list<SpriteBatch*> sprite_batch_list;
