// wall_clock.cpp - what every platform's clock shares: the UTC offset of a
// local calendar.
#include "local_clock/wall_clock.h"

namespace tvn::local_clock {
namespace {

// Days from 1970-01-01 to the proleptic Gregorian date y-m-d (m 1..12).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year =
      (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 -
                             year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

int UtcOffsetMinutes(const std::tm& local, int64_t seconds) {
  const int64_t local_as_utc =
      DaysFromCivil(int64_t{local.tm_year} + 1900, local.tm_mon + 1,
                    local.tm_mday) *
          86400 +
      local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return static_cast<int>((local_as_utc - seconds) / 60);
}

}  // namespace tvn::local_clock
