// soak_console_test.cpp - a whole tvrn_control run against 1,000 simulated
// clocks that lose a fifth of the requests and of the answers, send every
// answer twice, and of which a tenth precede each answer with a malformed
// datagram; some are silent, some have another password, some are left
// alone, and some listed MACs belong to no clock.
//
// The outcome is checked against clock_sim's own summary: a clock that sent
// at least one answer must be reported with it (OK, or BAD_PASSWORD for a
// wrong password), one that sent none as NO_ANSWER, a clock left alone gets
// no request at all, and the result log holds every row exactly once, in
// table order.  The console's answer lines are counted against the answers
// the clocks sent: what the network (loopback) did not drop, the tool must
// have handled.  Runs inside its private network namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/clock_sim_process.h"

namespace {

using namespace std::chrono_literals;
using tvn::testing::ClockSimProcess;
using tvn::testing::ReadFile;

constexpr int kClocks = 1000;
constexpr int kStrangers = 10;  // listed MACs that no clock holds

std::string Mac(int clock_index, const char* separator = ":") {
  const int n = clock_index + 1;  // clock_sim numbers its clocks from 1
  char text[32];
  std::snprintf(text, sizeof text, "0A%s54%s56%s00%s%02X%s%02X", separator,
                separator, separator, separator, (n >> 8) & 0xFF, separator,
                n & 0xFF);
  return text;
}

std::string StrangerMac(int k, const char* separator = ":") {
  char text[32];
  std::snprintf(text, sizeof text, "0A%s54%s56%s00%s10%s%02X", separator,
                separator, separator, separator, separator, k);
  return text;
}

// The mix of the fleet, by clock index.
bool WrongPassword(int i) { return i % 20 == 3; }
bool LeftAlone(int i) { return i % 50 == 7; }
bool Hostile(int i) { return i % 10 == 5; }
bool Silent(int i) { return i % 100 == 99; }
bool ListedAgain(int i) { return i % 40 == 1; }  // in the second list too

// What clock_sim's last summary says of each clock.
struct ClockFigures {
  long requests = 0;
  long set_datetime = 0;
  long answers = 0;
  long answers_lost = 0;
  long lost = 0;
  long malformed_sent = 0;
};

long Field(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(" " + key + "=");
  return at == std::string::npos ? 0 : std::stol(line.substr(at + key.size() + 2));
}

std::map<std::string, ClockFigures> LastSummary(const std::string& log,
                                                std::string& head) {
  std::map<std::string, ClockFigures> clocks;
  const std::size_t start = log.rfind("summary clocks=");
  if (start == std::string::npos) return clocks;
  std::istringstream lines(log.substr(start));
  std::getline(lines, head);
  for (std::string line; std::getline(lines, line) && line != "summary end";) {
    const std::size_t mac_at = line.find("clock mac=");
    if (mac_at == std::string::npos) continue;
    ClockFigures& f = clocks[line.substr(mac_at + 10, 17)];
    f.requests = Field(line, "requests");
    f.set_datetime = Field(line, "set_datetime");
    f.answers = Field(line, "answers");
    f.answers_lost = Field(line, "answers_lost");
    f.lost = Field(line, "lost");
    f.malformed_sent = Field(line, "malformed_sent");
  }
  return clocks;
}

// UDP datagrams the namespace's kernel dropped for want of buffer room.
long UdpReceiveErrors() {
  std::ifstream snmp("/proc/net/snmp");
  std::string names, values;
  for (std::string line; std::getline(snmp, line);) {
    if (line.rfind("Udp:", 0) != 0) continue;
    if (names.empty()) {
      names = line;
    } else {
      values = line;
      break;
    }
  }
  std::istringstream n(names), v(values);
  long errors = 0;
  for (std::string name, value; n >> name && v >> value;) {
    if (name == "InErrors") errors += std::stol(value);
  }
  return errors;
}

// The answer lines the tool printed, per MAC ("0A:54:...").
std::map<std::string, long> AnswerLines(const std::string& out,
                                        const std::string& words) {
  std::map<std::string, long> per_mac;
  const std::string tail = "]: " + words + "\n";
  for (std::size_t at = out.find(tail); at != std::string::npos;
       at = out.find(tail, at + tail.size())) {
    if (at >= 17) ++per_mac[out.substr(at - 17, 17)];
  }
  return per_mac;
}

// Runs a program to its end with standard output into `out_path` and
// standard input from /dev/null; its exit code, or -1.
int RunToEnd(const std::vector<std::string>& argv, const std::string& out_path,
             std::chrono::seconds limit) {
  tvn::testing::ChildOptions options;
  options.stdout_path = out_path;
  options.stop_signal = SIGKILL;
  tvn::testing::ChildProcess child(argv, options);
  if (!child.started()) return -1;
  const std::optional<int> code = child.WaitForExit(limit);
  return code && !child.ended_by_signal() ? *code : -1;
}

class ConsoleSoak : public ::testing::TestWithParam<int> {};

TEST_P(ConsoleSoak, LossyDuplicatingHostileFleetOfAThousandClocks) {
  ClockSimProcess sim;
  std::vector<std::string> sim_args = {
      "--count", std::to_string(kClocks), "--seed", std::to_string(GetParam()), "--faults",
      "request-loss=0.2,answer-loss=0.2,duplicate"};
  for (int i = 0; i < kClocks; ++i) {
    if (Hostile(i)) sim_args.insert(sim_args.end(), {"--clock-faults", Mac(i) + "=hostile=1"});
    if (Silent(i)) sim_args.insert(sim_args.end(), {"--clock-faults", Mac(i) + "=silent"});
  }
  ASSERT_TRUE(sim.StartAndWaitReady(sim_args)) << sim.Stderr();

  // The first list has every clock and the strangers; the second renames
  // some of them, which must update their rows, not add new ones.
  std::string first, second;
  std::vector<std::string> table_order;  // MACs without separators
  std::map<std::string, std::string> expected_name;
  for (int i = 0; i < kClocks; ++i) {
    const std::string mac = Mac(i);
    first += mac + ";" + (LeftAlone(i) ? "1" : "0") + ";10.0." +
             std::to_string(i / 250) + "." + std::to_string(i % 250 + 2) + ";" +
             (WrongPassword(i) ? "1234" : "0000") + ";First-" +
             std::to_string(i) + ";\r\n";
    expected_name[Mac(i, "")] = "First-" + std::to_string(i);
    table_order.push_back(Mac(i, ""));
    if (i == kClocks / 2) {
      for (int k = 0; k < kStrangers; ++k) {
        first += StrangerMac(k) + ";0;10.9.9." + std::to_string(k) +
                 ";0000;Stranger;\r\n";
        table_order.push_back(StrangerMac(k, ""));
        expected_name[StrangerMac(k, "")] = "Stranger";
      }
    }
    if (ListedAgain(i)) {
      second += mac + ";" + (LeftAlone(i) ? "1" : "0") + ";10.0." +
                std::to_string(i / 250) + "." + std::to_string(i % 250 + 2) +
                ";" + (WrongPassword(i) ? "1234" : "0000") + ";Again-" +
                std::to_string(i) + ";\n";
      expected_name[Mac(i, "")] = "Again-" + std::to_string(i);
    }
  }
  const std::string first_path = sim.PathOf("first.csv");
  const std::string second_path = sim.PathOf("second.csv");
  std::ofstream(first_path, std::ios::binary) << first;
  std::ofstream(second_path, std::ios::binary) << second;
  const std::string result_log = sim.PathOf("result.log");

  const int exit_code =
      RunToEnd({TVRN_CONTROL_PATH, "config=" + first_path,
                "config=" + second_path, "log=" + result_log},
               sim.PathOf("out.txt"), 120s);
  ASSERT_EQ(0, sim.Stop());
  ASSERT_EQ(0, exit_code) << ReadFile(sim.PathOf("out.txt"));
  const std::string out = ReadFile(sim.PathOf("out.txt"));

  std::string head;
  const std::map<std::string, ClockFigures> clocks = LastSummary(sim.Log(), head);
  ASSERT_EQ(static_cast<std::size_t>(kClocks), clocks.size()) << head;

  // The result log: start line, each row once in table order, closing line.
  std::istringstream log_lines(ReadFile(result_log));
  std::vector<std::string> rows;
  for (std::string line; std::getline(log_lines, line);) rows.push_back(line);
  ASSERT_EQ(table_order.size() + 2, rows.size());
  EXPECT_NE(std::string::npos, rows.front().find(";SYNC_START;;;;"));
  EXPECT_NE(std::string::npos, rows.back().find(";SYNC_DONE;;;;"));

  // Datagrams the namespace's kernel dropped are the network's losses.
  const long dropped = UdpReceiveErrors();
  std::map<std::string, long> handled = AnswerLines(out, "Datetime updated");
  for (const auto& [mac, n] : AnswerLines(out, "Error!!! Bad password!"))
    handled[mac] += n;
  long answers_right = 0, answers_wrong = 0, lost = 0, answers_lost = 0,
       malformed = 0, requests = 0, lost_by_us = 0, handled_total = 0;
  int mismatches = 0;
  std::set<std::string> seen;
  const std::regex row_form("[0-9. :]{19};([A-Z_]+);([0-9A-F]{12});([0-9.]+);([^;]*);");
  for (std::size_t r = 0; r < table_order.size(); ++r) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(rows[r + 1], m, row_form)) << rows[r + 1];
    const std::string word = m[1], mac = m[2], name = m[4];
    EXPECT_EQ(table_order[r], mac) << "row " << r;
    EXPECT_TRUE(seen.insert(mac).second) << "row doubled: " << mac;

