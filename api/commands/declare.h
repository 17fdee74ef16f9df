// Declares every command of the table named by COMMAND_TABLE with C linkage.
// Included once per layer header, so it has no include guard.

#ifdef __cplusplus
extern "C" {
#endif

#define CMD(result, name, params, needs, call) result name params;
#define HAND(result, name, params, needs) result name params;
#include COMMAND_TABLE
#undef CMD
#undef HAND

#ifdef __cplusplus
}
#endif

#undef COMMAND_TABLE
