#pragma once
// The world functions: engine-wide operations that set up, draw, update and
// clear the world as a whole.

// Puts OpenGL into the engine's default state. Called once the display and its
// context exist; calling it again repeats the settings and adds another
// default texture filter.
void GraphicsInit();

// Whether an OpenGL context is current on this thread. Drawing and texture
// uploads check it first: without one (no display could be opened) every GL
// call is undefined, and some crash inside the driver's helpers.
bool GLContextCurrent();
// Loads, through GLEW, the current context's entry points beyond OpenGL 1.1
// (buffer, framebuffer and shader objects): a context the program made
// itself has none loaded. Clears the error glewInit may leave behind.
void LoadGLEntryPoints();
// Whether the entry points beyond OpenGL 1.1 can be called: true once they
// were loaded with a context current, which this does itself the first time
// it finds one current; false while none is.
bool GLEntryPointsReady();
// True, after one line on stderr the first time for each `what`, when no
// context is current: the caller then does nothing. With one current, the
// entry points are loaded if they never were (GLEntryPointsReady).
bool RefuseWithoutContext(const char* what);

// True, after one line on stderr naming `what`, while a camera's pass is
// drawing: a user's function called from the pass (a fluid's field function)
// that asks for another camera render (RenderWorld, CameraToTex, ...) would
// refill the pass the outer draw is still walking, so it is refused.
bool RefuseRenderDuringPass(const char* what);

// Sets the ambient colour from components on the 0-255 scale.
void AmbientLight(float red, float green, float blue);

// The leading number of an OpenGL version string ("2.1 Mesa ..." gives 2.1);
// 0 when the text does not start with a number or is null. Read the same way
// whatever the process locale.
double GlVersionNumber(const char* version);

class Camera;

// Draws every camera that is not hidden (it and its parents), highest order
// first; camera_in_use is set to each camera in turn, hidden ones included.
// Clearing and flipping the display are the caller's. What a user's function
// frees during a pass (a fluid's field function may free anything, or clear
// the world) is not drawn or touched again: a camera freed during its own
// pass draws nothing more, and the cameras after it still draw. Called from
// within a pass it does nothing (RefuseRenderDuringPass).
void RenderWorld();

// The camera order of RenderWorld: a before b when a's order is greater.
bool CompareCameraOrder(const Camera* a, const Camera* b);

class Entity;

// One update step of the world, in a fixed order: the world animation speed
// is stored, every particle emitter steps, then the actions, the animation
// of every running mesh in animate_list, the constraints, the rigid bodies,
// and last the collisions, which move entities and record their contacts.
void UpdateWorld(float anim_speed = 1.0f);
// Frees every entity of the scene tree (the root stays, childless) and
// empties the entity, animation, camera, pick and collision-pair lists when
// entities is not 0; frees every texture of tex_list when textures is not 0.
// The engine keeps no list of brushes: that argument changes nothing.
void ClearWorld(int entities = 1, int brushes = 1, int textures = 1);
// Advances one entity's animation now, if it is running.
void UpdateEntityAnim(Entity* ent);
