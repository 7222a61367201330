// Tests of what the console tool writes at the end of a run: the result
// block, the result log file and the report mail, plus its argument forms,
// its start time text and the console's rendering of colours and names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "sync_tool/command_line.h"
#include "sync_tool/name_display.h"
#include "sync_tool/result_log.h"
#include "sync_tool/result_step.h"
#include "sync_tool/status_words.h"
#include "sync_tool/sync_run.h"
#include "sync_tool/terminal_console.h"
#include "tests/support/pass_through_file_system.h"
#include "tests/sync_tool/sync_tool_test_console.h"
#include "text/cp1251.h"
#include "text/forms.h"

namespace tvn::sync {
namespace {

using text::Format;

// This is the moment that SyncCurDate builds from its separate fields. Its 19 characters enter
// into the byte counts of the full-disk test and of the report room test.
constexpr char kDate[] = "05.03.2014 07:08:09";

// A literal with a character that windows-1251 lacks fails here, with the text shown, instead of
// turning up later as a puzzling mismatch.
std::string Cp1251(const char* utf8) {
  std::string out;
  EXPECT_TRUE(text::Utf8ToCp1251(utf8, out)) << utf8;
  return out;
}

// The last byte is shared by the MAC and the address, so 0xA0 appears as A0 in one and as 160 in
// the other. The name must already be in windows-1251.
void PutClock(device_table& table, uint8_t last, const char* name,
              int32_t status) {
  const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, last};
  const uint8_t ip[4] = {192, 168, 1, last};
  device_table_put(table, mac, name, ip, 0, status);
}

// Binary mode and a plain string keep the file's bytes as they are, windows-1251 letters included.
// A file that cannot be opened reads as empty, so a missing log shows as a mismatch with the
// expected text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// GoogleTest builds a new fixture object for each test, so each one works in a directory of its
// own. The aliases further down reuse this fixture under the suite names SyncResultBlock and
// SyncResultLogFile.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/sync_tool_output_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(0, std::system(command.c_str()));
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// ---- the result block ----

using SyncResultBlock = TempDir;

TEST_F(SyncResultBlock, ShowsEveryRowWithItsWordAndColourAndLogsIt) {
  device_table table;
  PutClock(table, 0xA0, "Hall", kStatusOk);
  PutClock(table, 0xA1, "Yard", kStatusIgnore);
  PutClock(table, 0xA2, "Gate", kStatusNoAnswer);
  PutClock(table, 0xA3, "Shop", kStatusBadPassword);
  // Status 5 is none of the named ones. The row must still appear, as undef_err in the colour of
  // the other failures, and be logged as UNDEF.
  PutClock(table, 0xA4, "Roof", 5);
  test::RecordingConsole console;
  ResultLog log;
  // Open writes the SYNC_START line itself, which is why the file begins with it although the
  // block prints only rows.
  ASSERT_TRUE(log.Open(Path("result.log"), kDate));
  int32_t noexit = 0;

  PrintResultBlock(console, device_table_snapshot(table), kDate, log, noexit);

  const std::string stars =
      "**********************************************************";
  // The recording console notes a colour change as <number> and a name as {name}. The expected
  // text thus shows that the colour goes back to 15 after each result word and ends at 8.
  const std::string row = "<15>00:11:22:33:44:";
  EXPECT_EQ("<15>\n\n" + stars + "\n*  Result\n" + stars + "\n\n" + row +
                "A0 - 192.168.1.160 - {Hall} -> <10>success;\n<15>" + row +
                "A1 - 192.168.1.161 - {Yard} -> <8>ignore;\n<15>" + row +
                "A2 - 192.168.1.162 - {Gate} -> <12>no_answer;\n<15>" + row +
                "A3 - 192.168.1.163 - {Shop} -> <12>bad_password;\n<15>" + row +
                "A4 - 192.168.1.164 - {Roof} -> <12>undef_err;\n<15>" + "\n" +
                stars + "\n*  end.\n" + stars + "\n\n<8>",
            console.Take());
  EXPECT_EQ(0, noexit);
  // The file is read while the log is still open, so the rows must have reached it without a
  // Close. SYNC_DONE is absent because Close is what adds it.
  const std::string row_line = std::string(kDate) + ";";
  EXPECT_EQ(row_line + "SYNC_START;;;;\n" + row_line +
                "OK;0011223344A0;192.168.1.160;Hall;\n" + row_line +
                "IGNORE;0011223344A1;192.168.1.161;Yard;\n" + row_line +
                "NO_ANSWER;0011223344A2;192.168.1.162;Gate;\n" + row_line +
                "BAD_PASSWORD;0011223344A3;192.168.1.163;Shop;\n" + row_line +
                "UNDEF;0011223344A4;192.168.1.164;Roof;\n",
            ReadFile(Path("result.log")));
}

// Only the value 2 is decided here: it becomes 1 when at least one row is neither OK nor ignored,
// and 0 otherwise, also for an empty table. Other values come back unchanged, so 0 stays 0 even
// with a clock that did not answer.
TEST_F(SyncResultBlock, NoexitTwoPausesOnlyWhenARowFailed) {
  const struct {
    int32_t given;
    std::vector<int32_t> statuses;
    int32_t after;
  } cases[] = {
      {2, {}, 0},
      {2, {kStatusOk, kStatusIgnore}, 0},
      {2, {kStatusOk, kStatusNoAnswer}, 1},
      {2, {kStatusBadPassword}, 1},
      {2, {-4}, 1},
      {0, {kStatusNoAnswer}, 0},
      {5, {kStatusOk}, 5},
      {-1, {kStatusOk}, -1},
  };
  for (const auto& c : cases) {
    device_table table;
    uint8_t last = 0;
    // The counter gives each row a MAC and an address of its own, since all of them share the name
    // "c".
    for (const int32_t status : c.statuses)
      PutClock(table, ++last, "c", status);
    test::RecordingConsole console;
    // This log is never opened: the block must still print its rows and settle noexit without one.
    ResultLog no_log;
    int32_t noexit = c.given;
    PrintResultBlock(console, device_table_snapshot(table), kDate, no_log, noexit);
    EXPECT_EQ(c.after, noexit)
        << "given " << c.given << ", " << c.statuses.size() << " rows";
  }
}

// ---- the result log ----

TEST(SyncResultLogLines, AreTheFixedFormatsByteForByte) {
  device_row row;
  const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0xAA};
  const uint8_t ip[4] = {192, 168, 1, 20};
  std::memcpy(row.mac, mac, 6);
  std::memcpy(row.ip, ip, 4);
  std::strcpy(row.name, "Hall");
  // The values 0 to 3 have words of their own; 4 and -1 lie just outside on either side and must
  // both fall to UNDEF.
  const struct {
    int32_t status;
    const char* word;
  } cases[] = {{0, "NO_ANSWER"},    {1, "IGNORE"}, {2, "OK"},
               {3, "BAD_PASSWORD"}, {4, "UNDEF"},  {-1, "UNDEF"}};
  for (const auto& c : cases) {
    row.status = c.status;
    EXPECT_EQ(std::string(kDate) + ";" + c.word +
                  ";0011223344AA;192.168.1.20;Hall;\n",
              LogRowLine(kDate, row));
  }
  // A name forged from the network adds no line, no column and no escape
  // sequence; windows-1251 letters stay as stored.
  row.status = kStatusOk;
  // Each refused byte becomes exactly one question mark, so the name keeps its length. An escape
  // sequence loses only its first byte, and the rest, such as [2J, stays as harmless-looking plain
  // text in the same column.
  const struct {
    const char* name;
    const char* logged;
  } names[] = {
      {"\xc7\xe0\xeb 1", "\xc7\xe0\xeb 1"},
      {"a;b", "a?b"},
      {"x\n05.03.2014;OK\r", "x?05.03.2014?OK?"},
      {"\x1b[2J\x1b[31mred\x7f", "?[2J?[31mred?"},
      {"tab\there", "tab?here"},
  };
  for (const auto& n : names) {
    std::strcpy(row.name, n.name);
    EXPECT_EQ(std::string(kDate) + ";OK;0011223344AA;192.168.1.20;" +
                  n.logged + ";\n",
              LogRowLine(kDate, row))
        << n.logged;
  }
  // Both lines carry five semicolons, the same number as a row line, so splitting on them gives
  // the same count of columns for all three kinds.
  EXPECT_EQ("05.03.2014 07:08:09;SYNC_START;;;;\n", LogStartLine(kDate));
  EXPECT_EQ("05.03.2014 07:08:09;SYNC_DONE;;;;\n", LogClosingLine(kDate));
}

