#pragma once
// The boolean demo: two overlapping cubes that "+" unites, "-" subtracts and
// "/" intersects. The result fades in and turns while the cubes fade out and
// drift; 3000 ms after the last combining key the cubes come back. The
// program runs Setup once and then Frame until it says to stop; a test can
// do the same with injected keys and a test clock.

#include <string>

#include "api/wrapper/cmd.h"

class BooleanDemo {
 public:
  static constexpr const char* kInstructions = "Press + to add meshes, - to subtract, / to apply AND operator...";

  // Opens the 1024x768 display and builds the scene.
  void Setup();
  // One frame; false once Esc was pressed or the window asked to close.
  bool Frame();

  // Frees the result and puts the cubes back, opaque at home; nothing when
  // there is no result.
  void Reset();
  // Combines the cubes with the operator and shows the result in the colour
  // at the place; t0 is renewed whether or not a mesh came back.
  void Combine(TMesh* (TMesh::*op)(TMesh&), float red, float green, float blue, float x, float y, float z);

  TCamera* camera = nullptr;
  TPivot* pivot = nullptr;
  TLight* light = nullptr;
  TMesh* cube1 = nullptr;
  TMesh* cube2 = nullptr;
  TMesh* result = nullptr;
  int t0 = 0;
  float fadeIn = 0.0f;
  float fadeOut = 1.0f;
};

// Centres the mesh on its own origin, keeping its size.
int CentreMesh(TMesh* mesh);

// The whole program: set-up, the frame loop, exit code 0. A second call
// gives 0 at once.
int RunDemo();
