// The calling thread's last operating-system error value.
//
// Reporting an error writes to the log, and writing can itself change the
// value (errno on POSIX, GetLastError on Windows). Callers that report a
// failure and then inspect the cause save the value around the report with
// these two calls.
#pragma once

int lastOsError();
void setLastOsError(int value);
