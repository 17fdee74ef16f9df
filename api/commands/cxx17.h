#pragma once
/* The command levels' C++ headers need C++17, and each includes this first.
 * #error alone would let the compiler go on into the declarations, and into
 * the program's uses of them, burying its line under pages of errors that
 * C++14 makes of them; an include of a file that is nowhere ends the compile
 * at once with every compiler, so the two lines here are all it prints. C,
 * which only the flat header serves, is never refused. */
#if defined(__cplusplus) && __cplusplus < 201703L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 201703L)
#error "scene engine: these headers need C++17 (-std=c++17)"
#include "scene engine: compile with -std=c++17"
#endif
