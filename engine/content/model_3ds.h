#pragma once
// The reader of 3DS model files.

#include <string>

class Entity;

// Reads the file and returns what it built under parent, or null when nothing
// could be read.
Entity* Load3DS(const std::string& name, Entity* parent);
