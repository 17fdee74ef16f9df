#pragma once
// What a transfer into a texture whose side the driver cannot hold leaves:
// the one line the refusal writes, and the texture still without storage.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>

inline void ExpectSizeRefused(const std::string& said, const std::string& word, int width, int height, int largest,
                              GLuint texture) {
  EXPECT_EQ(said, word + ": the texture's size " + std::to_string(width) + " x " + std::to_string(height) +
                      " has a side above the driver's largest, " + std::to_string(largest) + ": nothing done\n");
  GLint stored = -1;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &stored);
  EXPECT_EQ(stored, 0) << "no storage was given";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
