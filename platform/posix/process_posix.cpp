#include "platform/process.h"

#include <stdio.h>
#include <stdlib.h>

void endProcess(int code) {
  // exit() flushes stdout as well; stderr is flushed first so that the last
  // error line is not lost should an exit handler misbehave.
  fflush(stderr);
  exit(code);
}
