// A time stamp from its fields, for the tests.
#pragma once

#include "platform/time_stamp.h"

inline TimeStamp stamp(u32 year, u32 month, u32 day, u32 hour, u32 minute, u32 second, u32 subSecond = 0) {
  TimeStamp s;
  s.year = year;
  s.month = month;
  s.day = day;
  s.hour = hour;
  s.minute = minute;
  s.second = second;
  s.subSecond = subSecond;
  return s;
}
