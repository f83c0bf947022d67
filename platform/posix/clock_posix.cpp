// Millisecond tick: the monotonic clock, so that changes of the wall time
// never make the pump stall or fire early.
#include "platform/clock.h"

#include <time.h>

u32 tickCount() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return u32(u64(now.tv_sec) * 1000u + u64(now.tv_nsec) / 1000000u);
}
