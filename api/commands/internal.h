#pragma once
// The internal command layer: engine steps that are not commands of their
// own but that wrapper types expose as members (render-pass steps, matrix
// upkeep, surface buffers, copies). Same conventions as the flat layer
// (api/commands/commands.h); listed in api/commands/tables/internal*.def.

#include "api/commands/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CMD(result, name, params, call) result name params;
#define HAND(result, name, params) result name params;
#include "api/commands/tables/internal.def"
#undef CMD
#undef HAND

#ifdef __cplusplus
}
#endif
