#pragma once
#include "api/commands/cxx17.h"
// The flat command layer: the engine as plain C functions, one per command,
// each named by its command word and one underscore (PositionEntity_).
//
// Every command takes exactly what its engine operation takes, object first,
// and returns what it returns. Conventions that hold throughout:
// - a null object stands for "none" where the operation accepts none (a
//   create command's parent, the space of a transform); where the operation
//   needs the object, the command does nothing, answers 0, null or an empty
//   text and writes one line naming itself to the debug log;
// - text arguments are NUL-terminated bytes, copied for the call (null is the
//   empty text); text results stay valid until the same command runs again;
// - colour components are 0-255, alpha 0-1, angles degrees;
// - freeing an entity frees its descendants.
//
// The commands are listed by subject in api/commands/tables/*.def, one line
// a command; this header and the definitions are both made from those lines.

#include "api/commands/constants.h"
#include "api/commands/types.h"

#define COMMAND_TABLE "api/commands/tables/flat.def"
#include "api/commands/declare.h"
