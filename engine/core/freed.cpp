#include "engine/core/freed.h"

FreeHook free_hook = nullptr;
