#include "engine/content/model_3ds.h"

// No reader for the format is built yet: every file reads as nothing, which
// every caller already treats as a failed load.
Entity* Load3DS(const std::string& /*name*/, Entity* /*parent*/) { return nullptr; }
