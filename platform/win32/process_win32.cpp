/*
 * Ends the process after flushing the C runtime's standard error and output.
 */
#include "platform/process.h"

#include <stdio.h>
#include <windows.h>

void endProcess(int code) {
  fflush(stderr);
  fflush(stdout);
  ExitProcess(static_cast<UINT>(code));
}
