#pragma once
#include "api/commands/cxx17.h"
// The engine object types as the command layers name them.
//
// C++ callers see the engine's own classes, so a Mesh* converts to the Entity*
// that the entity commands take. C has no inheritance: there every member of
// the entity family is one opaque struct Entity, so a mesh, camera or light
// goes straight into an entity command, and every other object is an opaque
// struct of its own. Only pointers to them ever cross the layers.

#include <stdint.h>

#ifdef __cplusplus
#include "engine/content/fluid.h"
#include "engine/content/geosphere.h"
#include "engine/content/octree.h"
#include "engine/content/particles.h"
#include "engine/content/terrain.h"
#include "engine/content/voxel_sprite.h"
#include "engine/core/camera.h"
#include "engine/core/entity.h"
#include "engine/core/light.h"
#include "engine/core/matrix.h"
#include "engine/core/pivot.h"
#include "engine/mesh/brush.h"
#include "engine/mesh/mesh.h"
#include "engine/mesh/sprite.h"
#include "engine/mesh/surface.h"
#include "engine/mesh/texture.h"

class Action;
class AnimationKeys;
class Bone;
class Constraint;
class RigidBody;
class Shader;
class ShadowObject;
class Stencil;
#else
#include <stdbool.h>

typedef struct Entity Entity;
typedef struct Entity Pivot;
typedef struct Entity Camera;
typedef struct Entity Light;
typedef struct Entity Mesh;
typedef struct Entity Sprite;
typedef struct Entity Bone;
typedef struct Entity Terrain;
typedef struct Entity Geosphere;
typedef struct Entity OcTree;
typedef struct Entity Fluid;
typedef struct Entity Blob;
typedef struct Entity ParticleEmitter;
typedef struct Entity ParticleBatch;
typedef struct Entity VoxelSprite;
typedef struct Surface Surface;
typedef struct Brush Brush;
typedef struct Texture Texture;
typedef struct Matrix Matrix;
typedef struct Shader Shader;
typedef struct Stencil Stencil;
typedef struct ShadowObject ShadowObject;
typedef struct Action Action;
typedef struct Constraint Constraint;
typedef struct RigidBody RigidBody;
typedef struct AnimationKeys AnimationKeys;

/* A fluid's field: its value at a world point (z as the caller sees it). */
typedef float (*FieldFunction)(float x, float y, float z);
/* Called for every live particle with its entity and the updates it has
 * left; the result is ignored. */
typedef int (*ParticleFunction)(void* entity, int32_t life);
#endif
