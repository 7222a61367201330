// tvnctl_e2e_test.cpp - tvnctl as a child process against clock_sim in the
// test's private network namespace: what it prints and exits with, and
// what the simulated clocks received (request log) and hold afterwards
// (summary).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "device_list/device_list.h"
#include "tests/support/child_process.h"
#include "tests/support/clock_sim_process.h"
#include "text/cp1251.h"
#include "text/forms.h"

namespace tvn::ctl {
namespace {

using namespace std::chrono_literals;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::ClockSimProcess;
using testing::CountOf;
using testing::ReadFile;
using testing::TemporaryDirectory;
using testing::WriteFile;

// clock_sim numbers its clocks from 1 in the last byte of the MAC, so these are the first three of
// a fleet.
constexpr const char* kMac1 = "0A:54:56:00:00:01";
constexpr const char* kMac2 = "0A:54:56:00:00:02";
constexpr const char* kMac3 = "0A:54:56:00:00:03";

// code stays -1 when tvnctl gives no exit code in time, a value that none of the expected codes 0,
// 1 and 2 can match.
struct Result {
  int code = -1;
  std::string out, err;
};

// The "clock mac=..." lines of a clock_sim summary, by MAC.
std::map<std::string, std::string> ClockLines(const std::string& log) {
  std::map<std::string, std::string> lines;
  // The log can hold several summaries when a test asks more than once; the search starts at the
  // latest, or at the beginning if there is none.
  const std::size_t last = log.rfind("summary clocks=");
  std::size_t at = last == std::string::npos ? 0 : last;
  // The leading newline ties the match to the start of a line. It is also why the search goes on
  // from `end` and not from the byte after it: the newline that closes one clock's line is the one
  // that opens the next match.
  while ((at = log.find("\nclock mac=", at)) != std::string::npos) {
    // A last line without a newline gives npos here: substr then takes the rest of the log, and
    // the next find, started at npos, ends the loop.
    const std::size_t end = log.find('\n', at + 1);
    const std::string line = log.substr(at + 1, end - at - 1);
    // "clock mac=" is 10 characters long and the MAC after it 17: six pairs of digits and five
    // colons.
    lines[line.substr(10, 17)] = line;
    at = end;
  }
  return lines;
}

// A name as clock_sim's log quotes it.
std::string Quoted(const std::string& cp1251) {
  std::string out = "\"";
  for (const char c : cp1251) {
    const auto byte = static_cast<unsigned char>(c);
    // Printable ASCII stands as it is, every other byte as \xNN, so 0xD5 becomes \xD5. The byte
    // must be unsigned here: a negative char would fail the range test differently and print as
    // FFFFFFD5.
    out += byte >= 0x20 && byte < 0x7F ? std::string(1, c)
                                       : text::Format("\\x%02X", byte);
  }
  return out + "\"";
}

// Each test starts its own simulator with StartClocks, then calls Run once for each tvnctl
// command. Requests counts what was sent on the way, and ClockLines on a requested summary tells
// what the clocks hold, so a test can compare tvnctl's report with the clocks' side of it.
class Tvnctl : public ::testing::Test {
 protected:
  void StartClocks(std::vector<std::string> arguments) {
    // The simulator writes its fleet as a device list. Tests compare search's config output with
    // this file and also hand it to tvnctl as --list.
    arguments.insert(arguments.end(),
                     {"--write-device-list", dir_.PathOf("fleet.csv")});
    ASSERT_TRUE(sim_.StartAndWaitReady(arguments)) << ReadFile(sim_.PathOf("stderr"));
  }