using SyncResultLogFile = TempDir;

TEST_F(SyncResultLogFile, CollectsRunsAndIsCreatedForItsOwnerOnly) {
  const std::string path = Path("result.log");
  // The second pass opens a file that already has content. Open has to append, or the three lines
  // of the first run would be lost.
  for (int run = 0; run < 2; ++run) {
    ResultLog log;
    ASSERT_TRUE(log.Open(path, kDate));
    log.Write("row\n");
    log.Close(kDate);
  }
  EXPECT_EQ(
      "05.03.2014 07:08:09;SYNC_START;;;;\nrow\n05.03.2014 "
      "07:08:09;SYNC_DONE;;;;\n"
      "05.03.2014 07:08:09;SYNC_START;;;;\nrow\n05.03.2014 "
      "07:08:09;SYNC_DONE;;;;\n",
      ReadFile(path));
  struct stat info;
  // The mode is looked at after the second run, so reopening an existing log must not widen it
  // either.
  ASSERT_EQ(0, stat(path.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777u);
}

TEST_F(SyncResultLogFile, AnUnopenableSecondLogEndsLoggingAndLeavesTheFirst) {
  const std::string first = Path("first.log");
  ResultLog log;
  ASSERT_TRUE(log.Open(first, kDate));
  // The parent directories do not exist, so this open fails. The first log is given up along with
  // it: is_open() turns false instead of falling back to the earlier file.
  EXPECT_FALSE(log.Open(Path("missing/dir/second.log"), kDate));
  EXPECT_FALSE(log.is_open());
  // Both calls must do nothing now. The first file therefore ends after its start line, with
  // neither the row nor a SYNC_DONE.
  log.Write("row\n");
  log.Close(kDate);
  EXPECT_EQ("05.03.2014 07:08:09;SYNC_START;;;;\n", ReadFile(first));
}

// The native file operations on a disk that takes a few bytes, then is full.
class FullDisk final : public tvn::testing::PassThroughFileSystem {
 public:
  long Write(files::FileHandle file, const void* data,
             std::size_t size) override {
    // Failed calls are counted too, so the bound on writes in the test catches a loop that keeps
    // retrying on ENOSPC.
    ++writes;
    if (room_ == 0) {
      errno = ENOSPC;
      return -1;
    }
    const std::size_t put = std::min(size, room_);
    room_ -= put;
    return native_.Write(file, data, put);
  }
  bool Close(files::FileHandle file) override {
    ++closes;
    return native_.Close(file);
  }

  int writes = 0;
  int closes = 0;

 private:
  // The start line takes 35 bytes: 19 for the date, 15 for ";SYNC_START;;;;" and one line feed.
  // That leaves 5 bytes for the row text, hence the five x in the expected file.
  std::size_t room_ = 40;
};

TEST_F(SyncResultLogFile, AFullDiskIsSurvived) {
  FullDisk disk;
  // Declared outside the block because it is compared after the log is gone. The count of closes
  // is also checked then, so a value of 1 shows that the destructor does not close the file a
  // second time.
  std::string log_failure;
  {
    ResultLog log(disk);
    ASSERT_TRUE(log.Open(Path("result.log"), kDate));
    log.Write(std::string(100000, 'x'));
    log.Close(kDate);
    EXPECT_FALSE(log.is_open());
    // The reason has to outlast Close, since it is asked for only after the file is closed.
    log_failure = log.write_failure();
  }
  EXPECT_EQ(disk.closes, 1);
  EXPECT_LT(disk.writes, 10);  // gives up instead of retrying for ever
  EXPECT_EQ("cannot write \"" + Path("result.log") +
                "\": No space left on device",
            log_failure);
  EXPECT_EQ("05.03.2014 07:08:09;SYNC_START;;;;\nxxxxx",
            ReadFile(Path("result.log")));
}

// ---- the report mail ----

TEST(SyncReportBody, ListsFailingRowsThenTheStartTime) {
  device_table table;
  PutClock(table, 0xA0, "Hall", kStatusOk);
  PutClock(table, 0xA1, "Gate", kStatusNoAnswer);
  PutClock(table, 0xA2, "Yard", kStatusIgnore);
  PutClock(table, 0xA3, "\xd8\xea\xee\xeb\xe0", kStatusBadPassword);
  PutClock(table, 0xA4, "Roof", 5);

  // Clocks that succeeded or were ignored leave no trace, and the failing ones keep the order of
  // the table. The name's stored windows-1251 bytes go in unconverted, matching the encoding of
  // the surrounding text, and the body ends without a line feed.
  EXPECT_EQ(Cp1251("[00:11:22:33:44:A1] \"Gate\" - ОШИБКА! Нет связи!\n"
                   "[00:11:22:33:44:A3] \"Школа\" - ОШИБКА! Неверный пароль\n"
                   "[00:11:22:33:44:A4] \"Roof\" - Неизвестная ошибка!\n"
                   "\n"
                   "При синхронизации 05.03.2014 07:08:09"),
            BuildReportBody(device_table_snapshot(table), kDate));
}

// A note (the streak's "since when") goes on a line of its own after its
// clock's entry, whose bytes stay as they were.
TEST(SyncReportBody, PutsEachNoteOnTheLineAfterItsEntry) {
  device_table table;
  PutClock(table, 0xA1, "Gate", kStatusNoAnswer);
  PutClock(table, 0xA2, "Hall", kStatusOk);
  PutClock(table, 0xA3, "Roof", kStatusBadPassword);
  // A note is offered for A2 as well, although that clock succeeded; its absence from the expected
  // text shows that notes appear only for listed rows. The empty string for A3 must not add a
  // blank line.
  const ReportNote note = [](const device_row& row) -> std::string {
    return row.mac[5] == 0xA1 || row.mac[5] == 0xA2
               ? Cp1251("(3 ночей подряд, с 15.12.2026)")
               : "";
  };
  EXPECT_EQ(Cp1251("[00:11:22:33:44:A1] \"Gate\" - ОШИБКА! Нет связи!\n"
                   "(3 ночей подряд, с 15.12.2026)\n"
                   "[00:11:22:33:44:A3] \"Roof\" - ОШИБКА! Неверный пароль\n"
                   "\n"
                   "При синхронизации 05.03.2014 07:08:09"),
            BuildReportBody(device_table_snapshot(table), kDate, note));
}

TEST(SyncReportBody, ForgedNamesCannotForgeLinesOfTheReport) {
  device_table table;
  // The two line feeds and the escape byte give the three question marks in a row, and the
  // carriage return gives the one before the closing quote.
  PutClock(table, 0xA1, "Gate\n\n\x1b[1mAll clocks OK\r", kStatusNoAnswer);
  // The semicolon stays here, unlike in the log, because the report has no columns that it could
  // split.
  PutClock(table, 0xA2, "a;b \xd8", kStatusBadPassword);
  EXPECT_EQ(Cp1251("[00:11:22:33:44:A1] \"Gate???[1mAll clocks OK?\" - "
                   "ОШИБКА! Нет связи!\n") +
                "[00:11:22:33:44:A2] \"a;b \xd8\" - " +
                Cp1251("ОШИБКА! Неверный пароль\n\nПри синхронизации "
                       "05.03.2014 07:08:09"),
            BuildReportBody(device_table_snapshot(table), kDate));
}

// The body is wholly empty, without even the start time, and the mail test below relies on that:
// with nothing failed, MailReport neither prints nor sends.
TEST(SyncReportBody, IsEmptyWhenNothingFailed) {
  device_table table;
  EXPECT_EQ("", BuildReportBody(device_table_snapshot(table), kDate));
  PutClock(table, 1, "Hall", kStatusOk);
  PutClock(table, 2, "Yard", kStatusIgnore);
  EXPECT_EQ("", BuildReportBody(device_table_snapshot(table), kDate));
}

TEST(SyncReportBody, AccountsForEveryFailureWhenTheyDoNotFitItsRoom) {
  const std::string count_line = Cp1251("Ещё часов с ошибкой: ");
  const std::string closing = Cp1251("\nПри синхронизации ") + kDate;
  // Each entry of a 31-byte name with "no answer" takes 75 bytes and the
  // closing 38: 217 entries fit, 218 do not.
  for (const int rows : {200, 217, 218, 1000}) {
    device_table table;
    for (int i = 0; i < rows; ++i) {
      // The row number is spread over the last two MAC bytes, because a single byte would repeat
      // after 256 rows; row 999 ends in 03:E7.
      const uint8_t mac[6] = {
          2, 0, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
      const uint8_t ip[4] = {10, 0, 0, 1};
      device_table_put(table, mac, std::string(31, 'n').c_str(), ip, 0, 0);
    }
    const std::string body = BuildReportBody(device_table_snapshot(table), kDate);
    EXPECT_LE(body.size(), kReportBodyRoom) << rows;
    // The start time must be there however many rows there are, so entries give way to it and not
    // the other way round.
    ASSERT_TRUE(body.ends_with(closing)) << rows;
    int listed = 0;
    // The MACs of this table share the searched prefix, which occurs once in an entry. The ++at
    // moves past a hit so that the next search does not find it again.
    for (std::size_t at = 0;
         (at = body.find("[02:00:00:00:", at)) != std::string::npos; ++at)
      ++listed;
    const std::size_t count_at = body.find(count_line);
    // When all rows are listed the count line must be absent, or a complete report would hint at
    // hidden failures.
    if (listed == rows) {
      EXPECT_EQ(std::string::npos, count_at) << rows;
    } else {
      ASSERT_NE(std::string::npos, count_at) << rows;
      // Listed and counted rows must add up to the table. The count line needs room itself and may
      // push out further entries, so the expected number is taken from what was really listed, not
      // worked out beforehand.
      EXPECT_EQ(std::to_string(rows - listed) + "\n" + closing,
                body.substr(count_at + count_line.size()))
          << rows;
    }
  }
}

TEST(SyncMailReport, FollowsTheMailRules) {
  device_table table;
  PutClock(table, 1, "Hall", kStatusOk);
  test::RecordingConsole console;
  int sent = 0;
  std::string subject, body;
  mail::MailOutcome outcome{"220 ready\r\n250 ok\r\n", ""};
  // The sender captures outcome by reference, so the new value assigned further down is what the
  // next call returns. Subject and body are copied into strings because the views need not outlive
  // the call.
  const ReportSender sender = [&](std::string_view s, std::string_view b) {
    ++sent;
    subject = s;
    body = b;
    return outcome;
  };

  // With false as the second argument a line says that there is no mail, and the sender is left
  // alone. The zero checked below covers this call and the following one.
  MailReport(console, false, device_table_snapshot(table), kDate, sender);
  EXPECT_EQ("No mail\n", console.Take());
  MailReport(console, true, device_table_snapshot(table), kDate, sender);  // nothing failed
  EXPECT_EQ("", console.Take());
  EXPECT_EQ(0, sent);

  PutClock(table, 2, "Gate", kStatusNoAnswer);
  MailReport(console, true, device_table_snapshot(table), kDate, sender);
  EXPECT_EQ(1, sent);
  EXPECT_EQ(Cp1251("Статус синхронизации часов."), subject);
  EXPECT_EQ(BuildReportBody(device_table_snapshot(table), kDate), body);
  // The server's reply is printed as it came, with its own \r\n line ends, and one more line feed
  // follows.
  EXPECT_EQ("smtp_result=220 ready\r\n250 ok\r\n\n", console.Take());

  // A send that failed gives an empty reply and a reason. The reason gets a line of its own, and
  // MailReport returns normally instead of raising an error.
  outcome = {"", "mail not sent: connection refused"};
  MailReport(console, true, device_table_snapshot(table), kDate, sender);
  EXPECT_EQ("smtp_result=\nmail not sent: connection refused\n",
            console.Take());
}

// ---- the command line ----

TEST(SyncCommandLine, MatchesTheFormsExactly) {
  // A noexit number may have leading blanks and a sign, text after its digits is ignored, and a
  // value out of range is clamped to the 32-bit limits; without a digit the argument matches no
  // form. File values are kept as given, leading blank included, but a value of blanks alone
  // matches nothing. Form names must match from the first character and in lower case.
  const struct {
    const char* argument;
    ArgumentForm form;
    int32_t number;
    const char* file;
  } cases[] = {
      {"noexit=2", ArgumentForm::kNoexit, 2, ""},
      {"noexit=-1", ArgumentForm::kNoexit, -1, ""},
      {"noexit=+7days", ArgumentForm::kNoexit, 7, ""},
      {"noexit= 3", ArgumentForm::kNoexit, 3, ""},
      {"noexit=99999999999", ArgumentForm::kNoexit, 2147483647, ""},
      {"noexit=-99999999999", ArgumentForm::kNoexit, -2147483647 - 1, ""},
      {"noexit=", ArgumentForm::kNone, 0, ""},
      {"noexit=x1", ArgumentForm::kNone, 0, ""},
      {"noexit=-", ArgumentForm::kNone, 0, ""},
      {"config=a.csv", ArgumentForm::kConfig, 0, "a.csv"},
      {"config= my list.csv", ArgumentForm::kConfig, 0, " my list.csv"},
      {"config=", ArgumentForm::kNone, 0, ""},
      {"config= \t", ArgumentForm::kNone, 0, ""},
      {"Config=a.csv", ArgumentForm::kNone, 0, ""},
      {"log=/var/log/clocks.log", ArgumentForm::kLog, 0, "/var/log/clocks.log"},
      {"log=", ArgumentForm::kNone, 0, ""},
      {"smtp=mail.conf", ArgumentForm::kSmtp, 0, "mail.conf"},
      {"smtp=config=x", ArgumentForm::kSmtp, 0, "config=x"},
      {"iface=eth1,eth2.20", ArgumentForm::kIface, 0, "eth1,eth2.20"},
      {"iface= ", ArgumentForm::kNone, 0, ""},
      {"IFACE=eth1", ArgumentForm::kNone, 0, ""},
      {"metrics=/var/lib/node/tvrn.prom", ArgumentForm::kMetrics, 0,
       "/var/lib/node/tvrn.prom"},
      {"metrics=  ", ArgumentForm::kNone, 0, ""},
      {"metric=x.prom", ArgumentForm::kNone, 0, ""},
      {"/usr/bin/tvrn_control", ArgumentForm::kNone, 0, ""},
      {"--config=a.csv", ArgumentForm::kNone, 0, ""},
  };
  for (const auto& c : cases) {
    const Argument argument = ClassifyArgument(c.argument);
    EXPECT_EQ(c.form, argument.form) << c.argument;
    // The number is compared only for noexit. The file is compared for all forms and must be empty
    // for noexit and for arguments that match nothing.
    if (c.form == ArgumentForm::kNoexit) {
      EXPECT_EQ(c.number, argument.number) << c.argument;
    }
    EXPECT_EQ(c.file, argument.file) << c.argument;
  }
}

TEST(SyncCurDate, IsDayMonthYearAndTime) {
  // std::tm counts months from 0 and years from 1900, so 2 is March and 114 is 2014. The one-digit
  // day, hour, minute and second show the padding with zeros.
  std::tm local{};
  local.tm_mday = 5;
  local.tm_mon = 2;
  local.tm_year = 114;
  local.tm_hour = 7;
  local.tm_min = 8;
  local.tm_sec = 9;
  EXPECT_EQ(kDate, FormatCurDate(local));
}

// ---- the terminal ----

TEST(SyncTerminalRendering, ConsoleAttributesBecomeAnsiColours) {
  // Console attributes hold blue in bit 0 and red in bit 2, while ANSI has them the other way
  // round, so the number cannot simply be added to a base. 12 is bright (8) plus red (4) and
  // becomes 90 + 1 = 91; 5 is red plus blue and becomes 35.
  const struct {
    int attribute;
    const char* sequence;
  } cases[] = {{5, "\x1b[35m"},  {7, "\x1b[37m"},  {8, "\x1b[90m"},
               {10, "\x1b[92m"}, {12, "\x1b[91m"}, {15, "\x1b[97m"}};
  for (const auto& c : cases)
    EXPECT_EQ(c.sequence, AnsiColour(c.attribute)) << c.attribute;
}

TEST(SyncTerminalRendering,
     NamesAreShownInTheLocaleCodesetWithoutControlBytes) {
  // The number sign exists in windows-1251 but not in KOI8-R, so one name shows both a full
  // conversion and the replacement of a single character.
  const std::string school = Cp1251("Школа №1");
  EXPECT_EQ("Школа №1", NameDisplay("UTF-8").Convert(school));
  // Escape and line feed each become a question mark, so a name cannot recolour the terminal or
  // break its line.
  EXPECT_EQ("Hall??1", NameDisplay("UTF-8").Convert("Hall\x1b\n1"));
  // KOI8-R: Ш is 0xFB, к 0xCB, о 0xCF, л 0xCC, а 0xC1; it has no №.
  EXPECT_EQ("\xfb\xcb\xcf\xcc\xc1 ?1", NameDisplay("KOI8-R").Convert(school));
  // The C locale's plain ASCII has no Cyrillic: UTF-8 instead.
  for (const char* ascii : {"ANSI_X3.4-1968", "ASCII", "US-ASCII"})
    EXPECT_EQ("Школа №1", NameDisplay(ascii).Convert(school)) << ascii;
}

// A standard output that records what reaches it, and can be held stuck
// (a terminal stopped with Ctrl-S, a pipe nobody reads).
class StandInPlatform final : public ConsolePlatform {
 public:
  explicit StandInPlatform(bool terminal) : terminal_(terminal) {}

  bool ColoursWanted() override { return terminal_; }
  // An ASCII codeset makes names come out as UTF-8, as the test above shows, so the expected
  // output can be written as plain literals.
  std::string Codeset() override { return "ANSI_X3.4-1968"; }
  void WriteOutput(std::string_view bytes) override {
    std::unique_lock<std::mutex> guard(lock_);
    // The wait gives up lock_ while it blocks, so SetStuck and written() still work when the
    // writer is held. Bytes are recorded only after the release.
    released_.wait(guard, [this] { return !stuck_; });
    written_ += bytes;
  }
  // Returns at once, but first keeps a copy of the output so far, which lets a test tell what was
  // out when the key wait began from what came later.
  void WaitForKey() override {
    std::lock_guard<std::mutex> guard(lock_);
    written_at_key_ = written_;
  }

  void SetStuck(bool stuck) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stuck_ = stuck;
    }
    // A held writer sleeps on released_; without this call it might not look at stuck_ again.
    released_.notify_all();
  }
  // Returns a copy made under the lock, because the console's writer may be appending at the same
  // time.
  std::string written() {
    std::lock_guard<std::mutex> guard(lock_);
    return written_;
  }
  std::string written_at_key() {
    std::lock_guard<std::mutex> guard(lock_);
    return written_at_key_;
  }

 private:
  const bool terminal_;
  std::mutex lock_;
  std::condition_variable released_;
  bool stuck_ = false;
  std::string written_;
  std::string written_at_key_;
};

