// run.cpp - result words, run times and MACs as the result log writes them.
#include "history/run.h"

#include <cstdio>

namespace tvn::history {
namespace {

// Converts result words, run times and MACs between their logged text and plain values, with no
// state kept between calls. ParseStamp checks the fixed layout, reads the fields through Digits
// and has DaysFromCivil count the days; FormatStamp and FormatDate go back through DayOf and
// CivilFromDays. This table is indexed by the number of a Result, so its order must follow the
// enum's, or ResultWord and ResultFromWord would both mislabel rows.
constexpr std::string_view kWords[kResultCount] = {
    "OK", "IGNORE", "NO_ANSWER", "BAD_PASSWORD", "UNDEF"};

// Days since 01.01.1970 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end, where it shifts no other month.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // March is month 0 here: 1 March gives 0, and 1 January (month 10) gives 1532 / 5 = 306, the
  // days from March to December.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

struct Civil {
  int64_t year;
  int month;
  int day;
};

Civil CivilFromDays(int64_t days) {
  days += 719468;
  // Subtracting 146096 first makes the division round down for negative days; plain division would
  // put day -1 into era 0.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t mp = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {year_of_era + era * 400 + (month <= 2), month, day};
}

bool IsLeap(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// The digits text[at .. at+count) as a number; -1 when one is no digit.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    // A sign or a blank fails here too, and -1 falls below every range that ParseStamp tests.
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string_view ResultWord(Result result) {
  return kWords[static_cast<int>(result)];
}

std::optional<Result> ResultFromWord(std::string_view word) {
  for (int i = 0; i < kResultCount; ++i) {
    if (kWords[i] == word) return static_cast<Result>(i);
  }
  return std::nullopt;
}

bool IsFailure(Result result) {
  return result != Result::kOk && result != Result::kIgnore;
}

Result Combine(Result earlier, Result later) {
  if (earlier == Result::kOk || later == Result::kOk) return Result::kOk;
  // Reached only when neither is OK, so a later IGNORE cannot hide an earlier failure.
  if (later == Result::kIgnore) return earlier;
  return later;
}

std::optional<Stamp> ParseStamp(std::string_view text) {
  // DD.MM.YYYY HH:MM:SS
  if (text.size() != 19 || text[2] != '.' || text[5] != '.' ||
      text[10] != ' ' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const int day = Digits(text, 0, 2);
  const int month = Digits(text, 3, 2);
  const int year = Digits(text, 6, 4);
  const int hour = Digits(text, 11, 2);
  const int minute = Digits(text, 14, 2);
  const int second = Digits(text, 17, 2);
  // The month's range is tested before DaysInMonth uses it as an index, so that call must stay
  // last.
  if (day < 1 || month < 1 || month > 12 || year < 0 || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      day > DaysInMonth(year, month)) {
    return std::nullopt;
  }
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

int64_t DayOf(Stamp stamp) {
  // Rounds down before 1970 as well: stamp -1 gives -86400 / 86400 = -1, not day 0.
  return stamp >= 0 ? stamp / 86400 : (stamp - 86399) / 86400;
}

std::string FormatDate(Stamp stamp) {
  const Civil date = CivilFromDays(DayOf(stamp));
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%04lld", date.day, date.month,
                static_cast<long long>(date.year));
  return text;
}

std::string FormatStamp(Stamp stamp) {
  // DayOf rounds down, so this stays within 0..86399: stamp -1 gives 86399, shown as 23:59:59.
  const int64_t seconds = stamp - DayOf(stamp) * 86400;
  char time[16];
  std::snprintf(time, sizeof time, " %02d:%02d:%02d",
                static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60),
                static_cast<int>(seconds % 60));
  return FormatDate(stamp) + time;
}

Mac MacFromBytes(const uint8_t bytes[6]) {
  Mac mac = 0;
  for (int i = 0; i < 6; ++i) mac = mac << 8 | bytes[i];
  return mac;
}

std::string MacHex(Mac mac) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text(12, '0');
  // Fills from the right, lowest four bits first, so small values keep their leading zeros.
  for (int i = 11; i >= 0; --i, mac >>= 4) text[static_cast<std::size_t>(i)] = kHex[mac & 15];
  return text;
}

}  // namespace tvn::history
