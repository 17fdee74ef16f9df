#pragma once
// Engine-wide settings and OpenGL state caches. They hold their start values
// from program start; the command layer reads and writes them directly, so their
// types and names stay fixed.

class Shader;
class Camera;

class Global {
 public:
  static int width;   // display width; default viewport width of new cameras
  static int height;  // display height
  static int depth;   // colour depth asked for; stored only
  static int rate;    // refresh rate asked for; stored only
  static int Mode;    // display mode asked for; stored only
  static float anim_speed;  // set by every UpdateWorld; multiplies every animation step

  // Cached GL state of the render functions; -1 means not yet set, so the first
  // draw always programs it.
  static int alpha_enable;
  static int blend_mode;
  static int fx1;
  static int fx2;
};

extern int vbo_enabled;   // buffer objects allowed; switched off below OpenGL 1.5
extern int vbo_min_tris;  // surfaces with at least this many triangles draw from buffers
extern float ambient_red, ambient_green, ambient_blue;  // 0–1
extern int Shadows_enabled;
extern int fog_enabled;
extern Shader* ambient_shader;  // given to every new surface and terrain
extern Camera* camera_in_use;   // the camera being drawn