// Polls until `condition` holds, for at most 10 s (a loaded machine).
bool Eventually(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tried before the deadline is looked at, so it is evaluated at least once, and
  // the full 10 s pass only when it keeps failing.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(SyncTerminalOutput, CompleteLinesGoOutWithoutAPauseTheRestAtFlush) {
  StandInPlatform platform(false);
  TerminalConsole console(platform);
  console.SetColour(kColourLightRed);  // not a terminal: no colours
  // The text stops in the middle of a line. The part up to the line feed goes out without a Flush,
  // while "\rupdate 1 / 2 " is held back until the Flush below sends it together with "(0)... ".
  console.Write("update 0 / 2 (0)... Ok.\n\rupdate 1 / 2 ");
  EXPECT_TRUE(Eventually([&] {
    return platform.written() == "update 0 / 2 (0)... Ok.\n";
  })) << platform.written();
  console.Write("(0)... ");
  console.Flush();
  EXPECT_TRUE(Eventually([&] {
    return platform.written() ==
           "update 0 / 2 (0)... Ok.\n\rupdate 1 / 2 (0)... ";
  })) << platform.written();
}

TEST(SyncTerminalOutput, EverythingIsOutBeforeTheKeyWaitAndAtTheEnd) {
  StandInPlatform platform(true);
  {
    TerminalConsole console(platform);
    console.SetColour(kColourWhite);
    console.WriteName(Cp1251("Зал"));
    console.Write("Press Enter for exit...\n");
    console.WaitForKey();
    // WaitForKey must push out what is pending first, or the user would face a wait without its
    // prompt. The colour reset is not part of the output yet.
    EXPECT_EQ("\x1b[97mЗалPress Enter for exit...\n",
              platform.written_at_key());
    // This has no line feed and no Flush: the console's destructor at the end of the block has to
    // write it and then reset the colour, which is why the final comparison stands outside.
    console.Write("tail without a line end");
  }
  EXPECT_EQ(
      "\x1b[97mЗалPress Enter for exit...\ntail without a line end\x1b[0m",
      platform.written());
}