  // Runs tvnctl to its end; `password` as TVN_PASSWORD (empty: unset).
  Result Run(const std::vector<std::string>& arguments,
             const std::string& password = "1A2B") {
    // The variable is set in the test's own environment for the child to inherit. It is set or
    // removed on every run, so a password from an earlier Run never carries over.
    if (password.empty())
      unsetenv("TVN_PASSWORD");
    else
      setenv("TVN_PASSWORD", password.c_str(), 1);
    std::vector<std::string> words = {TVNCTL_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    options.stdout_path = dir_.PathOf("out");
    options.stderr_path = dir_.PathOf("err");
    options.stop_signal = SIGKILL;
    Result result;
    ChildProcess child(words, options);
    // The output files are read only after this wait, when tvnctl has written all it will write.
    // Their text is copied into the Result, so a later Run with the same two paths leaves earlier
    // Results as they were.
    const std::optional<int> code = child.WaitForExit(120s);
    result.code = code.value_or(-1);
    result.out = ReadFile(dir_.PathOf("out"));
    result.err = ReadFile(dir_.PathOf("err"));
    return result;
  }

  // Writes the file and returns its full path, ready to stand in an argument list.
  std::string Path(const std::string& name, const std::string& bytes) {
    WriteFile(dir_.PathOf(name), bytes);
    return dir_.PathOf(name);
  }
  // Requests of a type (SET_NET, ...) in clock_sim's log so far.
  std::size_t Requests(const std::string& type) {
    // The spaces on both sides keep a type from matching as a part of a longer one. The count runs
    // from the simulator's start, so it adds up over all the runs of a test.
    return CountOf(sim_.Log(), " type=" + type + " ");
  }

  // Declared before sim_ and so destroyed after it: the directory that holds fleet.csv outlives
  // the simulator that was told to write there.
  TemporaryDirectory dir_{"tvnctl_test"};
  ClockSimProcess sim_;
};

TEST_F(Tvnctl, SearchListsEveryClockInEachForm) {
  StartClocks({"--count", "10", "--password", "1A2B"});
  const Result table = Run({"search", "--wait", "3", "--iface", "lo"});
  ASSERT_EQ(table.code, 0) << table.err;
  EXPECT_EQ(CountOf(table.out, "\n"), 12u) << table.out;  // header, 10, count
  EXPECT_NE(table.out.find("10 clocks answered\n"), std::string::npos);
  // Names in UTF-8, sorted by MAC, with the interface they answered on.
  EXPECT_TRUE(std::regex_search(
      table.out, std::regex("\n0A:54:56:00:00:01  Часы Hall-1 +10\\.0\\.0\\.2 "
                            "+255\\.255\\.255\\.0 +10\\.0\\.0\\.1 .* lo\n")))
      << table.out;
  // The tenth clock ends in hexadecimal 0A and must follow 09.
  EXPECT_LT(table.out.find("00:00:09 "), table.out.find("00:00:0A "));

  const Result csv = Run({"search", "--format=csv"});
  EXPECT_EQ(csv.code, 0);
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')),
            "mac,name,ip,mask,gateway,version,version_date,interface");
  // The header and 10 rows. The count of clocks goes to stderr in this form, so that stdout holds
  // nothing but CSV.
  EXPECT_EQ(CountOf(csv.out, "\n"), 11u);
  EXPECT_NE(csv.err.find("10 clocks answered"), std::string::npos);

  const Result json = Run({"search", "--json"});
  EXPECT_EQ(json.code, 0);
  // rfind with position 0 can match at the very start only, so this is a test for a prefix.
  EXPECT_EQ(json.out.rfind("{\"answered\":10,\"clocks\":[", 0), 0u) << json.out;
  EXPECT_EQ(CountOf(json.out, "\"mac\":"), 10u);
  EXPECT_NE(json.out.find("\"name\":\"Часы Hall-1\",\"ip\":\"10.0.0.2\""),
            std::string::npos);

