/*
 * The OS error code here is errno, read and set directly.
 */
#include "platform/last_error.h"

#include <errno.h>

int lastOsError() { return errno; }

void setLastOsError(int value) { errno = value; }