    // Which clock, and what it did.
    int index = -1;
    for (int i = 0; i < kClocks && index < 0; ++i)
      if (Mac(i, "") == mac) index = i;
    std::string expected;
    if (index < 0) {
      expected = "NO_ANSWER";
      EXPECT_EQ(expected_name[mac], name);
    } else {
      const ClockFigures& f = clocks.at(Mac(index));
      requests += f.requests;
      lost += f.lost;
      answers_lost += f.answers_lost;
      malformed += f.malformed_sent;
      if (LeftAlone(index)) {
        expected = "IGNORE";
        EXPECT_EQ(0, f.requests) << mac;
      } else {
        if (dropped == 0) {
          EXPECT_EQ(5, f.set_datetime) << mac << ": five passes, five requests";
        }
        (WrongPassword(index) ? answers_wrong : answers_right) += f.answers;
        // Every answer copy that arrived is printed once; a hostile clock's
        // cut copies may still carry a whole header and count as well.
        const long lines = handled[Mac(index)];
        handled_total += lines;
        lost_by_us += std::max(0L, f.answers - lines);
        if (!Hostile(index) && dropped == 0) {
          EXPECT_EQ(f.answers, lines) << mac;
        }
        expected = f.answers == 0      ? "NO_ANSWER"
                   : WrongPassword(index) ? "BAD_PASSWORD"
                                          : "OK";
      }
      // A hostile clock's malformed device-info may rename its row.
      if (!Hostile(index)) {
        EXPECT_EQ(expected_name[mac], name) << mac;
      }
    }
    if (word != expected) {
      ++mismatches;
      ADD_FAILURE() << mac << " reported " << word << ", clock_sim says " << expected;
    }
  }

  std::printf(
      "soak figures: requests=%ld (lost by fault %ld), answers sent=%ld "
      "(ETH_ANS_DATETIME %ld, ETH_BAD_PASS %ld; lost by fault %ld), malformed "
      "sent=%ld, answer lines printed=%ld, kernel UDP drops=%ld, answers lost "
      "by tvrn_control=%ld, result rows=%zu\n",
      requests, lost, answers_right + answers_wrong, answers_right,
      answers_wrong, answers_lost, malformed, handled_total, dropped,
      lost_by_us, table_order.size());
  if (dropped == 0) {
    EXPECT_EQ(0, lost_by_us);
    EXPECT_EQ(0, mismatches);
  } else {
    // Only what the kernel dropped may be missing.
    EXPECT_LE(lost_by_us, dropped);
    EXPECT_LE(mismatches, dropped);
  }
  EXPECT_GT(malformed, 0);
  EXPECT_GT(answers_lost, 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ConsoleSoak, ::testing::Values(11, 23, 37));

}  // namespace