  // The config rows are the simulator's own list of the fleet, byte for
  // byte, and the device list reader takes every one.
  const Result config = Run({"search", "--format", "config"});
  EXPECT_EQ(config.code, 0);
  // The rows carry a password too, so the files can be equal only because Run's default, 1A2B, is
  // also the password the clocks were started with.
  EXPECT_EQ(config.out, ReadFile(dir_.PathOf("fleet.csv")));
  WriteFile(dir_.PathOf("found.csv"), config.out);
  std::vector<device_list::DeviceListRow> rows;
  device_list::ReadDeviceList(
      dir_.PathOf("found.csv"), device_list::kConsoleChunk,
      device_list::kConsoleRowCapacity,
      [&rows](const device_list::DeviceListRow& row) { rows.push_back(row); });
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[0].password, 0x1A2Bu);
  EXPECT_EQ(text::Cp1251ToUtf8(device_list::RowName(rows[0])), "Часы Hall-1");
  // Four runs, one for each form, and four requests: even the run that waits 3 seconds does not
  // repeat its search.
  EXPECT_EQ(Requests("SEARCH"), 4u) << "one search per run";
}

TEST_F(Tvnctl, SearchOfTenThousandClocksFindsEveryOne) {
  StartClocks({"--count", "10000", "--quiet"});
  const auto start = std::chrono::steady_clock::now();
  // No --password was given to the simulator, and the comparison with fleet.csv below holds only
  // if its clocks then have 0000.
  const Result config = Run({"search", "--format", "config"}, "0000");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(config.code, 0) << config.err;
  EXPECT_EQ(config.out, ReadFile(dir_.PathOf("fleet.csv")));
  EXPECT_NE(config.err.find("10000 clocks answered"), std::string::npos);
  // The time is only printed. It includes starting tvnctl and reading its output, and no limit is
  // put on it.
  std::printf("search of 10,000 clocks: %.2f s\n",
              std::chrono::duration<double>(took).count());
}

TEST_F(Tvnctl, SetIsConfirmedRefusedOrUnanswered) {
  StartClocks({"--count", "3", "--password", "1A2B", "--clock-faults",
               std::string(kMac3) + "=silent"});
  // The silent clock uses up every try, so short timeouts and a single retry keep its case brief.
  const std::string fast[] = {"--timeout", "0.2", "--retries", "1"};
  struct Case {
    std::vector<std::string> arguments;
    std::string password;
    int code;
    const char* result;
    std::size_t set_nets;  // SET_NET requests clock_sim got in all
  };
  // The cases share one simulator and must run in this order. The second is "unchanged" only
  // because the first was applied, and set_nets is a running total: 1 after the change, still 1
  // after the repeat, 2 after the refused request, and still 2 for the silent clock, which gets no
  // SET_NET.
  const Case cases[] = {
      {{"set", kMac1, "name=Холл", "ip=10.9.0.5", "mask=255.255.0.0",
        "brightness=3"},
       "1A2B", 0, "changed", 1},
      // Again: the clock holds all of it, nothing is sent.
      {{"set", kMac1, "name=Холл", "ip=10.9.0.5", "brightness=3"}, "1A2B", 0,
       "unchanged", 1},
      {{"set", kMac2, "gateway=10.0.0.254"}, "BEEF", 1, "refused", 2},
      {{"set", kMac3, "brightness=1"}, "1A2B", 1, "unanswered", 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), std::begin(fast), std::end(fast));
    const Result result = Run(arguments, c.password);
    EXPECT_EQ(result.code, c.code) << c.arguments[1] << ": " << result.out << result.err;
    // A MAC followed by two spaces is the start of a table row, as against a MAC named in a
    // message.
    EXPECT_NE(result.out.find(std::string(c.arguments[1]) + "  "), std::string::npos);
    EXPECT_NE(result.out.find(c.result), std::string::npos) << result.out;
    EXPECT_EQ(Requests("SET_NET"), c.set_nets) << c.result;
  }
  const std::map<std::string, std::string> clocks = ClockLines(sim_.RequestSummary());
  // The bytes are "Холл" in windows-1251. The gateway was not in the command and must still be the
  // clock's old one after the change.
  EXPECT_NE(clocks.at(kMac1).find(" name=" + Quoted("\xD5\xEE\xEB\xEB") +
                                   " ip=10.9.0.5 mask=255.255.0.0 gateway=10.0.0.1 "),
            std::string::npos)
      << clocks.at(kMac1);
  EXPECT_NE(clocks.at(kMac1).find(" brightness=3 "), std::string::npos);
  // The wrong password BEEF left this clock's gateway as it was.
  EXPECT_NE(clocks.at(kMac2).find(" gateway=10.0.0.1 "), std::string::npos);
  // Only the first case changed a brightness. The count is taken before the run below, which asks
  // for another.
  EXPECT_EQ(Requests("SET_NV"), 1u) << "the silent clock's brightness was never sent";

