// The result log read back: small logs with gaps, damage, clocks that come
// and go or change names, and the figures each must give, whatever the
// pieces the bytes arrive in.
#include "history/history.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "history/log_reader.h"
#include "history/run.h"

namespace {

using namespace tvn::history;

// A start or closing line has the same five separators as a row, with the MAC, address and name
// fields left empty.
std::string Start(const std::string& date) { return date + ";SYNC_START;;;;\n"; }
std::string Done(const std::string& date) { return date + ";SYNC_DONE;;;;\n"; }
std::string RowLine(const std::string& date, const std::string& word,
                    const std::string& mac, const std::string& name) {
  // The address is the same for each row because Describe leaves it out. The name goes in
  // unescaped, so a test can put a ';' inside it, as the renamed clock in the cases below does.
  return date + ";" + word + ";" + mac + ";10.0.0.7;" + name + ";\n";
}
// A whole run: its start line, "WORD MAC NAME" rows, its closing line.
struct R {
  std::string word, mac, name;
};
std::string WholeRun(const std::string& date, const std::vector<R>& rows) {
  // The start line, rows and closing line carry one and the same date, so the reader has no change
  // of time inside the run that could split it.
  std::string text = Start(date);
  for (const R& row : rows) text += RowLine(date, row.word, row.mac, row.name);
  return text + Done(date);
}

// The same clocks appear as numbers in the tests that build runs by hand: 00000000000A here is 0xA
// there.
const std::string kA = "00000000000A", kB = "00000000000B", kC = "00000000000C";
// kNight9 and kMorning9 share a calendar date, 02:00 and 08:30, so that two runs can fall into one
// night. The gap between kNight3 and kNight9 stands for nights without a run.
const std::string kNight1 = "01.03.2026 02:00:00", kNight2 = "02.03.2026 02:00:00",
                  kNight3 = "03.03.2026 02:00:00", kNight9 = "09.03.2026 02:00:00",
                  kMorning9 = "09.03.2026 08:30:00";

// Everything the history tells of a clock, in one line for comparison.
std::string Describe(const ClockHistory& clock) {
  std::string text = MacHex(clock.mac) + " \"" + clock.name + "\" " +
                     std::string(ResultWord(clock.last_result)) + "@" +
                     FormatStamp(clock.last_run) + " ok@" +
                     (clock.last_success ? FormatStamp(*clock.last_success) : "never");
  // The streak part appears only while the clock is failing. An expected line without "failing"
  // therefore also asserts that failed_runs is 0, as for a clock whose latest tried run was OK.
  if (clock.failed_runs > 0) {
    text += " failing " + std::to_string(clock.failed_runs) + " runs/" +
            std::to_string(clock.failed_nights) + " nights since " +
            FormatStamp(clock.failing_since);
  }
  return text + " recent " + std::to_string(clock.recent_failures) + "/" +
         std::to_string(clock.recent_runs);
}

// Results come in the order of the enum, not of the log, and those with a zero count are left out.
// The counts are of rows: a run with A as NO_ANSWER and OK and B as BAD_PASSWORD and NO_ANSWER
// gives "OK=1 NO_ANSWER=2 BAD_PASSWORD=1", four rows for two clocks.
std::string Describe(const RunSummary& run) {
  std::string text = FormatStamp(run.time);
  for (int i = 0; i < kResultCount; ++i) {
    if (run.counts[static_cast<std::size_t>(i)] > 0) {
      text += " " + std::string(ResultWord(static_cast<Result>(i))) + "=" +
              std::to_string(run.counts[static_cast<std::size_t>(i)]);
    }
  }
  // A run with both its start and closing line gets neither mark, so a plain expected line also
  // asserts that both were found.
  if (!run.started) text += " no-start";
  if (!run.closed) text += " no-done";
  return text;
}

struct Outcome {
  std::vector<std::string> clocks;  // sorted by MAC
  std::vector<std::string> runs;
  uint64_t rows = 0;
  uint64_t damaged = 0;
};

// Takes a log through the reader into a fresh history and turns the result into text, so that a
// failed comparison prints readable figures. The piece size must be at least 1, or the loop would
// never advance. An empty log skips the loop but still goes through Finish.
Outcome ReadInPieces(const std::string& log, std::size_t piece) {
  History history;
  LogReader reader([&](const Run& run) { history.Add(run); });
  for (std::size_t at = 0; at < log.size(); at += piece) {
    // substr cuts the last piece off at the end of the log, so the size need not divide the log
    // evenly.
    reader.Feed(std::string_view(log).substr(at, piece));
  }
  // Finish has to come before anything is looked at: a run still open at the end of the log, such
  // as a lone start line for kNight3, reaches the history only now, as "no-done".
  reader.Finish();
  Outcome outcome;
  // Pointers into the history are enough here, since it lives until the function returns and the
  // outcome takes finished strings. Sorting by MAC frees the expected lists from the order in
  // which clocks() happens to walk.
  std::vector<const ClockHistory*> clocks;
  for (const auto& [mac, clock] : history.clocks()) clocks.push_back(&clock);
  std::sort(clocks.begin(), clocks.end(),
            [](auto* a, auto* b) { return a->mac < b->mac; });
  for (const ClockHistory* clock : clocks) outcome.clocks.push_back(Describe(*clock));
  for (const RunSummary& run : history.runs()) outcome.runs.push_back(Describe(run));
  outcome.rows = reader.counts().rows;
  outcome.damaged = reader.counts().damaged_lines;
  // The reader's own count of runs must match what the history was given, which shows that each
  // counted run went through the callback once. A mismatch is reported under the caller's trace
  // and does not stop the test.
  EXPECT_EQ(reader.counts().runs, history.runs_added());
  return outcome;
}

struct LogCase {
  const char* what;
  std::string log;
  // One line for each clock, written as Describe does and sorted by MAC; a clock missing from the
  // list fails the case just as a wrong figure does.
  std::vector<std::string> clocks;
  // One line for each run, in the order the history keeps them, which here is the order of the
  // log.
  std::vector<std::string> runs;
  uint64_t damaged;
};

// Each case is a log with its exact figures. Take the second: UNDEF on the 1st, OK on the 3rd,
// NO_ANSWER on the 9th and 20th. The OK ends the first failure, so the streak is 2 runs since the
// 9th, while the recent figure still counts the failure before it: 3 of 4. In the IGNORE case the
// last result is IGNORE on the 9th, yet the streak stays at the 2 failures around it and recent at
// 2/2.
TEST(History, SmallLogsGiveTheirFigures) {
  // The damaged log adds up to 12: two cut rows with something glued on, six lines with one bad
  // field each, a blank line, the overlong line of '#', the closing line without its run, and the
  // last row without LF. The glued-on start line and row are still used, although the line they
  // sit in counts as damaged. Clock B shows "ok@never" because its cut OK row is dropped.
  const LogCase cases[] = {
      {"a clock failing the last two of three nights, one always fine",
       WholeRun(kNight1, {{"OK", kA, "Hall"}, {"OK", kB, "Gate"}}) +
           WholeRun(kNight2, {{"NO_ANSWER", kA, "Hall"}, {"OK", kB, "Gate"}}) +
           WholeRun(kNight3, {{"BAD_PASSWORD", kA, "Hall"}, {"OK", kB, "Gate"}}),
       {"00000000000A \"Hall\" BAD_PASSWORD@03.03.2026 02:00:00 ok@01.03.2026 02:00:00 "
        "failing 2 runs/2 nights since 02.03.2026 02:00:00 recent 2/3",
        "00000000000B \"Gate\" OK@03.03.2026 02:00:00 ok@03.03.2026 02:00:00 recent 0/3"},
       {"01.03.2026 02:00:00 OK=2", "02.03.2026 02:00:00 OK=1 NO_ANSWER=1",
        "03.03.2026 02:00:00 OK=1 BAD_PASSWORD=1"},
       0},
      {"nights without a run do not break a streak; a success does",
       WholeRun(kNight1, {{"UNDEF", kA, "Hall"}}) + WholeRun(kNight3, {{"OK", kA, "Hall"}}) +
           WholeRun(kNight9, {{"NO_ANSWER", kA, "Hall"}}) +
           WholeRun("20.03.2026 02:00:00", {{"NO_ANSWER", kA, "Hall"}}),
       {"00000000000A \"Hall\" NO_ANSWER@20.03.2026 02:00:00 ok@03.03.2026 02:00:00 "
        "failing 2 runs/2 nights since 09.03.2026 02:00:00 recent 3/4"},
       {"01.03.2026 02:00:00 UNDEF=1", "03.03.2026 02:00:00 OK=1",
        "09.03.2026 02:00:00 NO_ANSWER=1", "20.03.2026 02:00:00 NO_ANSWER=1"},
       0},
      {"IGNORE neither extends nor breaks a streak, nor counts as recent",
       WholeRun(kNight1, {{"NO_ANSWER", kA, "Hall"}}) +
           WholeRun(kNight2, {{"IGNORE", kA, "Hall"}}) +
           WholeRun(kNight3, {{"NO_ANSWER", kA, "Hall"}}) +
           WholeRun(kNight9, {{"IGNORE", kA, "Hall"}}),
       {"00000000000A \"Hall\" IGNORE@09.03.2026 02:00:00 ok@never "
        "failing 2 runs/2 nights since 01.03.2026 02:00:00 recent 2/2"},
       {"01.03.2026 02:00:00 NO_ANSWER=1", "02.03.2026 02:00:00 IGNORE=1",
        "03.03.2026 02:00:00 NO_ANSWER=1", "09.03.2026 02:00:00 IGNORE=1"},
       0},
      {"two failed runs in one night: two runs, one night",
       WholeRun(kNight1, {{"OK", kA, "Hall"}}) + WholeRun(kNight9, {{"NO_ANSWER", kA, "Hall"}}) +
           WholeRun(kMorning9, {{"NO_ANSWER", kA, "Hall"}}),
       {"00000000000A \"Hall\" NO_ANSWER@09.03.2026 08:30:00 ok@01.03.2026 02:00:00 "
        "failing 2 runs/1 nights since 09.03.2026 02:00:00 recent 2/3"},
       {"01.03.2026 02:00:00 OK=1", "09.03.2026 02:00:00 NO_ANSWER=1",
        "09.03.2026 08:30:00 NO_ANSWER=1"},
       0},
      {"a clock listed twice in one run counts once, set if either row is OK",
       WholeRun(kNight1, {{"NO_ANSWER", kA, "Hall"}, {"OK", kA, "Hall 2"},
                          {"BAD_PASSWORD", kB, "Gate"}, {"NO_ANSWER", kB, "Gate"}}),
       {"00000000000A \"Hall 2\" OK@01.03.2026 02:00:00 ok@01.03.2026 02:00:00 recent 0/1",
        "00000000000B \"Gate\" NO_ANSWER@01.03.2026 02:00:00 ok@never "
        "failing 1 runs/1 nights since 01.03.2026 02:00:00 recent 1/1"},
       {"01.03.2026 02:00:00 OK=1 NO_ANSWER=2 BAD_PASSWORD=1"},
       0},
      {"clocks added and removed keep their last figures; a renamed clock its new name",
       WholeRun(kNight1, {{"OK", kA, "Hall"}, {"NO_ANSWER", kB, "Old"}}) +
           WholeRun(kNight2, {{"OK", kA, "\xD5\xEE\xEB\xEB;1"}, {"NO_ANSWER", kB, "Old"}}) +
           WholeRun(kNight3, {{"OK", kA, "\xD5\xEE\xEB\xEB;1"}, {"NO_ANSWER", kC, "New"}}),
       {"00000000000A \"\xD5\xEE\xEB\xEB;1\" OK@03.03.2026 02:00:00 ok@03.03.2026 02:00:00 "
        "recent 0/3",
        "00000000000B \"Old\" NO_ANSWER@02.03.2026 02:00:00 ok@never "
        "failing 2 runs/2 nights since 01.03.2026 02:00:00 recent 2/2",
        "00000000000C \"New\" NO_ANSWER@03.03.2026 02:00:00 ok@never "
        "failing 1 runs/1 nights since 03.03.2026 02:00:00 recent 1/1"},
       {"01.03.2026 02:00:00 OK=1 NO_ANSWER=1", "02.03.2026 02:00:00 OK=1 NO_ANSWER=1",
        "03.03.2026 02:00:00 OK=1 NO_ANSWER=1"},
       0},
      {"a run that crashed before its closing line still counts; the next begins anew",
       Start(kNight1) + RowLine(kNight1, "NO_ANSWER", kA, "Hall") + Start(kNight2) +
           RowLine(kNight2, "NO_ANSWER", kA, "Hall") + Done(kNight2) + Start(kNight3),
       {"00000000000A \"Hall\" NO_ANSWER@02.03.2026 02:00:00 ok@never "
        "failing 2 runs/2 nights since 01.03.2026 02:00:00 recent 2/2"},
       {"01.03.2026 02:00:00 NO_ANSWER=1 no-done", "02.03.2026 02:00:00 NO_ANSWER=1",
        "03.03.2026 02:00:00 no-done"},
       0},
      {"the same log named twice by one run: one start line too many",
       Start(kNight1) + Start(kNight1) + RowLine(kNight1, "OK", kA, "Hall") + Done(kNight1),
       {"00000000000A \"Hall\" OK@01.03.2026 02:00:00 ok@01.03.2026 02:00:00 recent 0/1"},
       {"01.03.2026 02:00:00 OK=1"},
       0},
      {"damaged lines are skipped and counted; a line glued to a cut row is still read",
       Start(kNight1) + RowLine(kNight1, "OK", kA, "Hall") +
           "01.03.2026 02:00:00;OK;00000000000B;10.0.0.7;Ga" +   // cut by a full disk,
           Start(kNight2) +                                      // the next run glued on
           RowLine(kNight2, "NO_ANSWER", kA, "Hall") +
           "02.03.2026 02:00:00;NO_ANSWER;00000000000B;10.0.0.7;Ga" +  // cut again,
           RowLine(kNight2, "NO_ANSWER", kB, "Gate") +                 // a row glued on
           "31.02.2026 02:00:00;OK;00000000000A;10.0.0.7;Hall;\n" +    // no such date
           "02.03.2026 02:00:00;MAYBE;00000000000A;10.0.0.7;Hall;\n" + // no such word
           "02.03.2026 02:00:00;OK;00000000000G;10.0.0.7;Hall;\n" +    // no such MAC
           "02.03.2026 02:00:00;OK;00000000000A;10.0.0.256;Hall;\n" +  // no such address
           "02.03.2026 02:00:00;OK;00000000000A;10.0.0.7;Hall\n" +     // no last ';'
           "02.03.2026 02:00:00;OK;00000000000A;10.0.0.7;" + std::string(32, 'x') + ";\n" +
           "\n" + std::string(10000, '#') + "\n" + Done(kNight2) +
           Done(kNight1) +  // a closing line without its run
           Start(kNight3) + "03.03.2026 02:00:00;OK;00000000000A;10.0.0.7;Hall;",  // no LF
       {"00000000000A \"Hall\" NO_ANSWER@02.03.2026 02:00:00 ok@01.03.2026 02:00:00 "
        "failing 1 runs/1 nights since 02.03.2026 02:00:00 recent 1/2",
        "00000000000B \"Gate\" NO_ANSWER@02.03.2026 02:00:00 ok@never "
        "failing 1 runs/1 nights since 02.03.2026 02:00:00 recent 1/1"},
       {"01.03.2026 02:00:00 OK=1 no-done", "02.03.2026 02:00:00 NO_ANSWER=2",
        "03.03.2026 02:00:00 no-done"},
       12},
      {"rows whose run lost its start line make a run of their own",
       WholeRun(kNight1, {{"OK", kA, "Hall"}}) + RowLine(kNight2, "NO_ANSWER", kA, "Hall") +
           RowLine(kNight3, "OK", kA, "Hall") + Done(kNight3),
       {"00000000000A \"Hall\" OK@03.03.2026 02:00:00 ok@03.03.2026 02:00:00 recent 1/3"},
       {"01.03.2026 02:00:00 OK=1", "02.03.2026 02:00:00 NO_ANSWER=1 no-start no-done",
        "03.03.2026 02:00:00 OK=1 no-start"},
       0},
      {"an empty log", "", {}, {}, 0},
  };
  for (const LogCase& c : cases) {
    // One size above the length feeds the log whole and is 1, not 0, for the empty log. Pieces of
    // 1 split each line at each byte, and pieces of 7 cut at places unrelated to line ends. The
    // expected figures are the same for the three, so the reader must carry unfinished lines from
    // one Feed to the next.
    for (const std::size_t piece : {c.log.size() + 1, std::size_t{1}, std::size_t{7}}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      const Outcome outcome = ReadInPieces(c.log, std::max<std::size_t>(piece, 1));
      EXPECT_EQ(outcome.clocks, c.clocks);
      EXPECT_EQ(outcome.runs, c.runs);
      EXPECT_EQ(outcome.damaged, c.damaged);
    }
  }
}

TEST(History, RecentFailuresCoverTheLastThirtyTriedRuns) {
  // A fails runs 1 to 10 and then answers; B fails all 40 runs; C is
  // ignored in every other run.
  History history;
  for (int i = 0; i < 40; ++i) {
    tvn::history::Run run;
    // Stamps count seconds, so 86400 moves each run to the next day. That is why the expected
    // nights equal the expected runs below.
    run.time = *ParseStamp("01.01.2026 02:00:00") + i * 86400;
    run.rows.push_back({i < 10 ? Result::kNoAnswer : Result::kOk, 0xA, {}, "A"});
    run.rows.push_back({Result::kUndef, 0xB, {}, "B"});
    // Odd values of i are ignored, which leaves C with 20 tried runs out of 40.
    run.rows.push_back({i % 2 ? Result::kIgnore : Result::kBadPassword, 0xC, {}, "C"});
    history.Add(run);
  }
  struct Expected {
    Mac mac;
    int recent_failures, recent_runs, failed_runs, failed_nights;
  };
  // A's failures are runs 0 to 9 by index and the window holds 10 to 39, hence 0 of 30. B shows
  // that the window stops at 30 while the streak goes on to 40. C's ignored runs take no place in
  // the window, so it holds the 20 tried ones and is not yet full.
  for (const Expected& e : {Expected{0xA, 0, 30, 0, 0}, Expected{0xB, 30, 30, 40, 40},
                            Expected{0xC, 20, 20, 20, 20}}) {
    SCOPED_TRACE(MacHex(e.mac));
    const ClockHistory* clock = history.Find(e.mac);
    // ASSERT leaves the test here, as the lines below would follow a null pointer.
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->recent_failures, e.recent_failures);
    EXPECT_EQ(clock->recent_runs, e.recent_runs);
    EXPECT_EQ(clock->failed_runs, e.failed_runs);
    EXPECT_EQ(clock->failed_nights, e.failed_nights);
  }
  // Asking for a clock that no run listed gives null and not an empty entry.
  EXPECT_EQ(history.Find(0xD), nullptr);
}

