#include "engine/content/md2.h"

// No reader for the format is built yet: every file reads as nothing, which
// every caller already treats as a failed load.
Entity* LoadMD2(const std::string& /*name*/, Entity* /*parent*/) { return nullptr; }