  const Result json = Run({"set", kMac2, "brightness=2", "--json"}, "BEEF");
  EXPECT_EQ(json.code, 1);
  EXPECT_NE(json.out.find("\"result\":\"refused\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"refused\":1,\"unanswered\":0"), std::string::npos);
}

TEST_F(Tvnctl, ShowAndTimeWaitForEveryNamedClock) {
  StartClocks({"--count", "3", "--password", "1A2B", "--clock-faults",
               std::string(kMac3) + "=silent"});
  // One of the two clocks never answers: the exit code is 1, yet the other clock is shown in full
  // and the silent one still has its entry, with null for its name.
  const Result shown = Run({"show", kMac1, kMac3, "--timeout", "0.2", "--json"});
  EXPECT_EQ(shown.code, 1);
  EXPECT_NE(shown.out.find("\"name\":\"Часы Hall-1\""), std::string::npos) << shown.out;
  // The year is matched by its first two digits, as the clock's time differs from run to run.
  EXPECT_NE(shown.out.find("\"brightness\":5,\"time\":\"20"), std::string::npos);
  EXPECT_NE(shown.out.find("\"mac\":\"0A:54:56:00:00:03\",\"name\":null"),
            std::string::npos);
  EXPECT_EQ(Run({"show", kMac2}).code, 0);

  // --list alone: every listed clock with its row's password.
  const Result listed = Run({"time", "--list", dir_.PathOf("fleet.csv"),
                             "--timeout", "0.3", "--retries", "1"},
                            "");
  EXPECT_EQ(listed.code, 1) << listed.out << listed.err;
  EXPECT_NE(listed.out.find("summary: 2 set, 0 refused, 1 unanswered"),
            std::string::npos)
      << listed.out;
  const Result named = Run({"time", kMac1, kMac2});
  EXPECT_EQ(named.code, 0) << named.out;
  const std::map<std::string, std::string> clocks = ClockLines(sim_.RequestSummary());
  EXPECT_NE(clocks.at(kMac1).find(" set_offset_ms="), std::string::npos);
  EXPECT_EQ(clocks.at(kMac3).find(" set_offset_ms="), std::string::npos);
  // Sent right after a turn of the second: the clock is behind by the
  // network's delay only, never by most of a second.
  const testing::ClockOffsets offsets = testing::ReadClockOffsets(sim_.Log());
  // The count is by clock and not by setting: both runs set clocks 1 and 2, and the silent clock
  // adds none.
  EXPECT_EQ(offsets.count, 2);
  // A negative offset is a clock that is behind. Up to 200 ms of delay is allowed for, while being
  // ahead is limited to 1 ms.
  EXPECT_GT(offsets.min_ms, -200.0);
  EXPECT_LE(offsets.max_ms, 1.0);
}

