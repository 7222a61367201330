// run.h - one synchronisation run as the result log tells it: its start
// time, and per clock the result word, MAC, address and name.  Value types
// and pure functions, any thread.
#ifndef TVN_HISTORY_RUN_H
#define TVN_HISTORY_RUN_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvn::history {

// The log's result words, in the order of the counts of RunSummary.
enum class Result : uint8_t { kOk, kIgnore, kNoAnswer, kBadPassword, kUndef };
inline constexpr int kResultCount = 5;

// "OK", "IGNORE", "NO_ANSWER", "BAD_PASSWORD", "UNDEF".
std::string_view ResultWord(Result result);
std::optional<Result> ResultFromWord(std::string_view word);
// NO_ANSWER, BAD_PASSWORD and UNDEF are failures; OK is a success; IGNORE
// (a clock the run was told to leave alone) is neither.
bool IsFailure(Result result);
// One result for a clock that has several rows in one run, or several runs
// in one night: it was set if any of them is OK; else the latest failure
// stands; IGNORE only when every one was IGNORE.
Result Combine(Result earlier, Result later);

// A run's start time, seconds since 01.01.1970 00:00:00 of the PC's local
// calendar (no time zone: the log holds local time and nothing else).
using Stamp = int64_t;
// Reads "DD.MM.YYYY HH:MM:SS" with every field in its range.
std::optional<Stamp> ParseStamp(std::string_view text);
std::string FormatStamp(Stamp stamp);  // "DD.MM.YYYY HH:MM:SS"
std::string FormatDate(Stamp stamp);   // "DD.MM.YYYY"
// The calendar date as days since 01.01.1970: the run's night.
int64_t DayOf(Stamp stamp);

// A MAC as a number, byte 0 the most significant of its 48 bits.
using Mac = uint64_t;
Mac MacFromBytes(const uint8_t bytes[6]);
std::string MacHex(Mac mac);  // 12 upper-case hexadecimal digits, as logged

struct Row {
  Result result = Result::kUndef;
  Mac mac = 0;
  std::array<uint8_t, 4> ip = {};
  std::string name;  // windows-1251 bytes as logged (may hold ';')
};

struct Run {
  Stamp time = 0;
  std::vector<Row> rows;  // in the log's order
  bool started = true;    // its start line was read
  bool closed = true;     // its closing line was read (else it crashed)
};

}  // namespace tvn::history

#endif  // TVN_HISTORY_RUN_H
