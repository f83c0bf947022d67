// Millisecond tick: GetTickCount, milliseconds since the system started.
#include "platform/clock.h"

#include <windows.h>

u32 tickCount() { return u32(GetTickCount()); }
