#include "platform/time_stamp.h"

#include "platform/host_files.h"

namespace {

constexpr u64 kSecondsPerDay = 86400;
// 1600-03-01 lies 306 days (March to December of 1600) before 1601-01-01,
// the start of file time.
constexpr u64 kMarch1600ToJanuary1601 = 306;
// Days in 400 Gregorian years: 400 * 365 + 97 leap days.
constexpr u64 kDaysPer400Years = 146097;

const u32 kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

u32 daysInMonth(u32 year, u32 month) {
  static const u8 kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kLengths[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
}

// The calendar arithmetic counts years from March: then the leap day is the
// last day of a year, and the months March..January repeat the lengths
// 31 30 31 30 31 in two runs of five, which (153 * m + 2) / 5 reproduces as
// the day a month starts on (m = 0 for March). Counting from 1600-03-01
// puts the start of a 400-year cycle at day 0.

// Days since 1601-01-01 of a valid date from 1601 on.
u64 daysSince1601(u32 year, u32 month, u32 day) {
  u64 yearOfEra = year - (month <= 2 ? 1 : 0) - 1600;
  u64 cycles = yearOfEra / 400;
  u64 yearOfCycle = yearOfEra % 400;
  u64 monthFromMarch = month > 2 ? month - 3 : month + 9;
  u64 dayOfYear = (153 * monthFromMarch + 2) / 5 + day - 1;
  u64 dayOfCycle = yearOfCycle * 365 + yearOfCycle / 4 - yearOfCycle / 100 + dayOfYear;
  return cycles * kDaysPer400Years + dayOfCycle - kMarch1600ToJanuary1601;
}

void dateOfDay(u64 daysSince1601, u32& year, u32& month, u32& day) {
  u64 z = daysSince1601 + kMarch1600ToJanuary1601;
  u64 cycles = z / kDaysPer400Years;
  u64 dayOfCycle = z % kDaysPer400Years;
  // Removing the leap days before dayOfCycle (one per 1460 days, minus one
  // per century of 36524 days, plus the 400th-year one) leaves a count of
  // plain 365-day years.
  u64 yearOfCycle =
      (dayOfCycle - dayOfCycle / 1460 + dayOfCycle / 36524 - dayOfCycle / 146096) / 365;
  u64 dayOfYear = dayOfCycle - (365 * yearOfCycle + yearOfCycle / 4 - yearOfCycle / 100);
  u64 monthFromMarch = (5 * dayOfYear + 2) / 153;
  day = static_cast<u32>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  month = static_cast<u32>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  year = static_cast<u32>(1600 + cycles * 400 + yearOfCycle + (month <= 2 ? 1 : 0));
}

// The range the system's own conversion accepts.
bool isValidStamp(const TimeStamp& s) {
  return s.year >= 1601 && s.year <= 30827 && s.month >= 1 && s.month <= 12 && s.day >= 1 &&
         s.day <= daysInMonth(s.year, s.month) && s.hour < 24 && s.minute < 60 && s.second < 60;
}

// The order of two stamps: unset and invalid ones come first.
u64 valueOf(const TimeStamp& s) {
  u64 value;
  return stampToFileTime(s, value) ? value : 0;
}

}  // namespace

bool isLeapYear(u32 year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

bool fileTimeToStamp(u64 fileTime, TimeStamp& stamp) {
  u64 local;
  if (!host::utcToLocal(fileTime, local)) {
    stamp.clear();
    return false;
  }
  u64 seconds = local / kFileTimeUnitsPerSecond;
  u64 days = seconds / kSecondsPerDay;
  u32 secondOfDay = static_cast<u32>(seconds % kSecondsPerDay);
  dateOfDay(days, stamp.year, stamp.month, stamp.day);
  stamp.hour = secondOfDay / 3600;
  stamp.minute = secondOfDay / 60 % 60;
  stamp.second = secondOfDay % 60;
  stamp.subSecond = static_cast<u32>(local % kFileTimeUnitsPerSecond);
  // 1601-01-01 was a Monday.
  stamp.weekday = static_cast<u32>((days + 1) % 7);
  stamp.dayOfYear = stamp.day - 1 + kDaysBeforeMonth[stamp.month - 1] +
                    (stamp.month > 2 && isLeapYear(stamp.year) ? 1 : 0);
  return true;
}

bool stampToFileTime(const TimeStamp& stamp, u64& fileTime) {
  fileTime = 0;
  if (!isValidStamp(stamp)) return false;
  u64 seconds = daysSince1601(stamp.year, stamp.month, stamp.day) * kSecondsPerDay +
                stamp.hour * 3600u + stamp.minute * 60u + stamp.second;
  // The fraction is added as it stands; one from an archive header may
  // exceed a second and then simply carries into the next one.
  u64 local = seconds * kFileTimeUnitsPerSecond + stamp.subSecond;
  if (host::localToUtc(local, fileTime)) return true;
  fileTime = 0;
  return false;
}

u32 stampToDos(const TimeStamp& s) {
  return (s.second / 2) | (s.minute << 5) | (s.hour << 11) | (s.day << 16) | (s.month << 21) |
         ((s.year - 1980) << 25);
}

void dosToStamp(u32 v, TimeStamp& s) {
  s.second = (v & 0x1F) * 2;
  s.minute = (v >> 5) & 0x3F;
  s.hour = (v >> 11) & 0x1F;
  s.day = (v >> 16) & 0x1F;
  s.month = (v >> 21) & 0x0F;
  s.year = (v >> 25) + 1980;
  s.subSecond = 0;
}

bool stampsEqual(const TimeStamp& a, const TimeStamp& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.subSecond == b.subSecond;
}

bool stampNewer(const TimeStamp& a, const TimeStamp& b) { return valueOf(a) > valueOf(b); }

bool stampNotOlder(const TimeStamp& a, const TimeStamp& b) {
  return stampNewer(a, b) || stampsEqual(a, b);
}
