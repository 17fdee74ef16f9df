/* Put ahead of every file a program compiles against the installed package
   (pkg-config's Cflags name it with -include), so that a C++ compiler set to
   an older standard stops at once with one message, rather than on whichever
   C++17 construct of the headers it meets first. C files pass through. */
#if defined(__cplusplus) && __cplusplus < 201703L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 201703L)
#error "the scene engine's headers need C++17 or later: compile with -std=c++17"
/* A missing file ends the compilation here, before any further error. */
#include <scene_engine_needs_cxx17>
#endif
