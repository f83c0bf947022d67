// Ending the process.
#pragma once

// Ends the process at once with exit code `code`. Buffered diagnostics are
// flushed first; open files are the caller's business (see exitWith).
[[noreturn]] void endProcess(int code);
