#pragma once
// A camera: an entity from whose position and orientation the scene is drawn
// into a rectangle of the window.
//
// The setters only store values (and keep proj_mat current); nothing reaches
// OpenGL until the camera's next Update, which sets viewport, scissor, clear,
// fog, projection and modelview and refreshes the culling planes. Culling,
// point projection and picking read proj_mat, mod_mat, Viewport and frustum,
// so those hold meaningful values from creation on, not only after a draw.

#include <cstdint>
#include <list>

#include "engine/core/entity.h"
#include "engine/core/global.h"

class Mesh;
class Sprite;
class Surface;

class Camera : public Entity {
 public:
  // --- viewport, in GL window pixels (origin bottom-left) ------------------
  int vx = 0, vy = 0;
  int vwidth = Global::width, vheight = Global::height;

  // --- clearing -------------------------------------------------------------
  float cls_r = 0.0f, cls_g = 0.0f, cls_b = 0.0f;  // 0-1
  uint8_t cls_color = 1;    // clear the colour buffer on every Update
  uint8_t cls_zbuffer = 1;  // clear the depth buffer on every Update

  // --- projection -----------------------------------------------------------
  float range_near = 1.0f, range_far = 1000.0f;
  float zoom = 1.0f;  // 1 gives a 90 degree horizontal field of view
  int proj_mode = 1;  // 1 perspective, 2 orthographic, anything else identity

  // --- fog ------------------------------------------------------------------
  int fog_mode = 0;  // 1 or more: linear fog; 0 or less: none
  float fog_r = 0.0f, fog_g = 0.0f, fog_b = 0.0f;  // 0-1
  float fog_range_near = 1.0f, fog_range_far = 1000.0f;

  // --- derived view data (matrices in GL column order) ----------------------
  int project_enabled = 0;  // 1: read the GL viewport back at the next Update
  float mod_mat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float proj_mat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  int Viewport[4] = {0, 0, 0, 0};  // x, y, width, height
  // Planes (a, b, c, d) in z-negated world space, a^2 + b^2 + c^2 = 1, facing
  // inward; order: right, left, bottom, top, far, near.
  float frustum[6][4] = {};

  // --- registries and results -------------------------------------------------
  // Every camera, in creation order until RenderWorld sorts it by order.
  static std::list<Camera*> cam_list;
  // The meshes the current pass draws, front first.
  static std::list<Mesh*> render_list;
  // Result of the last CameraProject: pixels from the viewport's top-left
  // corner (y downwards) and depth 0 (near) to 1 (far); all 0 when the point
  // was not in front of the camera.
  static float projected_x, projected_y, projected_z;
  // The fog state (0 off, 1 on) that Update last wrote into fog_enabled; -1
  // before the first Update.
  static int fog_cache;

  // A new camera under parent (listed under the root, with no recorded parent,
  // when null) with a viewport of the whole display as it is now.
  static Camera* CreateCamera(Entity* parent);

  Camera* CopyEntity(Entity* parent) override;
  void FreeEntity() override;
  // Sets up the GL view for this camera (viewport, scissor, clear, fog,
  // projection, modelview) and refreshes mod_mat and the culling planes.
  void Update() override;
  // One drawing pass as this camera sees it: view set-up, lights, a walk of
  // the visible tree that fills render_list, then the list drawn front to
  // back (render_pipeline.cpp). A mesh freed while the list is drawn is not
  // drawn and leaves render_list; once this camera itself is freed nothing
  // more is drawn, and the pass returns without reading it. Asked for while
  // a pass is drawing, it does nothing (RefuseRenderDuringPass, world.h).
  void Render() override;

  // --- the drawing pass (render_pipeline.cpp) -------------------------------
  // The walk's step for one entity: records where its next collision sweep
  // starts, then culls and lists a mesh (batching sprites) or draws a
  // terrain at once.
  static void UpdateEntityRender(Entity* ent, Camera* camera);
  // Inserts mesh into render_list by its order and alpha_order: positive
  // orders first, then opaque meshes, then transparent ones far to near,
  // then negative orders.
  static void RenderListAdd(Mesh* mesh);

  // --- settings -------------------------------------------------------------
  void CameraViewport(int x, int y, int width, int height);
  // Components on the 0-255 scale.
  void CameraClsColor(float r, float g, float b);
  // Any non-zero value switches the clear on.
  void CameraClsMode(int color, int zbuffer);
  void CameraRange(float near_range, float far_range);
  void CameraZoom(float new_zoom);
  void CameraProjMode(int mode);
  void CameraFogMode(int mode);
  // Components on the 0-255 scale.
  void CameraFogColor(float r, float g, float b);
  void CameraFogRange(float near_range, float far_range);

  // --- projection and culling -----------------------------------------------
  // proj_mat from the viewport's aspect, zoom, range and projection mode.
  void UpdateProjMatrix();
  // The GL projection for a vertical field of view fovy (radians); e1-e5 are
  // accepted and have no effect.
  void accPerspective(float fovy, float aspect, float z_near, float z_far, float e1, float e2,
                      float e3, float e4, float e5);
  // Loads the GL projection for the given bounds by proj_mode and leaves the
  // modelview matrix current and cleared; e1-e5 have no effect.
  void accFrustum(float left, float right, float bottom, float top, float z_near, float z_far,
                  float e1, float e2, float e3, float e4, float e5);
  // The six culling planes from mod_mat and proj_mat.
  void ExtractFrustum();
  // 0 when the entity's bounding sphere lies wholly outside a culling plane,
  // else the sphere centre's distance to the near plane plus its radius.
  float EntityInFrustum(Entity* ent);
  // EntityInFrustum after refreshing a mesh's bounds.
  float EntityInView(Entity* ent);
  // Projects a world point (engine coordinates) into projected_x/y/z.
  void CameraProject(float x, float y, float z);
  static float ProjectedX() { return projected_x; }
  static float ProjectedY() { return projected_y; }
  static float ProjectedZ() { return projected_z; }

  // --- sprites (sprite_batch.cpp) ------------------------------------------
  // Recomputes sprite's mat_sp for this camera. View modes 1, 3 and 4 first
  // replace the orientation in the sprite's own world matrix with one taken
  // from this camera (it stands until the sprite's transform is next
  // updated); every mode then rolls, scales and offsets the quad in its own
  // plane.
  void UpdateSprite(Sprite* sprite);
  // Appends sprite's quad, transformed by its mat_sp, to surface as 4
  // vertices and 2 triangles, with the texture coordinates of the sprite's
  // own quad and the colours its brush fx asks for. The positions of the
  // sprite's own vertices are not used.
  void AddTransformedSpriteToSurface(Sprite* sprite, Surface* surface);

 private:
  // mod_mat := the inverse of the world matrix as it stands.
  void UpdateModMatrix();
  // Viewport := this camera's own viewport settings.
  void ResetViewport();
};
