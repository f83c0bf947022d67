// Local time on POSIX: the C library's time zone rules (TZ), applied at the
// moment in question, so a summer date gets the summer offset.
#include <time.h>

#include "platform/host_files.h"
#include "platform/posix/posix_host.h"

namespace host {

bool utcToLocal(u64 utc, u64& local) {
  time_t t = static_cast<time_t>(static_cast<i64>(utc / posix::kUnitsPerSecond) -
                                 posix::kSecondsFrom1601To1970);
  struct tm parts;
  if (!localtime_r(&t, &parts)) return false;
  i64 offset = static_cast<i64>(parts.tm_gmtoff) * static_cast<i64>(posix::kUnitsPerSecond);
  if (offset < 0 && utc < static_cast<u64>(-offset)) return false;
  local = utc + static_cast<u64>(offset);
  return true;
}

bool localToUtc(u64 local, u64& utc) {
  // Take the local time apart as if it were UTC, then let mktime find the
  // UTC moment at which the local clock showed it, with the offset in force
  // on that date (Windows uses today's offset; for a date in the other half
  // of the year the two differ by the daylight-saving hour).
  time_t asIfUtc = static_cast<time_t>(static_cast<i64>(local / posix::kUnitsPerSecond) -
                                       posix::kSecondsFrom1601To1970);
  struct tm parts;
  if (!gmtime_r(&asIfUtc, &parts)) return false;
  parts.tm_isdst = -1;
  parts.tm_wday = -1;  // mktime fills it on success, which tells -1 the time from -1 the error
  time_t t = mktime(&parts);
  if (t == static_cast<time_t>(-1) && parts.tm_wday == -1) return false;
  i64 seconds = static_cast<i64>(t) + posix::kSecondsFrom1601To1970;
  if (seconds < 0) return false;
  utc = static_cast<u64>(seconds) * posix::kUnitsPerSecond + local % posix::kUnitsPerSecond;
  return true;
}

}  // namespace host
