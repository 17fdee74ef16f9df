#pragma once
// The reader of the DirectX text model format.

#include <string>

class Entity;

// Reads the file and returns what it built under parent, or null when nothing
// could be read.
Entity* LoadXFile(const std::string& name, Entity* parent);
