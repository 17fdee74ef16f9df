// The engine-wide registries and statics, all defined in this one unit so
// their construction order is the order below: the lists exist before the
// root pivot is made, and nothing here depends on any other unit.

#include <list>

#include "engine/core/collision.h"
#include "engine/core/entity.h"
#include "engine/core/pick.h"
#include "engine/core/pivot.h"

std::list<Entity*> Entity::entity_list;
std::list<Entity*> Entity::animate_list;
std::list<Entity*> ent_list;
std::list<Entity*> collision_type_lists[kCollisionTypeCount];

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
