// Tests of the run's metrics: the text format (escaping, families, what a run that could not start
// writes) and the file's replacement.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "sync_tool/run_metrics.h"
#include "sync_tool/status_words.h"
#include "tests/support/child_process.h"
#include "tests/support/pass_through_file_system.h"
#include "text/cp1251.h"

namespace tvn::sync {
namespace {

using tvn::testing::ReadFile;
using tvn::testing::TemporaryDirectory;
using tvn::testing::WriteFile;

// The name is given as windows-1251 bytes while the expected metrics are UTF-8, so comparing the
// two also covers the conversion done by the formatter.
ClockFigures Clock(uint8_t last, const std::string& name_cp1251,
                   int32_t status, int64_t failures,
                   std::optional<int64_t> last_success) {
  ClockFigures clock;
  const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, last};
  std::memcpy(clock.mac, mac, 6);
  clock.name = name_cp1251;
  clock.status = status;
  clock.consecutive_failures = failures;
  clock.last_success = last_success;
  return clock;
}

// EXPECT_TRUE is used because ASSERT_TRUE returns without a value and so does not compile in a
// function that returns a string.
std::string Cp1251(const char* utf8) {
  std::string out;
  EXPECT_TRUE(text::Utf8ToCp1251(utf8, out)) << utf8;
  return out;
}

// Backslash, double quote and line feed are the characters that gain a backslash; tab, carriage
// return and Cyrillic letters pass through unchanged.
TEST(RunMetricsText, EscapesLabelValuesAsTheFormatAsks) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Hall", "Hall"},
      {"a\\b", "a\\\\b"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"two\nlines", "two\\nlines"},
      {"\\n", "\\\\n"},  // a backslash before an n stays two characters
      {"tab\tand\rCR", "tab\tand\rCR"},
      {"Зал №1", "Зал №1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, EscapeLabelValue(c.in)) << c.in;
}

// The whole text is compared, which pins the order of the families, of the result words and of the
// clocks, and also the zero samples for words that no clock got.
TEST(RunMetricsText, ACompleteRunGivesEveryFamilyOnce) {
  RunFigures run;
  run.end = 1'700'000'123;
  run.exit_code = 2;
  run.duration_seconds = 6.5;
  // Without this flag the tvrn_last_run_clocks family is left out, as the failed run in the next
  // test shows.
  run.clocks_tried = true;
  run.clocks.push_back(
      Clock(1, Cp1251("Зал \"А\""), kStatusOk, 0, 1'700'000'100));
  // The name ends in a backslash and a real line feed. It must come out as two backslashes
  // followed by a backslash and an n, or the sample line would break in two.
  run.clocks.push_back(
      Clock(2, "Yard\\\n", kStatusNoAnswer, 3, 1'699'000'000));
  // A clock with no known success still has samples in the result and failure families but no line
  // in the last-success family, where a 0 would read as 1970.
  run.clocks.push_back(Clock(3, "", kStatusIgnore, 0, std::nullopt));
  EXPECT_EQ(
      "# HELP tvrn_last_run_end_timestamp_seconds When the last run of "
      "tvrn_control ended (Unix time).\n"
      "# TYPE tvrn_last_run_end_timestamp_seconds gauge\n"
      "tvrn_last_run_end_timestamp_seconds 1700000123\n"
      "# HELP tvrn_last_run_exit_code Exit code of the last run: 0 complete, "
      "1 could not start, 2 incomplete.\n"
      "# TYPE tvrn_last_run_exit_code gauge\n"
      "tvrn_last_run_exit_code 2\n"
      "# HELP tvrn_last_run_duration_seconds How long the last run took.\n"
      "# TYPE tvrn_last_run_duration_seconds gauge\n"
      "tvrn_last_run_duration_seconds 6.500\n"
      "# HELP tvrn_last_run_clocks Clocks of the last run by result word.\n"
      "# TYPE tvrn_last_run_clocks gauge\n"
      "tvrn_last_run_clocks{result=\"OK\"} 1\n"
      "tvrn_last_run_clocks{result=\"IGNORE\"} 1\n"
      "tvrn_last_run_clocks{result=\"NO_ANSWER\"} 1\n"
      "tvrn_last_run_clocks{result=\"BAD_PASSWORD\"} 0\n"
      "tvrn_last_run_clocks{result=\"UNDEF\"} 0\n"
      "# HELP tvrn_clock_result 1 for each clock, labelled with its result "
      "word of the last run.\n"
      "# TYPE tvrn_clock_result gauge\n"
      "tvrn_clock_result{mac=\"00:11:22:33:44:01\",name=\"Зал \\\"А\\\"\","
      "result=\"OK\"} 1\n"
      "tvrn_clock_result{mac=\"00:11:22:33:44:02\",name=\"Yard\\\\\\n\","
      "result=\"NO_ANSWER\"} 1\n"
      "tvrn_clock_result{mac=\"00:11:22:33:44:03\",name=\"\","
      "result=\"IGNORE\"} 1\n"
      "# HELP tvrn_clock_consecutive_failures Runs in a row, the last one "
      "included, in which the clock failed.\n"
      "# TYPE tvrn_clock_consecutive_failures gauge\n"
      "tvrn_clock_consecutive_failures{mac=\"00:11:22:33:44:01\","
      "name=\"Зал \\\"А\\\"\"} 0\n"
      "tvrn_clock_consecutive_failures{mac=\"00:11:22:33:44:02\","
      "name=\"Yard\\\\\\n\"} 3\n"
      "tvrn_clock_consecutive_failures{mac=\"00:11:22:33:44:03\",name=\"\"} "
      "0\n"
      "# HELP tvrn_clock_last_success_timestamp_seconds Start of the last run "
      "the clock confirmed (Unix time).\n"
      "# TYPE tvrn_clock_last_success_timestamp_seconds gauge\n"
      "tvrn_clock_last_success_timestamp_seconds{mac=\"00:11:22:33:44:01\","
      "name=\"Зал \\\"А\\\"\"} 1700000100\n"
      "tvrn_clock_last_success_timestamp_seconds{mac=\"00:11:22:33:44:02\","
      "name=\"Yard\\\\\\n\"} 1699000000\n",
      FormatMetricsText(run));
}

// A run that could not start, or one with an empty table: the run's series
// and no family without a sample (the format refuses an empty family only
// in some readers, but a lone # TYPE line helps nobody).
TEST(RunMetricsText, RunsWithoutClocksWriteOnlyWhatTheyKnow) {
  RunFigures failed;
  failed.end = 5;
  failed.exit_code = 1;
  failed.duration_seconds = 0.25;
  const std::string text = FormatMetricsText(failed);
  // The leading line feed ties the match to the start of a line, so the # HELP and # TYPE lines,
  // which hold the same name, cannot satisfy it.
  EXPECT_NE(std::string::npos, text.find("\ntvrn_last_run_exit_code 1\n"));
  EXPECT_NE(std::string::npos,
            text.find("\ntvrn_last_run_duration_seconds 0.250\n"));
  // These bare prefixes would also match # HELP and # TYPE lines, so headers are ruled out along
  // with samples.
  EXPECT_EQ(std::string::npos, text.find("tvrn_last_run_clocks"));
  EXPECT_EQ(std::string::npos, text.find("tvrn_clock_"));

  // Here the table was gone through and held no clock: the counts by result word are known to be
  // 0, while the families with one sample per clock still have nothing to list.
  RunFigures empty = failed;
  empty.exit_code = 0;
  empty.clocks_tried = true;
  const std::string empty_text = FormatMetricsText(empty);
  EXPECT_NE(std::string::npos,
            empty_text.find("tvrn_last_run_clocks{result=\"OK\"} 0\n"));
  EXPECT_EQ(std::string::npos, empty_text.find("tvrn_clock_"));
}

class RunMetricsFile : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return dir_.PathOf(name); }
  // The mask 07777 keeps the set-id and sticky bits, so an unexpected one would show. The zeroed
  // struct makes a failed stat return mode 0 after the failure is recorded.
  unsigned ModeOf(const std::string& path) const {
    struct stat info {};
    EXPECT_EQ(0, stat(path.c_str(), &info)) << path;
    return info.st_mode & 07777;
  }
  // The names in the folder, so that a temporary file left behind shows.
  std::string Names() const {
    // Directory iteration has no fixed order, so this joined string suits a comparison only where
    // a single name is expected.
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      names += entry.path().filename().string() + " ";
    return names;
  }
  TemporaryDirectory dir_{"run_metrics_test"};
};

TEST_F(RunMetricsFile, ReplacesTheFileWholeKeepingAnExistingFilesMode) {
  files::FileSystem& fs = files::NativeFileSystem();
  EXPECT_EQ("", WriteMetricsFile(fs, Path("tvrn.prom"), "a 1\n"));
  EXPECT_EQ("a 1\n", ReadFile(Path("tvrn.prom")));
  EXPECT_EQ(0644u, ModeOf(Path("tvrn.prom")));  // the collector must read it
  // 0640 differs from the 0644 of a newly made file, so the check after the second write can tell
  // a kept mode from a fresh one.
  chmod(Path("tvrn.prom").c_str(), 0640);
  EXPECT_EQ("", WriteMetricsFile(fs, Path("tvrn.prom"), "b 2\n"));
  EXPECT_EQ("b 2\n", ReadFile(Path("tvrn.prom")));
  EXPECT_EQ(0640u, ModeOf(Path("tvrn.prom")));
  EXPECT_EQ("tvrn.prom ", Names());

  // The message names the requested target, not a temporary file, even though nothing could be
  // created in the absent folder.
  EXPECT_EQ("cannot write \"" + Path("gone/tvrn.prom") +
                "\": No such file or directory",
            WriteMetricsFile(fs, Path("gone/tvrn.prom"), "c 3\n"));
}

// A disk that fills up halfway through the new file: the old file stays as
// it was and nothing is left beside it.
class FullAfter final : public tvn::testing::PassThroughFileSystem {
 public:
  // The room is a total over all Write calls, not a limit for a single one.
  explicit FullAfter(std::size_t room) : room_(room) {}
  long Write(files::FileHandle file, const void* data,
             std::size_t size) override {
    if (room_ == 0) {
      errno = ENOSPC;
      return -1;
    }
    // A short write, as the system may return one: with 3 bytes of room and 12 to write, the first
    // call stores "new" and returns 3. The writer must go on with the other 9 bytes and meets
    // ENOSPC on the next call.
    const std::size_t put = std::min(size, room_);
    room_ -= put;
    return native_.Write(file, data, put);
  }

 private:
  std::size_t room_;
};

TEST_F(RunMetricsFile, AFullDiskLeavesTheOldFileAndNoTemporaryOne) {
  WriteFile(Path("tvrn.prom"), "old 1\n", 0644);
  FullAfter disk(3);
  EXPECT_EQ("cannot write \"" + Path("tvrn.prom") +
                "\": No space left on device",
            WriteMetricsFile(disk, Path("tvrn.prom"), "new 2\nnew 3\n"));
  // The old text can survive only if the new one is first written elsewhere and put in place once
  // complete; the name list then shows that the partial file was removed.
  EXPECT_EQ("old 1\n", ReadFile(Path("tvrn.prom")));
  EXPECT_EQ("tvrn.prom ", Names());
}

}  // namespace
}  // namespace tvn::sync
