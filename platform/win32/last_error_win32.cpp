/*
 * Reads and sets the calling thread's last system error code.
 */
#include "platform/last_error.h"

#include <windows.h>

int lastOsError() { return static_cast<int>(GetLastError()); }

void setLastOsError(int value) { SetLastError(static_cast<DWORD>(value)); }
