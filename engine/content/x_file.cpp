#include "engine/content/x_file.h"

// No reader for the format is built yet: every file reads as nothing, which
// every caller already treats as a failed load.
Entity* LoadXFile(const std::string& /*name*/, Entity* /*parent*/) { return nullptr; }
