// The public names of modes and flags must keep the numbers the engine acts
// on: a change on either side stops the build here.

#include "api/commands/constants.h"
#include "engine/core/collision_query.h"
#include "engine/mesh/texture.h"

static_assert(COLLIDE_SPHERE == kCollisionMethodSphere && COLLIDE_POLYGON == kCollisionMethodPolygon &&
                  COLLIDE_BOX == kCollisionMethodBox,
              "collision methods");
static_assert(RESPONSE_STOP == kCollisionResponseStop && RESPONSE_SLIDE == kCollisionResponseSlide &&
                  RESPONSE_SLIDE_NO_SLOPES == kCollisionResponseSlideNoSlopes,
              "collision responses");
static_assert(TEX_COLOR == Texture::kFlagColour && TEX_ALPHA == Texture::kFlagAlpha &&
                  TEX_MASKED == Texture::kFlagMasked && TEX_MIPMAP == Texture::kFlagMipmapped &&
                  TEX_CLAMP_U == Texture::kFlagClampU && TEX_CLAMP_V == Texture::kFlagClampV &&
                  TEX_SPHERE_MAP == Texture::kFlagSphereMap && TEX_CUBE_MAP == Texture::kFlagCubeMap,
              "texture flags");