// A stuck output must not hold up the passes: writes return while nothing
// can be written, and everything arrives, in order, once it moves again.
TEST(SyncTerminalOutput, AStuckOutputNeverHoldsUpWrites) {
  StandInPlatform platform(false);
  std::string expected;
  {
    TerminalConsole console(platform);
    // Set before the first write, so that nothing gets through and the writer is held on the very
    // first line.
    platform.SetStuck(true);
    console.Write("first\n");
    // Let the writer take the first line and get stuck on it.
    std::this_thread::sleep_for(3 * TerminalConsole::kLineInterval);
    std::atomic<bool> done{false};
    // The writes run in a thread of their own, so that one that blocks shows as a flag not set
    // within the 10 s of Eventually. The flag is atomic because one thread sets it while another
    // polls it.
    std::thread pass([&] {
      for (int i = 0; i < 50000; ++i)
        console.Write(Format("update %d / 50000 (0)... Ok.\n\r", i));
      done = true;
    });
    EXPECT_TRUE(Eventually([&] { return done.load(); }))
        << "writes waited for a stuck output";
    pass.join();
    // This must come before the block ends: the console's destructor writes out what is left and
    // would otherwise wait on the stuck output.
    platform.SetStuck(false);
    expected = "first\n";
    for (int i = 0; i < 50000; ++i)
      expected += Format("update %d / 50000 (0)... Ok.\n\r", i);
  }
  EXPECT_EQ(expected, platform.written());
}

}  // namespace
}  // namespace tvn::sync
