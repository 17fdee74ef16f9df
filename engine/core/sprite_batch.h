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

// Recomputes sprite's mat_sp for camera (the work of Camera::UpdateSprite).
// View modes 1, 3 and 4 first replace the orientation in the sprite's own
// world matrix with one taken from the camera (it stands until the sprite's
// transform is next updated); every mode then rolls, scales and offsets the
// quad in its own plane. A null camera orients nothing: the sprite keeps its
// own orientation, as in view mode 2.
void UpdateSprite(const Entity* camera, Sprite* sprite);

// Appends sprite's quad, transformed by its mat_sp, to surface as 4 vertices
// and 2 triangles, with the texture coordinates of the sprite's own quad and
// the colours its brush fx asks for (the work of
// Camera::AddTransformedSpriteToSurface). The positions of the sprite's own
// vertices are not used.
void AddTransformedSpriteToSurface(const Sprite* sprite, Surface* surface);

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