// 200 clocks renumbered into another subnet, renamed and dimmed.
TEST_F(Tvnctl, APlanIsAppliedOnceAndThenChangesNothing) {
  StartClocks({"--count", "200", "--password", "1A2B", "--quiet"});
  std::string plan = "mac,name,ip,mask,gateway,brightness\n";
  std::map<std::string, std::string> wanted;  // MAC -> expected summary part
  for (int i = 1; i <= 200; ++i) {
    // The number must fit the last byte: 200 is C8, and 255 would be the largest possible.
    const std::string mac = text::Format("0A:54:56:00:00:%02X", i);
    const std::string ip = text::Format("172.16.%d.%d", i / 100, i % 100 + 10);
    const std::string name = text::Format("Зал %d", i);
    plan += mac + "," + name + "," + ip + ",255.255.0.0,172.16.0.1," +
            std::to_string(i % 10) + "\n";
    std::string cp1251;
    // The plan holds the name in UTF-8, but the log quotes the bytes the clock holds, so the
    // expected text is built from windows-1251.
    text::Utf8ToCp1251(name, cp1251);
    wanted[mac] = " name=" + Quoted(cp1251) + " ip=" + ip +
                  " mask=255.255.0.0 gateway=172.16.0.1 ";
  }
  const std::string path = Path("plan.csv", plan);

  const Result dry = Run({"apply", path, "--dry-run"});
  EXPECT_EQ(dry.code, 0) << dry.err;
  EXPECT_NE(dry.out.find("summary (dry run, nothing sent): 200 would change, 0 "
                         "unchanged, 0 unanswered"),
            std::string::npos)
      << dry.out.substr(dry.out.size() - 300);
  EXPECT_TRUE(std::regex_search(
      dry.out, std::regex("^0A:54:56:00:00:01  Часы Hall-1 +would-change  name "
                          "Часы Hall-1 -> Зал 1, ip 10\\.0\\.0\\.2 -> "
                          "172\\.16\\.0\\.11, mask 255\\.255\\.255\\.0 -> "
                          "255\\.255\\.0\\.0, gateway 10\\.0\\.0\\.1 -> "
                          "172\\.16\\.0\\.1, brightness 5 -> 1\n")))
      << dry.out.substr(0, 400);
  std::string log = sim_.RequestSummary();
  // A clock that got no changing request has no such field at all in its line, so the field's
  // absence is checked and not a zero.
  for (const auto& [mac, line] : ClockLines(log)) {
    EXPECT_EQ(line.find(" set_net="), std::string::npos) << line;
    EXPECT_EQ(line.find(" set_nv="), std::string::npos) << line;
  }

  const Result applied = Run({"apply", path});
  EXPECT_EQ(applied.code, 0) << applied.err;
  EXPECT_NE(applied.out.find("summary: 200 changed, 0 unchanged, 0 refused, 0 "
                             "unanswered\n"),
            std::string::npos);
  log = sim_.RequestSummary();
  // Kept to the end of the test: the counts in these lines are what the second run is compared
  // with.
  std::map<std::string, std::string> clocks = ClockLines(log);
  ASSERT_EQ(clocks.size(), 200u);
  for (int i = 1; i <= 200; ++i) {
    const std::string mac = text::Format("0A:54:56:00:00:%02X", i);
    EXPECT_NE(clocks[mac].find(wanted[mac]), std::string::npos) << clocks[mac];
    // Asked for apart from the other settings, which wanted holds as one unbroken stretch of the
    // line.
    EXPECT_NE(clocks[mac].find(text::Format(" brightness=%d ", i % 10)),
              std::string::npos)
        << clocks[mac];
  }

  // The same file again. Every clock now holds its row, so tvnctl must find nothing to send.
  const Result again = Run({"apply", path, "--json"});
  EXPECT_EQ(again.code, 0);
  EXPECT_NE(again.out.find("\"changed\":0,\"unchanged\":200"), std::string::npos);
  const std::map<std::string, std::string> after = ClockLines(sim_.RequestSummary());
  for (const auto& [mac, line] : after) {
    // The same counts of changing requests as after the first run.
    const std::regex sets(" set_(net|nv)=\\d+");
    std::string before_sets, after_sets;
    // Joins the matches of one line into one text, such as " set_net=1 set_nv=1". The iterator
    // points into the string it searches, which is why it is given the map's own entry and not a
    // copy that would be gone after this statement.
    for (std::sregex_iterator m(clocks[mac].begin(), clocks[mac].end(), sets), e;
         m != e; ++m)
      before_sets += m->str();
    for (std::sregex_iterator m(line.begin(), line.end(), sets), e; m != e; ++m)
      after_sets += m->str();
    EXPECT_EQ(after_sets, before_sets) << mac;
  }
}

