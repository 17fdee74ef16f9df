/* A C program of the flat commands that gets the order of its start-up wrong:
 * "before" calls Graphics3D_ before its window's context is current, "never"
 * does not call it at all. Neither may crash at its first RenderWorld_: the
 * context's entry points beyond OpenGL 1.1 are loaded where they are first
 * needed, and the camera's clear reaches the frame. Graphics3D_ with no
 * context current says so on stderr and does nothing (the test checks the
 * line); called again once the context is current, it sets everything up and
 * the cube in front of the camera is drawn. */
#include <stdio.h>
#include <string.h>
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include "api/commands/commands.h"

static void Middle(GLFWwindow* window, unsigned char middle[3]) {
  RenderWorld_();
  glReadPixels(32, 32, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, middle);
  glfwSwapBuffers(window);
}

int main(int argc, char** argv) {
  const int before = argc > 1 && strcmp(argv[1], "before") == 0;
  if (!glfwInit()) return 1;
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(64, 64, "context order", NULL, NULL);
  if (window == NULL) return 1;
  if (before) Graphics3D_(64, 64, 0, 2, 60);
  glfwMakeContextCurrent(window);

  Camera* camera = CreateCamera_(NULL);
  CameraViewport_(camera, 0, 0, 64, 64);
  CameraClsColor_(camera, 0, 0, 255);
  PositionEntity_(camera, 0, 0, -5, false);
  Mesh* cube = CreateCube_(NULL);
  EntityColor_(cube, 255, 0, 0);
  EntityFX_(cube, 1); /* full-bright: red whatever the lights */

  unsigned char middle[3] = {0, 0, 0};
  Middle(window, middle);
  const int loaded = glGenBuffers != NULL;
  printf("first frame: entry points %s, the middle is %d %d %d\n", loaded ? "loaded" : "missing", middle[0],
         middle[1], middle[2]);
  int ok = loaded && (middle[2] > 200 || middle[0] > 200); /* the clear or the cube */
  if (before) {
    Graphics3D_(64, 64, 0, 2, 60); /* now that the context is current */
    Middle(window, middle);
    printf("set up: the middle is %d %d %d\n", middle[0], middle[1], middle[2]);
    ok = ok && middle[0] > 200 && middle[2] < 60; /* the red cube */
  }
  ClearWorld_(true, true, true);
  glfwDestroyWindow(window);
  return ok ? 0 : 1;
}
