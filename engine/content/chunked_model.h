#pragma once
// The reader of the chunked model format: the entry point that mesh loading
// and animation sequences read model files through.

#include <string>

class Entity;

// Reads the file and returns the root of the tree it built under parent, or
// null when nothing could be read; the name's ending decides nothing.
Entity* LoadChunkedModel(const std::string& name, Entity* parent);
