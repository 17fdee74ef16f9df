// The image resizer's implementation, compiled once here from the header the
// system ships, so the host needs no shared stb library (the engine compiles
// its own image decoder the same way).
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop
