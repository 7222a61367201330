// The metrics file as a real monitoring set-up reads it: Debian's node
// exporter serves the test's folder with its textfile collector, and
// Prometheus scrapes it every second with the shipped alert rules.  Both run
// inside the test's private network namespace on loopback ports, with
// folders of their own, and are stopped by their process ids.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sync_tool/run_metrics.h"
#include "tests/support/child_process.h"
#include "tests/support/pass_through_file_system.h"
#include "tests/support/clock_sim_process.h"
#include "text/cp1251.h"

namespace tvn::sync {
namespace {

using namespace std::chrono_literals;
using tvn::testing::ChildOptions;
using tvn::testing::ChildProcess;
using tvn::testing::ClockSimProcess;
using tvn::testing::ReadFile;
using tvn::testing::TemporaryDirectory;
using tvn::testing::WaitUntil;
using tvn::testing::WriteFile;

// Every test case has a network namespace of its own: fixed ports.
constexpr int kExporterPort = 9100;
constexpr int kPrometheusPort = 9090;

std::string Cp1251(const char* utf8) {
  std::string out;
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. A failed conversion marks the test as failed but still returns `out`.
  EXPECT_TRUE(text::Utf8ToCp1251(utf8, out)) << utf8;
  return out;
}

// The body of GET `target` from 127.0.0.1:`port`; empty when the server
// does not answer or answers other than 200.
std::string HttpGet(int port, const std::string& target) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
      0) {
    // HTTP/1.0 with "Connection: close" lets the end of the connection mark the end of the body,
    // so the loop below reads until recv gives 0 and needs no length or chunk parsing.
    const std::string request = "GET " + target +
                                " HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                                "Connection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a connection the server has already closed into an error return; without
    // it SIGPIPE would kill the test.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[65536];
      for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(got));
    }
  }
  close(fd);
  const std::size_t body = reply.find("\r\n\r\n");
  // "HTTP/1.0" and "HTTP/1.1" are eight characters long, so the status must start at index 8; a
  // 200 further on in the headers or body does not count.
  if (!reply.starts_with("HTTP/1.") || reply.find(" 200 ") != 8 ||
      body == std::string::npos)
    return "";
  // Skips the four characters of the blank line. A 200 with an empty body therefore looks like no
  // answer to the callers.
  return reply.substr(body + 4);
}

std::string UrlEncoded(std::string_view text) {
  std::string encoded;
  // The unsigned type matters: UTF-8 bytes above 0x7F would be negative as plain char, which
  // isalnum and the digit lookup cannot take. A brace becomes "%7B", and the first byte of a
  // Cyrillic letter such as 0xD0 becomes "%D0".
  for (const unsigned char byte : text) {
    if (std::isalnum(byte) || byte == '_' || byte == '.' || byte == '-')
      encoded += static_cast<char>(byte);
    else
      encoded += "%" + std::string(1, "0123456789ABCDEF"[byte >> 4]) +
                 std::string(1, "0123456789ABCDEF"[byte & 15]);
  }
  return encoded;
}

// Both output streams go to one file, which the fixtures print when a start or a run fails.
ChildOptions QuietChild(const std::string& out_path) {
  ChildOptions options;
  options.stdout_path = out_path;
  options.stderr_to_stdout = true;
  options.stop_grace = 5s;
  return options;
}

// The node exporter with only its textfile collector, on the test's
// folder `textfile/`.
class MetricsCollector : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // The folder has to exist before the exporter is pointed at it.
    std::filesystem::create_directory(TextfileDir());
    exporter_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{
            TVN_NODE_EXPORTER_PROGRAM,
            "--web.listen-address=127.0.0.1:" + std::to_string(kExporterPort),
            "--collector.disable-defaults", "--collector.textfile",
            "--collector.textfile.directory=" + TextfileDir()},
        QuietChild(dir_.PathOf("exporter.out")));
    // The wait ends on the first answer or as soon as the exporter has exited, and the second Poll
    // turns an exit into a failure. A program that dies at once is thus reported with its output
    // right away, not after the whole timeout.
    ASSERT_TRUE(WaitUntil([this] {
      return !Scrape().empty() || exporter_->Poll().has_value();
    }) && !exporter_->Poll().has_value())
        << ReadFile(dir_.PathOf("exporter.out"));
  }

  std::string TextfileDir() const { return dir_.PathOf("textfile"); }
  std::string MetricsPath() const { return TextfileDir() + "/tvrn.prom"; }
  std::string Scrape() const { return HttpGet(kExporterPort, "/metrics"); }

  // Declared before exporter_ on purpose: members are destroyed in reverse order, so the exporter
  // is gone before the folder it serves.
  TemporaryDirectory dir_{"metrics_prometheus_test"};
  std::unique_ptr<ChildProcess> exporter_;
};

// A file system whose write of the new file stops halfway until released,
// so the test can look at the folder while the file is half-written.
class StallingWrites final : public tvn::testing::PassThroughFileSystem {
 public:
  long Write(files::FileHandle file, const void* data,
             std::size_t size) override {
    const std::size_t half = size / 2;
    const long put = native_.Write(file, data, half);
    std::unique_lock<std::mutex> lock(mutex_);
    // Set under the mutex, so WaitUntilStalled sees it whether it starts waiting before or after
    // this point. The wait below gives the mutex up, which lets Release take it.
    stalled_ = true;
    changed_.notify_all();
    // released_ is never reset, so after one Release further writes pass through without stopping.
    changed_.wait(lock, [this] { return released_; });
    lock.unlock();
    // Checked only after the stall: returning earlier would leave the test thread stuck in
    // WaitUntilStalled if the first half failed.
    if (put < 0) return put;
    const long rest = native_.Write(
        file, static_cast<const char*>(data) + half, size - half);
    // The two halves are reported as one write, so the caller sees the full count: 101 bytes go
    // out as 50 and 51 and return 101.
    return rest < 0 ? rest : put + rest;
  }
  void WaitUntilStalled() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stalled_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stalled_ = false;
  bool released_ = false;
};

// The exit code is the mark by which the test tells one written file from another: 2 for the old
// one, 0 for the new. Each name becomes a clock that did not answer once.
RunFigures FiguresWithNames(int exit_code,
                            const std::vector<std::string>& names_cp1251) {
  RunFigures run;
  run.end = 1'700'000'000;
  run.exit_code = exit_code;
  run.duration_seconds = 6.25;
  run.clocks_tried = true;
  uint8_t last = 0;
  for (const std::string& name : names_cp1251) {
    ClockFigures clock;
    // The last byte counts up from 01, which keeps clocks distinct even when their names are equal
    // or empty. It is a single byte, so at most 255 names stay unique.
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, ++last};
    std::memcpy(clock.mac, mac, 6);
    clock.name = name;
    clock.status = kStatusNoAnswer;
    clock.consecutive_failures = 1;
    run.clocks.push_back(clock);
  }
  return run;
}

// Names that need the text format's escapes reach the collector intact,
// and while a new file is half-written the collector still serves the
// whole old one, never an error.
TEST_F(MetricsCollector, ReadsEveryNameAndNeverAHalfWrittenFile) {
  // One name per special case: quotes, a backslash, a line break, a byte that CP1251 leaves
  // unassigned, and an empty name, which is written too but has no check of its own below.
  const std::vector<std::string> names = {
      Cp1251("Двор \"1\""), "back\\slash", "two\nlines", "\x98", ""};
  ASSERT_EQ("", WriteMetricsFile(files::NativeFileSystem(), MetricsPath(),
                                 FormatMetricsText(FiguresWithNames(2, names))));
  std::string scraped;
  ASSERT_TRUE(WaitUntil([&] {
    scraped = Scrape();
    return scraped.find("tvrn_last_run_exit_code 2\n") != std::string::npos;
  })) << scraped;
  EXPECT_NE(std::string::npos, scraped.find("node_textfile_scrape_error 0\n"));
  // These are the names as the exporter must print them, with C++ escaping on top: the quotes
  // arrive as \" and the line break as \n in two characters. The unassigned byte must come out as
  // U+FFFD, whose UTF-8 form is EF BF BD.
  for (const char* name : {"Двор \\\"1\\\"", "back\\\\slash", "two\\nlines",
                           "\xEF\xBF\xBD"}) {
    // The text after the name asks for `name` as the last label and a sample value of exactly 1.
    EXPECT_NE(std::string::npos,
              scraped.find(std::string("name=\"") + name + "\"} 1\n"))
        << name << "\n"
        << scraped;
  }

  StallingWrites stalling;
  // Preset to a non-empty text, so the later comparison with "" proves that the writer really
  // finished and reported success.
  std::string failure = "not written";
  // The write needs a thread of its own because it blocks inside StallingWrites until Release is
  // called.
  std::thread writer([&] {
    failure = WriteMetricsFile(stalling, MetricsPath(),
                               FormatMetricsText(FiguresWithNames(0, {"new"})));
  });
  stalling.WaitUntilStalled();
  // A single scrape without retries: the answer has to be right at this very moment, with half of
  // the new file on disk.
  scraped = Scrape();
  // Release and join come before any check, so no failing one can leave the writer blocked, and
  // join makes `failure` readable from this thread.
  stalling.Release();
  writer.join();
  EXPECT_EQ("", failure);
  EXPECT_NE(std::string::npos, scraped.find("node_textfile_scrape_error 0\n"))
      << scraped;
  // Still 2, the old run's code: the half-written file must not have replaced the old one.
  EXPECT_NE(std::string::npos, scraped.find("tvrn_last_run_exit_code 2\n"))
      << scraped;
  EXPECT_NE(std::string::npos, scraped.find("name=\"two\\nlines\""));

  // No wait is needed here, as the textfile collector reads the folder anew on each scrape.
  scraped = Scrape();
  EXPECT_NE(std::string::npos, scraped.find("tvrn_last_run_exit_code 0\n"))
      << scraped;
  EXPECT_NE(std::string::npos, scraped.find("node_textfile_scrape_error 0\n"));
}

// Prometheus scraping the exporter every second and evaluating the shipped
// rules every second, against whole tvrn_control runs on clock_sim.
class MetricsPrometheus : public MetricsCollector {
 protected:
  void SetUp() override {
    MetricsCollector::SetUp();
    // A fatal assertion leaves only the function it stands in, so without this check Prometheus
    // would be started even though the exporter never came up.
    if (HasFatalFailure()) return;
    WriteFile(dir_.PathOf("prometheus.yml"),
              "global:\n"
              "  scrape_interval: 1s\n"
              "  evaluation_interval: 1s\n"
              "rule_files:\n"
              "  - " TVN_ALERT_RULES "\n"
              "scrape_configs:\n"
              "  - job_name: node\n"
              "    static_configs:\n"
              "      - targets: ['127.0.0.1:" +
                  std::to_string(kExporterPort) + "']\n");
    prometheus_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{
            TVN_PROMETHEUS_PROGRAM,
            "--config.file=" + dir_.PathOf("prometheus.yml"),
            "--storage.tsdb.path=" + dir_.PathOf("data"),
            "--web.listen-address=127.0.0.1:" +
                std::to_string(kPrometheusPort)},
        QuietChild(dir_.PathOf("prometheus.out")));
    // The ready page answers 200 only once start-up is over, and HttpGet gives "" for other codes.
    // As with the exporter, an early exit ends the wait and fails.
    ASSERT_TRUE(WaitUntil([this] {
      return !HttpGet(kPrometheusPort, "/-/ready").empty() ||
             prometheus_->Poll().has_value();
    }) && !prometheus_->Poll().has_value())
        << ReadFile(dir_.PathOf("prometheus.out"));
  }

  // The JSON of an instant query.
  std::string Query(const std::string& promql) const {
    return HttpGet(kPrometheusPort,
                   "/api/v1/query?query=" + UrlEncoded(promql));
  }
  // True once the query gives one sample of value `value`.
  bool QueryGives(const std::string& promql, const std::string& value) const {
    const std::string json = Query(promql);
    // Matches a sample such as "value":[1700000000.5,"3"]. `value` is pasted in as a regular
    // expression, so a caller may pass a pattern; the quotes on both sides keep "3" from matching
    // 13. A query without results has no such pair and gives false.
    const std::regex sample("\"value\":\\[[0-9.e+]+,\"" + value + "\"\\]");
    std::smatch match;
    return std::regex_search(json, match, sample);
  }

  // A member of the derived fixture is destroyed before those of the base, so Prometheus stops
  // before the exporter and before its data folder goes.
  std::unique_ptr<ChildProcess> prometheus_;
};

// The result log holds two earlier nights in which the silent clock
// failed; tonight's run makes it three in a row.  The run's series reach
// Prometheus, and the clock's alert fires for that clock alone, with the
// site's (half the clocks failed).
TEST_F(MetricsPrometheus, ARunsSeriesArriveAndAClockFailingThreeRunsAlerts) {
  ClockSimProcess clock_sim;
  WriteFile(dir_.PathOf("fleet.ini"),
            "[defaults]\npassword = 1234\n"
            "[clock]\nmac = 00:11:22:33:44:01\nname = Hall\nip = 10.0.0.1\n"
            "[clock]\nmac = 00:11:22:33:44:02\nname = Yard\nip = 10.0.0.2\n"
            "faults = silent\n");
  ASSERT_TRUE(clock_sim.StartAndWaitReady(
      {"--fleet", dir_.PathOf("fleet.ini"), "--quiet"}));
  // The second clock is called Yard in the fleet and the log but has a quoted Cyrillic name here.
  // The queries below expect this one, so the name must come from the config while the MAC ties
  // the log's records to the clock.
  WriteFile(dir_.PathOf("config.csv"),
            "00:11:22:33:44:01;0;10.0.0.1;1234;Hall;\r\n"
            "00:11:22:33:44:02;0;10.0.0.2;1234;" +
                Cp1251("Двор \"1\"") + ";\r\n");
  // The second clock is OK on the 14th and silent on the 15th and 16th, so tonight's NO_ANSWER
  // makes three. The first one is OK throughout and must show 0.
  WriteFile(dir_.PathOf("result.log"),
            "14.12.2026 03:15:00;SYNC_START;;;;\n"
            "14.12.2026 03:15:00;OK;001122334401;10.0.0.1;Hall;\n"
            "14.12.2026 03:15:00;OK;001122334402;10.0.0.2;Yard;\n"
            "14.12.2026 03:15:00;SYNC_DONE;;;;\n"
            "15.12.2026 03:15:00;SYNC_START;;;;\n"
            "15.12.2026 03:15:00;OK;001122334401;10.0.0.1;Hall;\n"
            "15.12.2026 03:15:00;NO_ANSWER;001122334402;10.0.0.2;Yard;\n"
            "15.12.2026 03:15:00;SYNC_DONE;;;;\n"
            "16.12.2026 03:15:00;SYNC_START;;;;\n"
            "16.12.2026 03:15:00;OK;001122334401;10.0.0.1;Hall;\n"
            "16.12.2026 03:15:00;NO_ANSWER;001122334402;10.0.0.2;Yard;\n"
            "16.12.2026 03:15:00;SYNC_DONE;;;;\n");
  ChildProcess control({TVRN_CONTROL_PATH, "config=" + dir_.PathOf("config.csv"),
                        "log=" + dir_.PathOf("result.log"),
                        "metrics=" + MetricsPath()},
                       QuietChild(dir_.PathOf("control.out")));
  // A run that does not end in time becomes -1 and fails as well. Code 0 is expected even though
  // one of the two clocks stays silent.
  ASSERT_EQ(0, control.WaitForExit(90s).value_or(-1))
      << ReadFile(dir_.PathOf("control.out"));

  // Only this first query waits for a scrape. The other series come from the same metrics file, so
  // they are queried once, without retries.
  EXPECT_TRUE(WaitUntil([this] {
    return QueryGives("tvrn_last_run_exit_code{job=\"node\"}", "0");
  })) << Query("tvrn_last_run_exit_code");
  EXPECT_TRUE(QueryGives("tvrn_last_run_clocks{result=\"NO_ANSWER\"}", "1"));
  EXPECT_TRUE(QueryGives("tvrn_last_run_clocks{result=\"OK\"}", "1"));
  // A PromQL comparison filters: it keeps the left-hand value when it holds and returns nothing
  // otherwise. That value is not known beforehand, so the pattern takes any number, and a match
  // means the run ended under 60 seconds ago.
  EXPECT_TRUE(QueryGives("time() - tvrn_last_run_end_timestamp_seconds < 60",
                         "[0-9.e+-]+"));
  EXPECT_TRUE(QueryGives(
      "tvrn_clock_consecutive_failures{name=\"Двор \\\"1\\\"\","
      "mac=\"00:11:22:33:44:02\"}",
      "3"))
      << Query("tvrn_clock_consecutive_failures");
  EXPECT_TRUE(QueryGives(
      "tvrn_clock_consecutive_failures{mac=\"00:11:22:33:44:01\"}", "0"));
  // Its last success: the first night's start, in this PC's time zone.
  std::tm first_night{};
  // std::tm counts years from 1900 and months from 0, so 11 is December.
  first_night.tm_year = 2026 - 1900;
  first_night.tm_mon = 11;
  first_night.tm_mday = 14;
  first_night.tm_hour = 3;
  first_night.tm_min = 15;
  // A negative value lets mktime work out whether daylight saving time applies on that date.
  first_night.tm_isdst = -1;
  EXPECT_TRUE(QueryGives(
      "tvrn_clock_last_success_timestamp_seconds{mac=\"00:11:22:33:44:02\"}",
      std::to_string(static_cast<long long>(std::mktime(&first_night)))))
      << Query("tvrn_clock_last_success_timestamp_seconds");

  std::string alerts;
  // The rules are evaluated on their own schedule after the scrape, so both alerts are waited for
  // together. `alerts` keeps the last reply, and the checks below all look at that one snapshot.
  EXPECT_TRUE(WaitUntil([&] {
    alerts = HttpGet(kPrometheusPort, "/api/v1/alerts");
    return alerts.find("\"alertname\":\"TvrnControlClockFailing\"") !=
               std::string::npos &&
           alerts.find("\"alertname\":\"TvrnControlSiteFailing\"") !=
               std::string::npos;
  })) << alerts;
  // The API lists pending alerts beside firing ones, so finding the names is not enough: no listed
  // alert may still be pending.
  EXPECT_EQ(std::string::npos, alerts.find("\"state\":\"pending\""))
      << alerts;
  EXPECT_NE(std::string::npos, alerts.find("\"mac\":\"00:11:22:33:44:02\""))
      << alerts;
  EXPECT_EQ(std::string::npos, alerts.find("\"mac\":\"00:11:22:33:44:01\""))
      << alerts;
  EXPECT_EQ(std::string::npos, alerts.find("TvrnControlNoRun")) << alerts;
}

}  // namespace
}  // namespace tvn::sync
