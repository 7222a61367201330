// End-to-end tests of tvrn_control: the program runs as a child process
// against clock_sim inside the test's private network namespace; the tests
// read its output, its exit code, its result log and clock_sim's request
// log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/wire.h"
#include "tests/support/child_process.h"
#include "tests/support/clock_sim_process.h"
#include "tests/support/engine_peer.h"
#include "text/forms.h"

namespace tvn::sync {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kRunDeadline = 90s;  // a run takes 6.5 s; sanitizers slow it

using tvn::testing::ChildOptions;
using tvn::testing::ChildProcess;
using tvn::testing::ReadFile;
using tvn::testing::WriteFile;

// tvrn_control or clock_sim: standard output into a file; standard input a
// pipe the test holds (CloseStdin gives the end of input), or the
// descriptor `stdin_fd`.  Killed at once when the test ends early.
ChildOptions ChildIo(const std::string& out_path, int stdin_fd = -1) {
  ChildOptions options;
  options.stdin_fd = stdin_fd;
  options.stdin_pipe = true;
  options.stdout_path = out_path;
  options.stop_signal = SIGKILL;
  return options;
}

struct RunResult {
  int exit_code = -1;
  std::string out;
  bool paused = false;  // printed the prompt and waited for a key
};

class TvrnControl : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tvrn_control_e2e_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override {
    StopClockSim();
    const std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(0, std::system(command.c_str()));
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string File(const std::string& name, const std::string& bytes) const {
    WriteFile(Path(name), bytes);
    return Path(name);
  }