// With room for 3 runs and times 0 to 4, the runs at 0 and 1 drop out and the oldest kept is 2.
// runs_added still says 5, as it counts what was added and not what is kept. Runs without rows
// take a place like others.
TEST(History, KeepsOnlyTheLastRunsItIsToldTo) {
  History history(3);
  for (int i = 0; i < 5; ++i) {
    tvn::history::Run run;
    run.time = i;
    history.Add(run);
  }
  ASSERT_EQ(history.runs().size(), 3u);
  EXPECT_EQ(history.runs().front().time, 2);
  EXPECT_EQ(history.runs_added(), 5u);
}

TEST(RunTimes, StampsReadOnlyTheFormTheProgramWrites) {
  struct Case {
    const char* text;
    const char* back;  // FormatStamp of what was read; null: refused
  };
  // The first four must come back exactly as they went in. The others fail by one thing each: 2026
  // is no leap year, April has 30 days, and the day, month, hour and minute go out of range in
  // turn. "1.03.2026 02:00:00 " has a trailing blank to reach the full 19 characters, so a check
  // of the length alone would let it through.
  const Case cases[] = {
      {"05.03.2014 07:08:09", "05.03.2014 07:08:09"},
      {"29.02.2024 23:59:59", "29.02.2024 23:59:59"},
      {"01.01.1970 00:00:00", "01.01.1970 00:00:00"},
      {"31.12.1969 12:00:00", "31.12.1969 12:00:00"},
      {"29.02.2026 02:00:00", nullptr},
      {"31.04.2026 02:00:00", nullptr},
      {"00.03.2026 02:00:00", nullptr},
      {"01.13.2026 02:00:00", nullptr},
      {"01.03.2026 24:00:00", nullptr},
      {"01.03.2026 02:60:00", nullptr},
      {"1.03.2026 02:00:00 ", nullptr},
      {"01-03-2026 02:00:00", nullptr},
      {"01.03.2026 02:00:0", nullptr},
      {"01.03.2026T02:00:00", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<Stamp> stamp = ParseStamp(c.text);
    if (c.back == nullptr) {
      EXPECT_FALSE(stamp) << c.text;
    } else {
      // ASSERT, because reading the value of an empty optional is undefined.
      ASSERT_TRUE(stamp) << c.text;
      EXPECT_EQ(FormatStamp(*stamp), c.back);
    }
  }
  // One second apart but on either side of midnight, so the day numbers must differ by exactly
  // one.
  EXPECT_EQ(DayOf(*ParseStamp("02.03.2026 23:59:59")) + 1,
            DayOf(*ParseStamp("03.03.2026 00:00:00")));
  // A moment before 1970 must keep its own date. On a count from 1970 it is negative, and a
  // division that rounds toward zero would give 01.01.1970.
  EXPECT_EQ(FormatDate(*ParseStamp("31.12.1969 12:00:00")), "31.12.1969");
}

TEST(RunWords, CombineFavoursASetClockThenTheLatestFailure) {
  using enum Result;
  struct Case {
    Result earlier, later, combined;
  };
  // OK wins from either side, IGNORE gives way to any other result, and between two failures the
  // later one stands. The order of the arguments matters, since they are the earlier and the later
  // row of one clock in a run.
  const Case cases[] = {
      {kNoAnswer, kOk, kOk},           {kOk, kBadPassword, kOk},
      {kNoAnswer, kBadPassword, kBadPassword}, {kUndef, kIgnore, kUndef},
      {kIgnore, kNoAnswer, kNoAnswer}, {kIgnore, kIgnore, kIgnore},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Combine(c.earlier, c.later), c.combined)
        << ResultWord(c.earlier) << " then " << ResultWord(c.later);
  }
  // Going from result to word and back proves that each result has a word of its own; a new result
  // without one would fail here.
  for (int i = 0; i < kResultCount; ++i) {
    const Result result = static_cast<Result>(i);
    EXPECT_EQ(ResultFromWord(ResultWord(result)), result);
  }
  // The words are case-sensitive.
  EXPECT_FALSE(ResultFromWord("ok"));
  const uint8_t bytes[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0xAA};
  // The first byte is the most significant, and the text keeps leading zeros and capital letters,
  // the same form as kA.
  EXPECT_EQ(MacHex(MacFromBytes(bytes)), "0011223344AA");
}

class LoadHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder.
    // Tests within one process share the name, so TearDown has to empty it between them.
    folder_ = std::filesystem::temp_directory_path() /
              ("history_test." + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (folder_ / name).string();
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the path is returned. Binary mode keeps LF and the bytes above 0x7F as given.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::filesystem::path folder_;
};

// The log already holds tonight's start line and row when it is read. The stamp passed to
// LoadHistory names the run to hold back, so that adding the same run by hand afterwards does not
// count it twice.
TEST_F(LoadHistoryTest, LeavesOutTonightsRunSoItsRowsCanBeAddedOnce) {
  const std::string path =
      Write("log.csv", WholeRun(kNight1, {{"NO_ANSWER", kA, "Hall"}}) + Start(kNight2) +
                           RowLine(kNight2, "NO_ANSWER", kA, "Hall"));
  History history;
  LogCounts counts;
  std::string failure;
  ASSERT_TRUE(LoadHistory(tvn::files::NativeFileSystem(), path, ParseStamp(kNight2),
                          history, counts, failure))
      << failure;
  // The counts cover the rows of the run held back as well: 2 rows read, though one run reached
  // the history.
  EXPECT_EQ(counts.rows, 2u);
  tvn::history::Run tonight;
  tonight.time = *ParseStamp(kNight2);
  tonight.rows.push_back({Result::kNoAnswer, 0xA, {}, "Hall"});
  history.Add(tonight);
  const ClockHistory* clock = history.Find(0xA);
  ASSERT_NE(clock, nullptr);
  // One failure from the log and one added by hand. Had tonight's run also come in from the log,
  // this would be 3.
  EXPECT_EQ(clock->failed_runs, 2);
  EXPECT_EQ(history.runs_added(), 2u);
}

TEST_F(LoadHistoryTest, AMissingLogIsEmptyAndAnUnreadableOneFails) {
  History history;
  LogCounts counts;
  std::string failure;
  // With nullopt no run is held back. A log that does not exist yet is a success with nothing in
  // it.
  EXPECT_TRUE(LoadHistory(tvn::files::NativeFileSystem(), (folder_ / "none").string(),
                          std::nullopt, history, counts, failure));
  EXPECT_TRUE(history.clocks().empty());
  // The folder itself is given as the log: it exists but cannot be read as a file, even by root,
  // whom permission bits would not stop. The failure text must name the path.
  EXPECT_FALSE(LoadHistory(tvn::files::NativeFileSystem(), folder_.string(), std::nullopt,
                           history, counts, failure));
  EXPECT_NE(failure.find(folder_.string()), std::string::npos) << failure;
}

}  // namespace
