#pragma once
// A scratch directory of its own for each test, removed at the end.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <string>

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/host_test_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Writes bytes to the named file and gives its path.
  std::string Write(const std::string& name, const void* bytes, size_t size) const {
    std::ofstream(Path(name), std::ios::binary).write(static_cast<const char*>(bytes), size);
    return Path(name);
  }

  std::string dir_;
};
