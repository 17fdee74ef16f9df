#include "engine/content/chunked_model.h"

// No reader for the format is built yet: every file reads as nothing, which
// every caller already treats as a failed load.
Entity* LoadChunkedModel(const std::string& /*name*/, Entity* /*parent*/) { return nullptr; }