// Lost requests and answers, duplicated answers and malformed datagrams
// before them: the retries still bring every change through, and a change
// applied by a clock whose answer was lost is confirmed by the next try.
TEST_F(Tvnctl, RetriesCarryAPlanThroughLossAndNoise) {
  StartClocks({"--count", "100", "--password", "1A2B", "--quiet", "--seed", "11",
               "--faults", "request-loss=0.2,answer-loss=0.3,duplicate,hostile=0.3"});
  // Name, mask and gateway are left out on purpose, so that the values sent for them must come
  // from what each clock reported.
  std::string plan = "mac,ip,brightness\n";
  for (int i = 1; i <= 100; ++i)
    plan += text::Format("0A:54:56:00:00:%02X,192.168.7.%d,%d\n", i, i, i % 10);
  const std::map<std::string, std::string> before = ClockLines(sim_.RequestSummary());
  // A try succeeds when neither request nor answer is lost, 0.8 * 0.7 = 0.56 of the time. If
  // losses are independent, a first try and 12 retries all fail with a chance of 0.44 to the 13th
  // power, about 0.00002 for one exchange.
  const Result applied = Run({"apply", Path("plan.csv", plan), "--timeout", "0.2",
                              "--retries", "12", "--json"});
  EXPECT_EQ(applied.code, 0) << applied.out << applied.err;
  // A clock that took the change but whose answer was lost must still count as changed, not as
  // unchanged or refused.
  EXPECT_NE(applied.out.find("\"changed\":100,"), std::string::npos);
  std::map<std::string, std::string> clocks = ClockLines(sim_.RequestSummary());
  ASSERT_EQ(clocks.size(), 100u);
  for (int i = 1; i <= 100; ++i) {
    const std::string& line = clocks[text::Format("0A:54:56:00:00:%02X", i)];
    EXPECT_NE(line.find(text::Format(" ip=192.168.7.%d ", i)), std::string::npos) << line;
    EXPECT_NE(line.find(text::Format(" brightness=%d ", i % 10)), std::string::npos)
        << line;
    // The name, not in the plan, is sent back as the clock reported it:
    // never a malformed answer's.
    const std::string& old_line = before.at(text::Format("0A:54:56:00:00:%02X", i));
    // Cuts from " name=" up to " ip=", which follows it in the line, so quotes and escapes in the
    // name are compared too.
    const auto name_of = [](const std::string& l) {
      return l.substr(l.find(" name="), l.find(" ip=") - l.find(" name="));
    };
    EXPECT_EQ(name_of(line), name_of(old_line));
  }
}

