/* The falling sphere through the flat C commands, with no window: the flat
   level needs no start-up call, and collisions need no drawing.
   Prints where the sphere came to rest. */
#include <stdio.h>

#include "api/commands/commands.h"

int main(void) {
  Mesh* plane = CreatePlane_(1, NULL);   /* the plane y = 0 */
  Mesh* sphere = CreateSphere_(16, NULL); /* radius 1 */
  int frame;
  float y;
  PositionEntity_(sphere, 0, 5, 0, false);
  EntityType_(sphere, 1, false);
  EntityRadius_(sphere, 1, 1);
  EntityType_(plane, 2, false);
  Collisions_(1, 2, COLLIDE_POLYGON, RESPONSE_SLIDE);
  for (frame = 0; frame < 200; ++frame) {
    TranslateEntity_(sphere, 0, -0.05f, 0, false);
    UpdateWorld_(1);
  }
  y = EntityY_(sphere, true);
  printf("the sphere rests at y = %.2f\n", y);
  ClearWorld_(true, true, true);
  return y > 0.9f && y < 1.1f ? 0 : 1;
}
