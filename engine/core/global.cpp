#include "engine/core/global.h"

// Plain numbers and pointers: constant-initialised, so they hold these values
// before any code runs, whatever the order of static construction.
int Global::width = 640;
int Global::height = 480;
int Global::depth = 0;
int Global::rate = 0;
int Global::Mode = 0;
float Global::anim_speed = 1.0f;
int Global::alpha_enable = -1;
int Global::blend_mode = -1;
int Global::fx1 = -1;
int Global::fx2 = -1;

int vbo_enabled = 1;
int vbo_min_tris = 0;
float ambient_red = 0.5f, ambient_green = 0.5f, ambient_blue = 0.5f;
int Shadows_enabled = 0;
int fog_enabled = 0;
Shader* ambient_shader = nullptr;
Camera* camera_in_use = nullptr;