  // Starts clock_sim with the fleet file and waits until its port is bound.
  void StartClockSim(const std::string& fleet,
                     std::vector<std::string> extra = {}) {
    // Not --quiet: the request lines are what the tests count.
    std::vector<std::string> argv = {
        CLOCK_SIM_PATH, "--fleet",       File("fleet.ini", fleet),
        "--log",        Path("sim.log"), "--ready-file",
        Path("ready"),  "--seed",        "7"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    clock_sim_.emplace(argv, ChildIo(Path("sim.out")));
    clock_sim_->CloseStdin();
    ASSERT_TRUE(clock_sim_->started());
    const auto deadline = Clock::now() + 30s;
    while (access(Path("ready").c_str(), F_OK) != 0) {
      ASSERT_FALSE(clock_sim_->Poll()) << ReadFile(Path("sim.out"));
      ASSERT_LT(Clock::now(), deadline) << "clock_sim did not get ready";
      std::this_thread::sleep_for(20ms);
    }
  }
  // Ends clock_sim, so that its request log is complete.
  void StopClockSim() {
    if (!clock_sim_) return;
    clock_sim_->Signal(SIGTERM);
    const auto deadline = Clock::now() + 30s;
    while (!clock_sim_->Poll() && Clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    clock_sim_.reset();
  }

  // Runs tvrn_control to its end.  `during` is called once the passes have
  // begun.  A prompt is answered with a key press.
  RunResult Run(std::vector<std::string> args, bool close_stdin = false,
                const std::function<void()>& during = nullptr) {
    args.insert(args.begin(), TVRN_CONTROL_PATH);
    const std::string out_path = Path("out.txt");
    ChildProcess child(args, ChildIo(out_path));
    if (close_stdin) child.CloseStdin();
    RunResult result;
    EXPECT_TRUE(child.started());
    bool called = during == nullptr;
    const auto deadline = Clock::now() + kRunDeadline;
    while (!child.Poll()) {
      if (Clock::now() > deadline) {
        ADD_FAILURE() << "tvrn_control did not end:\n" << ReadFile(out_path);
        return result;
      }
      const std::string out = ReadFile(out_path);
      if (!called && out.find("Sync time... \n") != std::string::npos) {
        during();
        called = true;
      }
      if (!result.paused &&
          out.find("Press Enter for exit...\n") != std::string::npos) {
        result.paused = true;
        if (!close_stdin) {
          EXPECT_TRUE(child.WriteStdin("\n"));
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    result.exit_code = *child.Poll();
    result.out = ReadFile(out_path);
    if (result.out.find("Press Enter for exit...\n") != std::string::npos)
      result.paused = true;
    return result;
  }

  // The run's start time as the program printed it.
  static std::string CurDate(const std::string& out) {
    std::smatch match;
    EXPECT_TRUE(
        std::regex_search(out, match, std::regex("cur_date=([0-9.: ]{19})\n")))
        << out;
    return match.empty() ? "" : match[1].str();
  }

  std::string dir_;
  std::optional<ChildProcess> clock_sim_;
};

// SET_DATETIME requests per MAC as clock_sim logged them, and the times.
struct SeenRequests {
  std::map<std::string, int> per_mac;
  std::set<std::string> times;
};

SeenRequests SetDatetimeRequests(const std::string& log) {
  SeenRequests seen;
  const std::regex line("mac=([0-9A-F:]{17}) type=SET_DATETIME time=([0-9]+)");
  for (std::sregex_iterator at(log.begin(), log.end(), line), end; at != end;
       ++at) {
    ++seen.per_mac[(*at)[1]];
    seen.times.insert((*at)[2]);
  }
  return seen;
}

uint32_t DeviceTimeOf(const std::string& cur_date) {
  int day, month, year, hour, minute, second;
  EXPECT_EQ(6, std::sscanf(cur_date.c_str(), "%d.%d.%d %d:%d:%d", &day, &month,
                           &year, &hour, &minute, &second));
  return wire::DeviceTimeFromLocal(year, month, day, hour, minute, second);
}

// Forged answers to tvrn_control's port, sent from `address` on loopback
// (any address of 127/8 is this host's).
class Forger {
 public:
  explicit Forger(const char* address) : peer_(0, address) {}
  void HeaderOnly(uint8_t type, const ethtablo_mac& mac) {
    Send(wire::BuildHeaderOnlyAnswer(datagram_, type, mac));
  }
  void Info(const ethtablo_mac& mac, const char* name,
            const std::array<uint8_t, 4>& ip) {
    ethtablo_info info{};
    info.mac = mac;
    std::strncpy(info.name, name, sizeof info.name - 1);
    std::memcpy(info.ip, ip.data(), ip.size());
    Send(wire::BuildInfoAnswer(datagram_, info));
  }

 private:
  void Send(std::size_t size) {
    EXPECT_TRUE(peer_.SendTo(testing::Bytes(datagram_, datagram_ + size)));
  }
  testing::UdpPeer peer_;
  uint8_t datagram_[wire::kMaxDatagram] = {};
};

constexpr char kFleet[] =
    "[defaults]\n"
    "password = 1234\n"
    "[clock]\nmac = 00:11:22:33:44:01\nname = Hall\nip = 10.0.0.1\n"
    "[clock]\nmac = 00:11:22:33:44:02\nname = Gym\nip = 10.0.0.2\n"
    "password = 9999\n"
    "[clock]\nmac = 00:11:22:33:44:03\nname = Yard\nip = 10.0.0.3\n"
    "faults = silent\n"
    "[clock]\nmac = 00:11:22:33:44:04\nname = Roof\nip = 10.0.0.4\n"
    "[clock]\nmac = 00:11:22:33:44:05\nname = Shop\nip = 10.0.0.5\n";

TEST_F(TvrnControl, SyncsAMixedFleetInFivePassesAndLogsEveryClock) {
  StartClockSim(kFleet);
  // The first list gives Hall a wrong password; the second one, read later,
  // corrects it and renames the clock.  Shop starts as 5 (UNDEF) and
  // confirms; 00:..:06 is held by no clock and starts as 7.
  const std::string first = File("first.csv",
                                 "00:11:22:33:44:01;0;10.0.0.1;9999;Old;\r\n"
                                 "00:11:22:33:44:02;0;10.0.0.2;1234;Gym;\r\n"
                                 "00:11:22:33:44:03;0;10.0.0.3;1234;Yard;\r\n"
                                 "not a row\r\n"
                                 "00:11:22:33:44:04;1;10.0.0.4;1234;Roof;\r\n");
  const std::string second =
      File("second.csv",
           "00:11:22:33:44:05;5;10.0.0.5;1234;Shop;\r\n"
           "00:11:22:33:44:06;7;10.0.0.6;1234;Lost;\r\n"
           "00:11:22:33:44:01;0;10.0.0.1;11234;\xd7\xe0\xf1\xfb Hall;\r\n");
  const std::string log = Path("result.log");
  File("result.log", "earlier run\n");

  const RunResult run = Run({"config=" + first, "config=" + second,
                             "log=" + log, "ignored-argument", "Config=x"});
  StopClockSim();

  EXPECT_EQ(0, run.exit_code) << run.out;
  EXPECT_FALSE(run.paused);
  const std::string date = CurDate(run.out);
  for (const char* words :
       {"ARG: config.\nARG: config.\nARG: log.\n",
        "Init... Ok.\n\rSync time... \n", "update 3 / 6 (1)... ignore\n",
        "update 4 / 6 (5)... Ok.\n\r", "update 4 / 6 (2)... Ok.\n\r",
        "[00:11:22:33:44:01]: Datetime updated\n",
        "[00:11:22:33:44:02]: Error!!! Bad password!\n",
        // later passes show what answers did
        "update 0 / 6 (2)... Ok.\n\r", "update 1 / 6 (3)... Ok.\n\r",
        "update 2 / 6 (0)... Ok.\n\r", "No mail\n", "\n\ndone.\n\n"})
    EXPECT_NE(std::string::npos, run.out.find(words)) << words << run.out;
  EXPECT_EQ(std::string::npos,
            run.out.find("ARG: config.\nARG: config.\nARG: config."));

  // Rows in the order their MACs were first seen; Hall's name is stored as
  // windows-1251 bytes, unconverted.
  EXPECT_EQ("earlier run\n" + date + ";SYNC_START;;;;\n" + date +
                ";OK;001122334401;10.0.0.1;\xd7\xe0\xf1\xfb Hall;\n" + date +
                ";BAD_PASSWORD;001122334402;10.0.0.2;Gym;\n" + date +
                ";NO_ANSWER;001122334403;10.0.0.3;Yard;\n" + date +
                ";IGNORE;001122334404;10.0.0.4;Roof;\n" + date +
                ";OK;001122334405;10.0.0.5;Shop;\n" + date +
                ";UNDEF;001122334406;10.0.0.6;Lost;\n" + date +
                ";SYNC_DONE;;;;\n",
            ReadFile(log));

  // Five passes to every clock but the ignored one, each right after a
  // turn of a second and carrying the second that has just begun, so each
  // pass a later one than the run's start.
  const SeenRequests seen = SetDatetimeRequests(ReadFile(Path("sim.log")));
  const std::map<std::string, int> expected = {{"00:11:22:33:44:01", 5},
                                               {"00:11:22:33:44:02", 5},
                                               {"00:11:22:33:44:03", 5},
                                               {"00:11:22:33:44:05", 5},
                                               {"00:11:22:33:44:06", 5}};
  EXPECT_EQ(expected, seen.per_mac);
  EXPECT_EQ(5u, seen.times.size());
  for (const std::string& time : seen.times)
    EXPECT_GT(std::stoul(time), DeviceTimeOf(date)) << time;
}

// The run starts just before a turn of a second, where a time read once at
// start would leave every clock almost a second behind by the first pass
// alone; each clock must end within a few milliseconds of the PC's time
// (the bound is one a loaded test machine keeps).
TEST_F(TvrnControl, LeavesEveryClockWithinMillisecondsOfThePcTime) {
  StartClockSim(kFleet);
  const std::string list = File("list.csv",
                                "00:11:22:33:44:01;0;10.0.0.1;1234;Hall;\n"
                                "00:11:22:33:44:04;0;10.0.0.4;1234;Roof;\n"
                                "00:11:22:33:44:05;0;10.0.0.5;1234;Shop;\n");
  using std::chrono::system_clock;
  const auto into_second = [] {
    const auto now = system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now) % 1000;
  };
  while (into_second() < 950ms || into_second() > 990ms)
    std::this_thread::sleep_for(1ms);
  const RunResult run = Run({"config=" + list});
  clock_sim_->Signal(SIGUSR1);
  const auto deadline = Clock::now() + 20s;
  while (ReadFile(Path("sim.log")).find("summary end") == std::string::npos &&
         Clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  StopClockSim();
  EXPECT_EQ(0, run.exit_code) << run.out;

  const std::string sim_log = ReadFile(Path("sim.log"));
  const testing::ClockOffsets offsets = testing::ReadClockOffsets(sim_log);
  EXPECT_EQ(3, offsets.count) << sim_log;
  EXPECT_GE(offsets.min_ms, -50.0);
  EXPECT_LE(offsets.max_ms, 1.0);
}

TEST_F(TvrnControl, HostileAndForeignAnswersChangeOnlyWhatTheyMay) {
  StartClockSim(kFleet, {"--faults", "hostile=1"});
  const std::string list = File("list.csv",
                                "00:11:22:33:44:01;0;10.0.0.1;1234;Hall;\n"
                                "00:11:22:33:44:03;0;10.0.0.3;1234;Yard;\n"
                                "00:11:22:33:44:05;0;10.0.0.5;1234;Shop;\n");
  const std::string log = Path("result.log");
  const auto forge = [] {
    Forger forger("127.0.0.1");
    const ethtablo_mac stranger = {{0xDE, 0xAD, 0xBE, 0xEF, 0, 1}};
    forger.HeaderOnly(ETH_ANS_DATETIME, stranger);
    forger.HeaderOnly(ETH_BAD_PASS, stranger);
    forger.Info(stranger, "Stranger", {0, 0, 0, 0});
    // An info answer may rename a listed clock and change its address.
    forger.Info({{0x00, 0x11, 0x22, 0x33, 0x44, 0x03}}, "Yard;new",
                {10, 9, 8, 7});
  };

  const RunResult run = Run({"config=" + list, "log=" + log}, false, forge);

  EXPECT_EQ(0, run.exit_code) << run.out;
  const std::string date = CurDate(run.out);
  EXPECT_NE(std::string::npos,
            run.out.find("[DE:AD:BE:EF:00:01]: Datetime updated\n"));
  EXPECT_NE(std::string::npos, run.out.find("   mac = DE:AD:BE:EF:00:01\n\r"));
  // A hostile info answer whose name has no zero byte renames its clock to
  // the name cut at 31 bytes, here padded with '#': allowed, and dropped
  // from the comparison.  The forged ';' adds no column to the log.
  EXPECT_EQ(date + ";SYNC_START;;;;\n" + date +
                ";OK;001122334401;10.0.0.1;Hall;\n" + date +
                ";NO_ANSWER;001122334403;10.9.8.7;Yard?new;\n" + date +
                ";OK;001122334405;10.0.0.5;Shop;\n" + date + ";SYNC_DONE;;;;\n",
            std::regex_replace(ReadFile(log), std::regex("#+;"), ";"));
}

TEST_F(TvrnControl, AnswersThatContradictEachOtherCountTheClockAsFailed) {
  StartClockSim(kFleet);
  const std::string list = File("list.csv",
                                "00:11:22:33:44:01;0;10.0.0.1;1234;Hall;\n"
                                "00:11:22:33:44:02;0;10.0.0.2;1234;Gym;\n"
                                "00:11:22:33:44:04;0;10.0.0.4;1234;Roof;\n"
                                "00:11:22:33:44:05;0;10.0.0.5;1234;Shop;\n");
  const std::string log = Path("result.log");
  // The clocks answer from 127.0.0.1; a forger elsewhere on the LAN refuses
  // for Hall, confirms for Gym (which refuses the password itself) and
  // sends Shop's device-info.  Roof is left alone.
  const auto forge = [] {
    Forger forger("127.0.0.2");
    forger.HeaderOnly(ETH_BAD_PASS, {{0x00, 0x11, 0x22, 0x33, 0x44, 0x01}});
    forger.HeaderOnly(ETH_ANS_DATETIME, {{0x00, 0x11, 0x22, 0x33, 0x44, 0x02}});
    forger.Info({{0x00, 0x11, 0x22, 0x33, 0x44, 0x05}}, "Shop", {10, 0, 0, 5});
  };

  const RunResult run = Run({"config=" + list, "log=" + log}, false, forge);

  EXPECT_EQ(0, run.exit_code) << run.out;
  const std::string date = CurDate(run.out);
  const std::regex warning("warning: \\[00:11:22:33:44:0([0-9])\\]: "
                           "answers from more than one address "
                           "\\(127\\.0\\.0\\.[12], 127\\.0\\.0\\.[12]\\)");
  std::set<std::string> warned;
  for (std::sregex_iterator at(run.out.begin(), run.out.end(), warning), end;
       at != end; ++at)
    EXPECT_TRUE(warned.insert((*at)[1]).second) << "warned twice\n" << run.out;
  EXPECT_EQ((std::set<std::string>{"1", "2", "5"}), warned) << run.out;
  EXPECT_EQ(date + ";SYNC_START;;;;\n" + date +
                ";UNDEF;001122334401;10.0.0.1;Hall;\n" + date +
                ";UNDEF;001122334402;10.0.0.2;Gym;\n" + date +
                ";OK;001122334404;10.0.0.4;Roof;\n" + date +
                ";UNDEF;001122334405;10.0.0.5;Shop;\n" + date +
                ";SYNC_DONE;;;;\n",
            ReadFile(log));
}

TEST_F(TvrnControl, BadDeviceListsYieldTheirGoodRows) {
  std::string binary(4096, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i)
    binary[i] = static_cast<char>((i * 7919) >> 3);
  const std::string good_a = "00:11:22:33:44:0A;0;10.0.0.10;1;A;\n";
  const std::string good_b = "00:11:22:33:44:0b;0;10.0.0.11;1;B\n";
  // A 100 MB line, then a good row.
  {
    std::ofstream huge(Path("huge.csv"), std::ios::binary);
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 100; ++i) huge << block;
    huge << "\n" << good_a;
  }
  const std::string malformed =
      File("malformed.csv",
           "\n;\n;;;;;\n00:11:22:33:44;0;10.0.0.1;1;Short mac;\n"
           "00:11:22:33:44:0C;x;10.0.0.1;1;Bad sync;\n"
           "00:11:22:33:44:0D;0;10.0.0;1;Bad ip;\n"
           "00:11:22:33:44:0E;0;10.0.0.1;zz;Bad password;\n"
           "00:11:22:33:44:0F;0;10.0.0.1;1;;\n"
           "00:11:22:33:44:10;0;10.0.0.1;1\n" +
               good_b + "\xff\xfe\x00\x01;;\r\r\n");
  const std::string log = Path("result.log");

  const RunResult run =
      Run({"config=" + Path("missing.csv"), "config=" + File("empty.csv", ""),
           "config=" + File("binary.csv", binary), "config=" + Path("huge.csv"),
           "config=" + malformed, "log=" + log});

  // The missing list makes the run incomplete; the others gave their rows.
  EXPECT_EQ(2, run.exit_code) << run.out.substr(0, 2000);
  const std::string date = CurDate(run.out);
  EXPECT_EQ(date + ";SYNC_START;;;;\n" + date +
                ";NO_ANSWER;00112233440A;10.0.0.10;A;\n" + date +
                // A clock saved without a name ("...;1;;") is still set.
                ";NO_ANSWER;00112233440F;10.0.0.1;;\n" + date +
                ";NO_ANSWER;00112233440B;10.0.0.11;B;\n" + date +
                ";SYNC_DONE;;;;\n",
            ReadFile(log));
}

TEST_F(TvrnControl, LogsThatCannotBeWrittenLeaveTheRunGoing) {
  const std::string list =
      File("list.csv", "00:11:22:33:44:01;2;10.0.0.1;1;Hall;\n");
  const struct {
    const char* second_log;
    const char* warning;
  } cases[] = {
      {"/dev/full", "warning: \"/dev/full\" is not a regular file\n"},
      {"/nonexistent-dir/result.log",
       "warning: cannot write \"/nonexistent-dir/result.log\": No such file or "
       "directory\n"}};
  for (const auto& c : cases) {
    const std::string first = Path("first.log");
    std::remove(first.c_str());
    const RunResult run = Run(
        {"config=" + list, "log=" + first, std::string("log=") + c.second_log});
    EXPECT_EQ(2, run.exit_code) << c.second_log;
    EXPECT_NE(std::string::npos, run.out.find(c.warning)) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("success;\n")) << c.second_log;
    EXPECT_NE(std::string::npos, run.out.find("done.")) << c.second_log;
    // The first log keeps its start line only.
    EXPECT_EQ(CurDate(run.out) + ";SYNC_START;;;;\n", ReadFile(first))
        << c.second_log;
  }
}

// A metrics file that cannot be written is named, and a run that was
// otherwise complete ends with 2, before the pause.
TEST_F(TvrnControl, AMetricsFileThatCannotBeWrittenEndsWithTwo) {
  const std::string list =
      File("list.csv", "00:11:22:33:44:01;2;10.0.0.1;1;Hall;\n");
  const RunResult run =
      Run({"config=" + list, "metrics=/nonexistent-dir/tvrn.prom", "noexit=1"});
  EXPECT_EQ(2, run.exit_code);
  EXPECT_NE(std::string::npos,
            run.out.find("\nwarning: cannot write \"/nonexistent-dir/"
                         "tvrn.prom\": No such file or directory\n\n\ndone."))
      << run.out;
  EXPECT_TRUE(run.paused);
}

TEST_F(TvrnControl, PausesAtTheEndAsNoexitSays) {
  // Status 2 from the list counts as confirmed without any clock; a MAC
  // nobody holds stays NO_ANSWER.
  const std::string fine = File("fine.csv",
                                "00:11:22:33:44:01;2;10.0.0.1;1;A;\n"
                                "00:11:22:33:44:02;1;10.0.0.2;1;B;\n");
  const std::string failing =
      File("failing.csv", "00:11:22:33:44:03;0;10.0.0.3;1;C;\n");
  const struct {
    std::vector<std::string> args;
    bool stdin_closed;
    bool paused;
  } cases[] = {
      {{"noexit=2", "config=" + fine}, false, false},
      {{"noexit=2", "config=" + fine, "config=" + failing}, false, true},
      {{"noexit=5"}, false, true},
      {{"noexit=-1", "noexit=0"}, false, false},  // the last one counts
      {{"noexit=0", "noexit=-1"}, false, true},
      // Without a terminal or input (a scheduler), the wait ends at once.
      {{"noexit=1"}, true, true},
  };
  for (const auto& c : cases) {
    const RunResult run = Run(c.args, c.stdin_closed);
    EXPECT_EQ(0, run.exit_code) << c.args[0];
    EXPECT_EQ(c.paused, run.paused) << c.args[0] << " " << c.args.size();
    if (c.paused) {
      EXPECT_TRUE(run.out.ends_with("\n\ndone.\n\nPress Enter for exit...\n"))
          << run.out;
    }
  }
}

// On a terminal the pause takes one key, without Enter and without echo,
// and leaves the terminal as it found it.
TEST_F(TvrnControl, WaitsForOneKeyWithoutEchoOnATerminal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(0, grantpt(master));
  ASSERT_EQ(0, unlockpt(master));
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  const auto mode = [terminal] {
    termios settings{};
    EXPECT_EQ(0, tcgetattr(terminal, &settings));
    return settings.c_lflag & (ECHO | ICANON);
  };
  const tcflag_t cooked = mode();
  ASSERT_EQ(static_cast<tcflag_t>(ECHO | ICANON), cooked);

  const std::string out_path = Path("out.txt");
  ChildProcess child({TVRN_CONTROL_PATH, "noexit=1"},
                     ChildIo(out_path, terminal));
  const auto deadline = Clock::now() + kRunDeadline;
  while (mode() != 0 && !child.Poll() && Clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(0u, mode()) << ReadFile(out_path);
  EXPECT_TRUE(ReadFile(out_path).ends_with("Press Enter for exit...\n"));

  ASSERT_EQ(1, write(master, "x", 1));
  while (!child.Poll() && Clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(std::optional<int>(0), child.Poll());
  EXPECT_EQ(cooked, mode());
  pollfd echoed{master, POLLIN, 0};
  EXPECT_EQ(0, poll(&echoed, 1, 100)) << "the key was echoed";
  close(terminal);
  close(master);
}

// A second run while one runs (here the port's holder) cannot start: it
// writes nothing into the log the first run is writing, but its metrics
// say that it ran and failed.
TEST_F(TvrnControl, EndsWithOneWhenPort5002IsTaken) {
  testing::UdpPeer holder(5002, "0.0.0.0", false);
  ASSERT_TRUE(holder.bound());
  const std::string log = File("result.log", "first run;SYNC_START;;;;\n");
  const std::string list =
      File("list.csv", "00:11:22:33:44:01;0;10.0.0.1;1;A;\n");

  const RunResult run = Run({"noexit=1", "log=" + log, "config=" + list,
                             "metrics=" + Path("tvrn.prom")});

  EXPECT_EQ(1, run.exit_code);
  EXPECT_TRUE(run.out.ends_with(
      "ARG: metrics.\nInit... fail.\n\rerror: the local UDP port could not "
      "be bound (another program holds it) or the library is already "
      "started\n"))
      << run.out;
  EXPECT_FALSE(run.paused);
  EXPECT_EQ("first run;SYNC_START;;;;\n", ReadFile(log));
  const std::string metrics = ReadFile(Path("tvrn.prom"));
  EXPECT_NE(std::string::npos, metrics.find("\ntvrn_last_run_exit_code 1\n"))
      << metrics;
  EXPECT_NE(std::string::npos,
            metrics.find("\ntvrn_last_run_end_timestamp_seconds "));
  EXPECT_EQ(std::string::npos, metrics.find("tvrn_clock_")) << metrics;
}

TEST_F(TvrnControl, RequestsThatCannotBeSentCountAsUnansweredAndEndWithTwo) {
  // With its only interface down no request can leave.  The namespace is
  // this test's own; link and route are put back afterwards.
  ASSERT_EQ(0, std::system("ip link set lo down"));
  const std::string list = File("list.csv",
                                "00:11:22:33:44:01;1;10.0.0.1;1;A;\n"
                                "00:11:22:33:44:02;0;10.0.0.2;1;B;\n");
  const std::string log = Path("result.log");

  const RunResult run = Run({"noexit=1", "config=" + list, "log=" + log});
  EXPECT_EQ(0, std::system("ip link set lo up && ip route replace default dev lo"));

  EXPECT_EQ(2, run.exit_code);
  std::string passes;
  for (int pass = 0; pass < 5; ++pass)
    passes += "update 0 / 2 (1)... ignore\nupdate 1 / 2 (0)... fail.\n\r";
  EXPECT_NE(std::string::npos,
            run.out.find("Sync time... \n" + passes +
                         "warning: 5 requests could not be sent; their clocks "
                         "count as not answering\n"))
      << run.out;
  EXPECT_NE(std::string::npos, run.out.find("B -> no_answer;\n")) << run.out;
  EXPECT_TRUE(run.paused);  // a complete run: the pause as noexit says
  const std::string date = CurDate(run.out);
  EXPECT_EQ(date + ";SYNC_START;;;;\n" + date +
                ";IGNORE;001122334401;10.0.0.1;A;\n" + date +
                ";NO_ANSWER;001122334402;10.0.0.2;B;\n" + date +
                ";SYNC_DONE;;;;\n",
            ReadFile(log));
}

// A log on a full disk (a tmpfs of 64 KiB in a mount namespace of this
// test's own): the run says so and ends with 2; the next run, with room
// again, starts its lines on a line of their own after the cut row.
TEST_F(TvrnControl, AFullDiskIsReportedAndTheNextRunStartsOnANewLine) {
  ASSERT_EQ(0, unshare(CLONE_NEWNS)) << std::strerror(errno);
  ASSERT_EQ(0, mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr));
  const std::string disk = Path("disk");
  ASSERT_EQ(0, mkdir(disk.c_str(), 0700));
  ASSERT_EQ(0, mount("tvn-full-disk", disk.c_str(), "tmpfs", 0, "size=64k"))
      << std::strerror(errno);
  // 15 of the 16 pages taken: one page (4096 bytes) is left for the log.
  WriteFile(disk + "/filler", std::string(15 * 4096, 'f'));
  std::string rows;
  for (int clock = 0; clock < 100; ++clock)
    rows += text::Format("00:11:22:33:%02X:%02X;1;10.0.0.1;1;Clock number %d;\n",
                         clock / 256, clock % 256, clock);
  const std::string list = File("list.csv", rows);
  const std::string log = disk + "/result.log";

  const RunResult full = Run({"config=" + list, "log=" + log});
  EXPECT_EQ(2, full.exit_code);
  EXPECT_NE(std::string::npos,
            full.out.find("warning: cannot write \"" + log +
                          "\": No space left on device\n\n\ndone."))
      << full.out.substr(full.out.size() - 600);
  const std::string cut = ReadFile(log);
  ASSERT_EQ(4096u, cut.size());
  ASSERT_NE('\n', cut.back());

  ASSERT_EQ(0, unlink((disk + "/filler").c_str()));
  const RunResult next = Run({"config=" + File("one.csv", "00:11:22:33:44:01;1;10.0.0.1;1;A;\n"),
                              "log=" + log});
  EXPECT_EQ(0, next.exit_code) << next.out;
  const std::string date = CurDate(next.out);
  EXPECT_EQ(cut + "\n" + date + ";SYNC_START;;;;\n" + date +
                ";IGNORE;001122334401;10.0.0.1;A;\n" + date + ";SYNC_DONE;;;;\n",
            ReadFile(log));
  EXPECT_EQ(0, umount(disk.c_str()));
}

TEST_F(TvrnControl, HelpAndVersionExitAtOnce) {
  for (const char* option : {"--help", "--version"}) {
    const RunResult run = Run({"config=x", option});
    EXPECT_EQ(0, run.exit_code) << option;
    EXPECT_NE(std::string::npos, run.out.find("tvrn_control")) << option;
    EXPECT_EQ(std::string::npos, run.out.find("cur_date=")) << option;
  }
}

}  // namespace
}  // namespace tvn::sync