TEST_F(Tvnctl, RefusedInputSendsNothing) {
  StartClocks({"--count", "2"});
  struct Case {
    std::vector<std::string> arguments;
    std::string plan;  // written to plan.csv when not empty
    std::string password;
    const char* error;
  };
  // An empty password leaves TVN_PASSWORD unset, and the word PLAN stands for the path of
  // plan.csv, which is known only at run time.
  const Case cases[] = {
      {{"show", "0A:54:56:00:00"}, "", "", "\"0A:54:56:00:00\" is not a MAC"},
      {{"set", kMac1, "mask=255.0.255.0"}, "", "", "its ones must come first"},
      {{"set", kMac1, "name=Вокзал;1"}, "", "", "';' and control characters"},
      {{"set", kMac1, "ip=10.0.0.1"}, "", "12345", "TVN_PASSWORD is not 1 to 4"},
      {{"apply", "PLAN"},
       "mac,ip\n0A:54:56:00:00:01,10.0.0.5\n0A:54:56:00:00:02,10.0.0\n", "",
       "plan.csv:3:19: ip \"10.0.0\""},
      {{"apply", "PLAN"}, "", "", "plan.csv\": "},  // missing file
      {{"search", "--password-file", "/nonexistent/p"}, "", "", "cannot read"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    for (std::string& word : arguments)
      if (word == "PLAN") word = dir_.PathOf("plan.csv");
    // Removes the plan of the case before, so that a case with an empty plan really meets a
    // missing file.
    std::remove(dir_.PathOf("plan.csv").c_str());
    if (!c.plan.empty()) Path("plan.csv", c.plan);
    const Result result = Run(arguments, c.password);
    // Input that is refused exits with 2; 1 is for runs that failed at a clock or could not start.
    EXPECT_EQ(result.code, 2) << c.error << "\n" << result.err;
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
  sim_.RequestSummary();
  // Not even a search or a read may have gone out, so requests of every type are looked for.
  EXPECT_EQ(CountOf(sim_.Log(), " from="), 0u) << "no datagram reached a clock";
}

TEST_F(Tvnctl, PasswordSourcesAndTheirWarnings) {
  StartClocks({"--count", "1", "--password", "C0DE"});
  // The clock's password is C0DE: the file's lower case and its line end must both be accepted.
  const std::string file = Path("password", "c0de\n");
  chmod(file.c_str(), 0644);
  // TVN_PASSWORD is wrong here, so success shows that the file goes before it. Each run in this
  // test asks for a brightness the clock does not hold, as otherwise nothing would be sent and no
  // password would be tried.
  const Result exposed = Run({"set", kMac1, "brightness=4", "--password-file", file},
                             "0000");
  EXPECT_EQ(exposed.code, 0) << exposed.err;
  EXPECT_NE(exposed.err.find("can be read or changed by other users"),
            std::string::npos)
      << exposed.err;
  // With access for the owner alone the warning must go, and stderr must be empty.
  chmod(file.c_str(), 0600);
  const Result quiet = Run({"set", kMac1, "brightness=5", "--password-file", file});
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.err, "");
  const Result shown = Run({"set", kMac1, "brightness=6", "--password", "C0DE"}, "");
  EXPECT_EQ(shown.code, 0);
  EXPECT_NE(shown.err.find("process list"), std::string::npos);
  // A device list row's password goes before TVN_PASSWORD.
  const Result listed =
      Run({"set", kMac1, "brightness=7", "--list", dir_.PathOf("fleet.csv")}, "0000");
  EXPECT_EQ(listed.code, 0) << listed.out;
  // Without the list the wrong TVN_PASSWORD is used and refused, so the clock does not take 8 and
  // the next run has a change to send as well.
  EXPECT_EQ(Run({"set", kMac1, "brightness=8"}, "0000").code, 1);
  EXPECT_EQ(Run({"set", kMac1, "brightness=8"}, "").code, 1) << "0000 without a source";
}

// Nothing can be sent: the programs' port is held, or --iface names an
// interface this PC lacks.  Exit 1, as tvrn_control's start failures.
TEST_F(Tvnctl, AnEngineThatCannotStartExitsOne) {
  const int holder = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(holder, 0);
  // The zeroed address is INADDR_ANY, so the port is held on every local address.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(5002);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const Result held = Run({"search"});
  // The port must be free again before the next run, or that run could fail for the port and not
  // for its interface.
  close(holder);
  EXPECT_EQ(held.code, 1);
  EXPECT_NE(held.err.find("tvnctl: cannot start: "), std::string::npos) << held.err;
  EXPECT_EQ(held.out, "");

  const Result unknown = Run({"show", kMac1, "--iface", "eth9"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_NE(unknown.err.find("this PC has no interface \"eth9\""), std::string::npos)
      << unknown.err;
}

}  // namespace
}  // namespace tvn::ctl
