// The engine-wide registries and statics, all defined in this one unit so
// their construction order is the order below: the lists exist before the
// root pivot is made, and nothing here depends on any other unit.

#include <list>

#include "engine/core/collision.h"
#include "engine/core/collision_tree.h"
#include "engine/core/entity.h"
#include "engine/core/pick.h"
#include "engine/core/pivot.h"

std::list<Entity*> Entity::entity_list;
std::list<Entity*> Entity::animate_list;
std::list<Entity*> ent_list;
std::list<Entity*> collision_type_lists[kCollisionTypeCount];

// Scratch of the collision-tree build: one centroid per triangle, reused by
// every build so rebuilding a tree does not grow the heap each time.
std::vector<CollisionVector> collider_centroids;

float tformed_x = 0.0f;
float tformed_y = 0.0f;
float tformed_z = 0.0f;

// The root has every default, an empty class name and no parent, and joins no
// registry: it is built directly rather than through CreatePivot. It lives
// until the program ends.
Pivot* root_ent = new Pivot();

// Textures loaded from image files, and the texture filters.
#include "engine/mesh/texture.h"

std::list<Texture*> Texture::tex_list;
TextureFilterList Texture::filter_list;

// Cameras, the meshes of the current pass, and lights.
#include "engine/core/camera.h"
#include "engine/core/light.h"

std::list<Camera*> Camera::cam_list;
std::list<Mesh*> Camera::render_list;
std::vector<Light*> Light::light_list;

// Sprite batches of the camera pass in progress.
#include "engine/core/sprite_batch.h"

std::list<SpriteBatch*> sprite_batch_list;

// Terrains, particle emitters and particle batches.
#include "engine/content/particles.h"
#include "engine/content/terrain.h"

std::list<Terrain*> Terrain::terrain_list;
std::vector<float> Terrain::terrain_vertices;
int Terrain::triangleindex = 0;
MeshInfo* Terrain::mesh_info = nullptr;
std::list<ParticleEmitter*> ParticleEmitter::emitter_list;
size_t ParticleEmitter::share_moves_from = 4096;
int32_t ParticleEmitter::shared_move_chunk = 512;
std::list<ParticleBatch*> ParticleBatch::particle_batch_list;

// The declared collision pairs.
#include "engine/core/collision_manager.h"

CollisionPairList collision_pair_list;

// Actions, constraints and rigid bodies.
#include "engine/core/action.h"
#include "engine/core/constraint.h"

std::list<Action*> Action::action_list;
std::list<Constraint*> Constraint::constraint_list;
std::list<RigidBody*> RigidBody::rigid_body_list;

// GLSL programs and shader objects, stencil shadows and stencil masks.
#include "engine/mesh/shader.h"
#include "engine/mesh/shadow.h"
#include "engine/mesh/stencil.h"

std::list<ProgramObject*> ProgramObject::program_list;
std::list<ShaderObject*> ShaderObject::shader_object_list;
std::list<ShadowObject*> ShadowObject::shadow_list;
std::list<Stencil*> Stencil::stencil_list;
