#pragma once
/* Names for the numbers that commands take as modes and flags, the same at
   every command level (flat C, wrapper members and Cmd:: words take plain
   ints: these are those ints). C and C++ alike; included by commands.h and,
   through it, by the wrapper and global headers. */

/* Collisions(src_type, dest_type, method, response) */
enum {
  COLLIDE_SPHERE = 1,            /* ellipsoid against the other's sphere */
  COLLIDE_POLYGON = 2,           /* ellipsoid against the other's triangles */
  COLLIDE_BOX = 3,               /* ellipsoid against the other's box */
  RESPONSE_STOP = 1,             /* stops at the contact */
  RESPONSE_SLIDE = 2,            /* slides along what it touched */
  RESPONSE_SLIDE_NO_SLOPES = 3   /* slides, but does not slide down slopes */
};

/* EntityPickMode(entity, mode, obscurer) */
enum {
  PICK_NONE = 0,     /* not pickable */
  PICK_SPHERE = 1,   /* a sphere of EntityRadius's x, in the entity's own space */
  PICK_POLYGON = 2,  /* a mesh's or terrain's triangles, each only from its front */
  PICK_BOX = 3       /* the box EntityBox gives, in the entity's own space */
};

/* CreateLight(type, parent); a negative type makes the light cast no shadow */
enum { LIGHT_DIRECTIONAL = 1, LIGHT_POINT = 2, LIGHT_SPOT = 3 };

/* LoadTexture(file, flags), CreateTexture(width, height, flags, frames): bits.
   Graphics3D adds the texture filter ("", TEX_COLOR | TEX_MIPMAP), which
   every file name matches: every texture gets both bits, and so is drawn
   mipmapped and smooth, unless ClearTextureFilters runs first. */
enum {
  TEX_COLOR = 1,       /* colour, added to every texture by the default filter */
  TEX_ALPHA = 2,
  TEX_MASKED = 4,      /* alpha test */
  TEX_MIPMAP = 8,      /* linear, mipmapped filtering, added by the default filter (without it: nearest) */
  TEX_CLAMP_U = 16,
  TEX_CLAMP_V = 32,
  TEX_SPHERE_MAP = 64,
  TEX_CUBE_MAP = 128
};

/* TextureBlend(texture, mode): how a texture layer combines with the one below */
enum {
  TEXBLEND_REPLACE = 0,
  TEXBLEND_DECAL = 1,
  TEXBLEND_MODULATE = 2,
  TEXBLEND_ADD = 3,
  TEXBLEND_DOT3 = 4,
  TEXBLEND_MODULATE2 = 5,
  TEXBLEND_CUSTOM = 6
};

/* SetCubeFace(texture, face), SetCubeMode(texture, mode) */
enum {
  CUBEFACE_NEG_X = 0, CUBEFACE_POS_Z = 1, CUBEFACE_POS_X = 2,
  CUBEFACE_NEG_Z = 3, CUBEFACE_NEG_Y = 4, CUBEFACE_POS_Y = 5,
  CUBEMODE_REFLECTION = 1, CUBEMODE_NORMAL = 2
};

/* EntityBlend(entity, mode), BrushBlend(brush, mode) */
enum {
  BLEND_DEFAULT = 0,   /* an entity's: the surface's mode applies (else alpha) */
  BLEND_ALPHA = 1,
  BLEND_MULTIPLY = 2,
  BLEND_ADD = 3
};

/* EntityFX(entity, fx), BrushFX(brush, fx): bits */
enum {
  FX_FULLBRIGHT = 1,
  FX_VERTEX_COLORS = 2,
  FX_FLAT_SHADED = 4,
  FX_NO_FOG = 8,
  FX_NO_BACKFACE_CULLING = 16,
  FX_FORCE_ALPHA = 32
};

/* CameraProjMode(camera, mode) */
enum { PROJ_NONE = 0, PROJ_PERSPECTIVE = 1, PROJ_ORTHOGRAPHIC = 2 };

/* Animate(entity, mode, speed, sequence, transition) */
enum { ANIM_STOP = 0, ANIM_LOOP = 1, ANIM_PINGPONG = 2, ANIM_ONCE = 3 };

/* MeshCSG(a, b, operation): the first minus the second, their union, their
   intersection (also TMesh::CSG_SUBTRACT ..., and the mesh operators a - b,
   a + b, a & b). The engine declares constants of these names itself, and
   C++ takes those. */
#ifdef __cplusplus
#include "engine/mesh/mesh_csg.h"
#else
enum { CSG_SUBTRACT = 0, CSG_ADD = 1, CSG_INTERSECT = 2 };
#endif
