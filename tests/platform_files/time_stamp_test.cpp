// Time stamps: the calendar, the DOS date-time and the comparisons.
#include <gtest/gtest.h>

#include <time.h>

#include "platform/host_files.h"
#include "platform/time_stamp.h"
#include "stamp_helper.h"

namespace {

TEST(TimeStampTest, LeapYears) {
  const struct {
    u32 year;
    bool leap;
  } cases[] = {{1600, true}, {1700, false}, {1900, false}, {2000, true},
               {2023, false}, {2024, true}, {2100, false}, {2400, true}};
  for (const auto& c : cases) EXPECT_EQ(isLeapYear(c.year), c.leap) << c.year;
}

// Local times through a file time and back, with the weekday and the day of
// the year that only the way back fills in. The dates are ones whose
// weekdays are known, around leap days and century years. Noon keeps them
// clear of daylight-saving switches.
TEST(TimeStampTest, FileTimeRoundTripWithWeekdayAndDayOfYear) {
  const struct {
    TimeStamp local;
    u32 weekday;  // 0 = Sunday
    u32 dayOfYear;
  } cases[] = {
      {stamp(1601, 1, 1, 12, 0, 0), 1, 0},
      {stamp(1900, 3, 1, 12, 0, 0, 1), 4, 59},
      {stamp(2000, 2, 29, 12, 0, 0, 5000000), 2, 59},
      {stamp(2000, 12, 31, 12, 59, 59, 9999999), 0, 365},
      {stamp(2024, 3, 1, 12, 34, 56, 1234567), 5, 60},
      {stamp(2100, 3, 1, 12, 0, 1), 1, 59},
  };
  for (const auto& c : cases) {
    u64 fileTime = 0;
    ASSERT_TRUE(stampToFileTime(c.local, fileTime)) << c.local.year;
    TimeStamp back;
    ASSERT_TRUE(fileTimeToStamp(fileTime, back));
    EXPECT_TRUE(stampsEqual(back, c.local)) << c.local.year << "-" << c.local.month << "-" << c.local.day
                                            << " came back as " << back.year << "-" << back.month << "-"
                                            << back.day << " " << back.hour << ":" << back.minute << ":"
                                            << back.second << "." << back.subSecond;
    EXPECT_EQ(back.weekday, c.weekday) << c.local.year;
    EXPECT_EQ(back.dayOfYear, c.dayOfYear) << c.local.year;
  }
}

// One absolute point, checked against the C library's calendar: the stamp
// of a UTC file time shows the system's local time of that moment.
TEST(TimeStampTest, FileTimeToStampMatchesTheCalendar) {
  // 2001-09-09 01:46:40 UTC is POSIX time 1e9; file time counts 100-ns units
  // from 1601, 11644473600 seconds earlier.
  const u64 fileTime = (1000000000ULL + 11644473600ULL) * 10000000ULL + 7654321;
  u64 local = 0;
  ASSERT_TRUE(host::utcToLocal(fileTime, local));
  time_t localSeconds = static_cast<time_t>(local / 10000000ULL - 11644473600ULL);
  struct tm expected = *gmtime(&localSeconds);

  TimeStamp s;
  ASSERT_TRUE(fileTimeToStamp(fileTime, s));
  EXPECT_EQ(s.year, static_cast<u32>(expected.tm_year + 1900));
  EXPECT_EQ(s.month, static_cast<u32>(expected.tm_mon + 1));
  EXPECT_EQ(s.day, static_cast<u32>(expected.tm_mday));
  EXPECT_EQ(s.hour, static_cast<u32>(expected.tm_hour));
  EXPECT_EQ(s.minute, static_cast<u32>(expected.tm_min));
  EXPECT_EQ(s.second, static_cast<u32>(expected.tm_sec));
  EXPECT_EQ(s.weekday, static_cast<u32>(expected.tm_wday));
  EXPECT_EQ(s.dayOfYear, static_cast<u32>(expected.tm_yday));
  EXPECT_EQ(s.subSecond, 7654321u);
}

TEST(TimeStampTest, StampsThatNameNoTimeDoNotConvert) {
  const TimeStamp cases[] = {
      TimeStamp(),                      // unset
      stamp(2023, 2, 29, 12, 0, 0),     // not a leap year
      stamp(2024, 2, 30, 12, 0, 0),
      stamp(2024, 13, 1, 12, 0, 0),
      stamp(2024, 0, 1, 12, 0, 0),
      stamp(2024, 4, 31, 12, 0, 0),
      stamp(2024, 1, 0, 12, 0, 0),
      stamp(2024, 1, 1, 24, 0, 0),
      stamp(2024, 1, 1, 12, 60, 0),
      stamp(2024, 1, 1, 12, 0, 60),
      stamp(1600, 12, 31, 12, 0, 0),    // before file time begins
      stamp(1980, 0, 0, 0, 0, 0),       // what a DOS time of 0 gives
  };
  for (const TimeStamp& s : cases) {
    u64 fileTime = 12345;
    EXPECT_FALSE(stampToFileTime(s, fileTime)) << s.year << "-" << s.month << "-" << s.day;
    EXPECT_EQ(fileTime, 0u);
  }
}

TEST(TimeStampTest, DosTime) {
  TimeStamp s;
  s.weekday = 6;
  s.dayOfYear = 123;
  s.subSecond = 99;
  dosToStamp(0, s);
  EXPECT_EQ(s.year, 1980u);
  EXPECT_EQ(s.month + s.day + s.hour + s.minute + s.second + s.subSecond, 0u);
  EXPECT_EQ(s.weekday, 6u) << "left as it was";
  EXPECT_EQ(s.dayOfYear, 123u);
  EXPECT_EQ(stampToDos(s), 0u);

  // Seconds travel in two-second steps: an odd second loses its last one.
  const TimeStamp odd = stamp(2107, 12, 31, 23, 59, 59, 5000);
  TimeStamp back;
  dosToStamp(stampToDos(odd), back);
  EXPECT_TRUE(stampsEqual(back, stamp(2107, 12, 31, 23, 59, 58)));
  // Every field lands in its own bits.
  EXPECT_EQ(stampToDos(stamp(1981, 2, 3, 4, 5, 6)),
            (1u << 25) | (2u << 21) | (3u << 16) | (4u << 11) | (5u << 5) | 3u);
}

TEST(TimeStampTest, Comparisons) {
  TimeStamp cleared1, cleared2;
  cleared2.weekday = 3;  // not compared
  EXPECT_TRUE(stampsEqual(cleared1, cleared2));
  EXPECT_FALSE(stampNewer(cleared1, cleared2));
  EXPECT_TRUE(stampNotOlder(cleared1, cleared2));

  const TimeStamp early = stamp(2010, 5, 5, 10, 0, 0, 1);
  const TimeStamp later = stamp(2010, 5, 5, 10, 0, 0, 2);
  EXPECT_TRUE(stampNewer(early, cleared1)) << "a set stamp beats an unset one";
  EXPECT_FALSE(stampNewer(cleared1, early));
  EXPECT_TRUE(stampNewer(later, early)) << "the fraction counts";
  EXPECT_FALSE(stampNewer(early, later));
  EXPECT_TRUE(stampNotOlder(later, early));
  EXPECT_FALSE(stampNotOlder(early, later));
  EXPECT_TRUE(stampNotOlder(early, early));
  EXPECT_TRUE(stampNewer(stamp(2011, 1, 1, 0, 0, 0), stamp(2010, 12, 31, 23, 59, 59, 9999999)));

  TimeStamp cleared = later;
  cleared.clear();
  EXPECT_FALSE(cleared.isSet());
  EXPECT_TRUE(stampsEqual(cleared, cleared1));
}

}  // namespace
