// Time stamps: broken-down local time, DOS date-times and file times.
//
// A file time ("FILETIME") is the system's count of 100-nanosecond units
// since 1601-01-01 00:00 UTC, held in a u64. The calendar arithmetic here is
// portable; only the step between UTC and local time is the system's.
#pragma once

#include "platform/types.h"

// Broken-down local time with a 100-ns fraction. Year 0 means "not set".
// weekday (0 = Sunday) and dayOfYear (0-based) are filled only by
// fileTimeToStamp.
struct TimeStamp {
  u32 year = 0;
  u32 month = 0;      // 1..12
  u32 day = 0;        // 1..31
  u32 hour = 0;
  u32 minute = 0;
  u32 second = 0;
  u32 subSecond = 0;  // 100-ns units below the second, 0..9,999,999
  u32 weekday = 0;
  u32 dayOfYear = 0;

  // Unset: every field 0.
  void clear() { *this = TimeStamp(); }
  bool isSet() const { return year != 0; }
};

// 100-ns units in one second.
constexpr u64 kFileTimeUnitsPerSecond = 10000000;

// UTC file time -> local stamp with weekday and day of the year. False (and
// a cleared stamp) when the system cannot express the time locally.
bool fileTimeToStamp(u64 fileTime, TimeStamp& stamp);
// Local stamp -> UTC file time. False (and 0) for an unset stamp or one that
// names no valid time (month 13, February 30, a year before 1601, ...).
bool stampToFileTime(const TimeStamp& stamp, u64& fileTime);

// DOS date-time: seconds / 2 in bits 0-4, minute 5-10, hour 11-15, day
// 16-20, month 21-24, year - 1980 from bit 25. An odd second is rounded down.
u32 stampToDos(const TimeStamp& stamp);
// Weekday and day of the year are left as they were; the fraction becomes 0.
void dosToStamp(u32 dosTime, TimeStamp& stamp);

bool isLeapYear(u32 year);

// Field by field (year to sub-second), so two unset stamps are equal.
bool stampsEqual(const TimeStamp& a, const TimeStamp& b);
// a is later than b; an unset stamp (or one naming no valid time) counts as
// the earliest possible time.
bool stampNewer(const TimeStamp& a, const TimeStamp& b);
bool stampNotOlder(const TimeStamp& a, const TimeStamp& b);
