#pragma once
#include "api/commands/cxx17.h"
// The internal command layer: engine steps that are not commands of their
// own but that wrapper types expose as members (render-pass steps, matrix
// upkeep, surface buffers, copies). Same conventions as the flat layer
// (api/commands/commands.h); listed in api/commands/tables/internal*.def.

#include "api/commands/types.h"

#define COMMAND_TABLE "api/commands/tables/internal.def"
#include "api/commands/declare.h"
