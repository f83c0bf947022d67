// A millisecond tick for pacing the user-interface pump.
#pragma once

#include "platform/types.h"

// Milliseconds since an arbitrary start (system start on Windows); wraps
// around after about 49 days, so only differences are meaningful.
u32 tickCount();
