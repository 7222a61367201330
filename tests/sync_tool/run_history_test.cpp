// Tests of the result log's history at the end of a run: tonight's rows on
// top of the log's earlier runs give each clock's streak, the report mail's
// "since when" note and the metrics' figures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "history/run.h"
#include "sync_tool/run_history.h"
#include "tests/support/child_process.h"
#include "text/cp1251.h"

namespace tvn::sync {
namespace {

using tvn::testing::TemporaryDirectory;
using tvn::testing::WriteFile;

constexpr char kTonight[] = "17.12.2026 03:15:00";

std::string Utf8(const std::string& cp1251) {
  return text::Cp1251ToUtf8(cp1251);
}

device_row Row(uint8_t last, const char* name, int32_t status) {
  device_row row;
  const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, last};
  std::memcpy(row.mac, mac, 6);
  std::strncpy(row.name, name, sizeof row.name - 1);
  const uint8_t ip[4] = {10, 0, 0, last};
  std::memcpy(row.ip, ip, 4);
  row.status = status;
  return row;
}

// A PC whose zone was 4 hours east of UTC until 10.12.2026 00:00 UTC and
// 3 hours east from then on.
class ZoneClock final : public local_clock::WallClock {
 public:
  static constexpr int64_t kChange = 1'796'860'800;  // 10.12.2026 00:00 UTC
  local_clock::WallReading Now() override { return {0, 0}; }
  int64_t MonotonicNanoseconds() override { return 0; }
  void SleepFor(std::chrono::nanoseconds) override {}
  std::tm LocalCalendar(int64_t seconds) override {
    const time_t at =
        static_cast<time_t>(seconds + (seconds < kChange ? 4 : 3) * 3600);
    std::tm local{};
    gmtime_r(&at, &local);
    return local;
  }
  local_clock::ClockSync Synchronisation() override {
    return local_clock::ClockSync::kUnknown;
  }
};

// The log's run lines for one run: "DD.MM.YYYY HH:MM:SS", then the rows as
// "WORD;last MAC byte;name".
std::string LoggedRun(const std::string& time,
                      const std::vector<std::string>& rows) {
  std::string text = time + ";SYNC_START;;;;\n";
  for (const std::string& row : rows) {
    const std::size_t word_end = row.find(';');
    const std::size_t mac_end = row.find(';', word_end + 1);
    text += time + ";" + row.substr(0, word_end) + ";0011223344" +
            row.substr(word_end + 1, mac_end - word_end - 1) + ";10.0.0.1;" +
            row.substr(mac_end + 1) + ";\n";
  }
  return text + time + ";SYNC_DONE;;;;\n";
}

class RunHistoryOfLog : public ::testing::Test {
 protected:
  std::string Log(const std::string& bytes) {
    WriteFile(dir_.PathOf("result.log"), bytes);
    return dir_.PathOf("result.log");
  }
  TemporaryDirectory dir_{"run_history_test"};
  ZoneClock zone_;
};

TEST_F(RunHistoryOfLog, StreaksNotesAndFiguresCountTonightOnTopOfTheLog) {
  const std::string log = Log(
      LoggedRun("05.12.2026 03:15:00",
                {"OK;01;Hall", "OK;02;Yard", "NO_ANSWER;04;Mid",
                 "OK;05;Twice", "NO_ANSWER;06;Stairs"}) +
      LoggedRun("15.12.2026 03:15:00",
                {"OK;01;Hall", "NO_ANSWER;02;Yard", "OK;04;Mid",
                 "OK;05;Twice", "IGNORE;06;Stairs"}) +
      LoggedRun("16.12.2026 01:00:00", {"BAD_PASSWORD;05;Twice"}) +
      LoggedRun("16.12.2026 03:15:00",
                {"OK;01;Hall", "UNDEF;02;Yard", "OK;04;Mid",
                 "NO_ANSWER;05;Twice"}) +
      // Tonight's start line and a row are in the log already.
      LoggedRun(kTonight, {"NO_ANSWER;02;Yard"}));
  const std::vector<device_row> tonight = {
      Row(1, "Hall", kStatusOk),          Row(2, "Yard", kStatusNoAnswer),
      Row(3, "Gym", kStatusBadPassword),  Row(4, "Mid", kStatusNoAnswer),
      Row(5, "Twice", kStatusContradicted), Row(6, "Stairs", kStatusNoAnswer),
      Row(7, "Left", kStatusIgnore)};
  history::History history;
  ASSERT_EQ("", BuildRunHistory(files::NativeFileSystem(), log, kTonight,
                                tonight, history));

  const int64_t tonight_unix = 1'797'466'500;  // 17.12.2026 00:15 UTC
  const LogTimes times(zone_, kTonight, tonight_unix);
  const std::vector<ClockFigures> figures =
      FiguresOfRows(history, tonight, times);
  ASSERT_EQ(tonight.size(), figures.size());
  const struct {
    const char* name;
    const char* note;  // UTF-8
    int64_t failures;
    std::optional<int64_t> last_success;
  } expected[] = {
      {"Hall", "", 0, tonight_unix},
      {"Yard", "(3 ночей подряд, с 15.12.2026)", 3,
       1'796'426'100},  // 05.12.2026 03:15 at 4 hours east
      {"Gym", "", 1, std::nullopt},
      // Failed before, but a success ended that streak.
      {"Mid", "", 1, 1'797'380'100},  // 16.12.2026 03:15 at 3 hours east
      // Two failed runs in one night: three runs, two nights.
      {"Twice", "(2 ночей подряд, с 16.12.2026)", 3, 1'797'293'700},
      // A run that left it alone neither ended nor extended its streak.
      {"Stairs", "(2 ночей подряд, с 05.12.2026)", 2, std::nullopt},
      {"Left", "", 0, std::nullopt},
  };
  for (std::size_t i = 0; i < tonight.size(); ++i) {
    const auto& e = expected[i];
    EXPECT_EQ(e.note, Utf8(SinceNote(history, tonight[i]))) << e.name;
    EXPECT_EQ(e.failures, figures[i].consecutive_failures) << e.name;
    EXPECT_EQ(e.last_success, figures[i].last_success) << e.name;
    EXPECT_EQ(e.name, figures[i].name);
  }
}

TEST_F(RunHistoryOfLog, WithoutALogOrWithOneThatCannotBeReadTonightStandsAlone) {
  const std::vector<device_row> tonight = {Row(2, "Yard", kStatusNoAnswer),
                                           Row(1, "Hall", kStatusOk)};
  const std::string directory = dir_.PathOf("folder.log");
  ASSERT_EQ(0, mkdir(directory.c_str(), 0700));
  const struct {
    std::string path;
    bool fails;
  } cases[] = {{"", false},
               {dir_.PathOf("missing.log"), false},
               {directory, true}};
  for (const auto& c : cases) {
    history::History history;
    const std::string failure = BuildRunHistory(
        files::NativeFileSystem(), c.path, kTonight, tonight, history);
    EXPECT_EQ(c.fails, !failure.empty()) << c.path << ": " << failure;
    EXPECT_NE(std::string::npos, failure.find(c.fails ? c.path : ""));
    const std::vector<ClockFigures> figures = FiguresOfRows(
        history, tonight, LogTimes(zone_, kTonight, 1'797'466'500));
    EXPECT_EQ(1, figures[0].consecutive_failures) << c.path;
    EXPECT_EQ("", SinceNote(history, tonight[0])) << c.path;
    EXPECT_EQ(1'797'466'500, figures[1].last_success) << c.path;
  }
}

}  // namespace
}  // namespace tvn::sync
