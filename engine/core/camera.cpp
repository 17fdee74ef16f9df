// Cameras: creating, copying, freeing and the settings. Nothing here talks to
// OpenGL; the settings take effect at the camera's next Update.

#include "engine/core/camera.h"

#include "engine/core/global.h"

namespace {

// Colour components arrive on the 0-255 scale; the product is formed in
// double precision so that 255 gives exactly 1.
float UnitColour(float component) {
  return static_cast<float>(static_cast<double>(component) * (1.0 / 255.0));
}

}  // namespace

float Camera::projected_x = 0.0f;
float Camera::projected_y = 0.0f;
float Camera::projected_z = 0.0f;
int Camera::fog_cache = -1;

Camera* Camera::CreateCamera(Entity* parent) {
  Camera* cam = new Camera();
  cam->class_name = "Camera";
  // A camera keeps a null parent when made without one.
  cam->AttachNew(parent);
  cam_list.push_back(cam);
  cam->UpdateProjMatrix();
  // Culling, projection and picks may ask before the first draw; give them
  // this camera's own view rather than placeholders.
  cam->ResetViewport();
  cam->UpdateModMatrix();
  cam->ExtractFrustum();
  return cam;
}

Camera* Camera::CopyEntity(Entity* new_parent) {
  Camera* copy = new Camera();
  copy->CopyBaseFrom(this, new_parent);
  cam_list.push_back(copy);

  copy->vx = vx;
  copy->vy = vy;
  copy->vwidth = vwidth;
  copy->vheight = vheight;
  copy->cls_r = cls_r;
  copy->cls_g = cls_g;
  copy->cls_b = cls_b;
  copy->cls_color = cls_color;
  copy->cls_zbuffer = cls_zbuffer;
  copy->range_near = range_near;
  copy->range_far = range_far;
  copy->zoom = zoom;
  copy->proj_mode = proj_mode;
  copy->fog_mode = fog_mode;
  copy->fog_r = fog_r;
  copy->fog_g = fog_g;
  copy->fog_b = fog_b;
  copy->fog_range_near = fog_range_near;
  copy->fog_range_far = fog_range_far;
  copy->project_enabled = 0;

  copy->UpdateProjMatrix();
  copy->ResetViewport();
  copy->UpdateModMatrix();
  copy->ExtractFrustum();
  return copy;
}

void Camera::FreeEntity() {
  Entity::FreeEntity();
  cam_list.remove(this);
  // Nothing may go on drawing through, or asking about, a camera that is gone.
  if (camera_in_use == this) camera_in_use = nullptr;
  delete this;
}

void Camera::CameraViewport(int x, int y, int width, int height) {
  vx = x;
  vy = y;
  vwidth = width;
  vheight = height;
  UpdateProjMatrix();
  ResetViewport();
}

void Camera::CameraClsColor(float r, float g, float b) {
  cls_r = UnitColour(r);
  cls_g = UnitColour(g);
  cls_b = UnitColour(b);
}

void Camera::CameraClsMode(int color, int zbuffer) {
  cls_color = color != 0 ? 1 : 0;
  cls_zbuffer = zbuffer != 0 ? 1 : 0;
}

void Camera::CameraRange(float near_range, float far_range) {
  range_near = near_range;
  range_far = far_range;
  UpdateProjMatrix();
}

void Camera::CameraZoom(float new_zoom) {
  zoom = new_zoom;
  UpdateProjMatrix();
}

void Camera::CameraProjMode(int mode) {
  proj_mode = mode;
  // Culling, projected points and picks must use the projection that is drawn.
  UpdateProjMatrix();
}

void Camera::CameraFogMode(int mode) { fog_mode = mode; }

void Camera::CameraFogColor(float r, float g, float b) {
  fog_r = UnitColour(r);
  fog_g = UnitColour(g);
  fog_b = UnitColour(b);
}

void Camera::CameraFogRange(float near_range, float far_range) {
  fog_range_near = near_range;
  fog_range_far = far_range;
}

void Camera::ResetViewport() {
  Viewport[0] = vx;
  Viewport[1] = vy;
  Viewport[2] = vwidth;
  Viewport[3] = vheight;
}
