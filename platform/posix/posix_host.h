// Helpers shared by the POSIX file backends.
#pragma once

#include <errno.h>
#include <sys/stat.h>
#include <time.h>

#include "platform/charset.h"
#include "platform/types.h"

namespace posix {

// The byte path for a system call from a name pair. POSIX names are bytes,
// and the module's ANSI code page here is UTF-8, so a narrow name is used as
// it is and a wide name is converted to UTF-8. A wide name that does not
// convert completely gives no path at all (rather than a shortened one that
// could name a different file); the call then fails with ENAMETOOLONG.
class HostPath {
public:
  HostPath(const char* name, const WChar* wideName) {
    if (!wideName) {
      path = name ? name : "";
    } else if (toNarrow(wideName, buffer, sizeof buffer)) {
      path = buffer;
    } else {
      path = nullptr;
      errno = ENAMETOOLONG;
    }
  }
  HostPath(const HostPath&) = delete;
  HostPath& operator=(const HostPath&) = delete;

  const char* path;

private:
  // A UTF-16 unit needs at most three UTF-8 bytes (a surrogate pair, two
  // units, needs four).
  char buffer[3 * kMaxPath];
};

// Seconds from 1601-01-01 (the start of file time) to 1970-01-01 (the
// start of POSIX time): 369 years with 89 leap days.
constexpr i64 kSecondsFrom1601To1970 = 11644473600LL;
constexpr u64 kUnitsPerSecond = 10000000;

inline u64 fileTimeOf(const struct timespec& t) {
  i64 seconds = static_cast<i64>(t.tv_sec) + kSecondsFrom1601To1970;
  if (seconds < 0) return 0;  // before 1601: the earliest file time
  return static_cast<u64>(seconds) * kUnitsPerSecond + static_cast<u64>(t.tv_nsec) / 100;
}

inline struct timespec timespecOf(u64 fileTime) {
  struct timespec t;
  t.tv_sec = static_cast<time_t>(static_cast<i64>(fileTime / kUnitsPerSecond) - kSecondsFrom1601To1970);
  t.tv_nsec = static_cast<long>(fileTime % kUnitsPerSecond) * 100;
  return t;
}

// "utime" times for futimens/utimensat: access and modification; a missing
// one is left alone (UTIME_OMIT). POSIX keeps no creation time that could
// be set, so that one is skipped.
inline void utimeTimes(struct timespec times[2], const u64* access, const u64* modification) {
  times[0].tv_sec = times[1].tv_sec = 0;
  times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
  if (access) times[0] = timespecOf(*access);
  if (modification) times[1] = timespecOf(*modification);
}

}  // namespace posix
