// clock_sim_process.cpp - clock_sim as a child process of a test.
#include "tests/clock_sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Runs one clock_sim child at a time in a temporary directory that collects its ready file, log
// and output. The pid is the state shared by the methods: positive while a child has not been
// reaped, and set to -1 once it has been or when the spawn fails. Waiting is done by polling, so
// readiness, exit and summaries are each a condition handed to WaitUntil.
extern char** environ;

namespace tvn::testing {
namespace {

std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Moving on by one character counts overlapping matches too: "aa" is found twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1))
    ++n;
  return n;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // One last look after the deadline, so an overlong sleep does not fail a condition that has
    // come true meanwhile.
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

ClockSimProcess::ClockSimProcess() {
  char pattern[] = "/tmp/clock_sim_test_XXXXXX";
  if (mkdtemp(pattern) != nullptr) directory_ = pattern;
}

ClockSimProcess::~ClockSimProcess() {
  if (pid_ > 0) Stop();
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

std::string ClockSimProcess::PathOf(const std::string& name) const {
  return directory_ + "/" + name;
}

bool ClockSimProcess::Start(const std::vector<std::string>& arguments) {
  if (directory_.empty() || pid_ > 0) return false;
  std::vector<std::string> words = {CLOCK_SIM_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  for (const char* extra : {"--ready-file", "ready", "--log", "log"}) {
    const std::string word = extra;
    // Options pass unchanged, while the other words become paths: "ready" turns into directory_ +
    // "/ready".
    words.push_back(word.rfind("--", 0) == 0 ? word : PathOf(word));
  }
  std::vector<char*> argv;
  // The pointers lead into the strings of words, which must stay unchanged until the spawn has
  // returned.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, PathOf("stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, PathOf("stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int failed =
      posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The pid is unspecified after a failed spawn, so it must not be left looking like a child.
  if (failed != 0) pid_ = -1;
  return failed == 0;
}

bool ClockSimProcess::StartAndWaitReady(
    const std::vector<std::string>& arguments) {
  if (!Start(arguments)) return false;
  bool ended = false;
  const bool ready = WaitUntil([&] {
    if (access(PathOf("ready").c_str(), F_OK) == 0) return true;
    int status;
    // A child that dies before it is ready is reaped here, which ends the wait early instead of
    // using up the limit.
    ended = waitpid(pid_, &status, WNOHANG) == pid_;
    if (ended) pid_ = -1;
    return ended;
  });
  return ready && !ended;
}

void ClockSimProcess::Signal(int signal_number) {
  if (pid_ > 0) kill(pid_, signal_number);
}

int ClockSimProcess::Stop() {
  Signal(SIGTERM);
  return WaitForExit();
}

int ClockSimProcess::WaitForExit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  int status = 0;
  const bool ended =
      WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
  // The pid is kept on a timeout, so a later call can still signal and reap the child.
  if (!ended) return -1;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ClockSimProcess::RequestSummary() {
  // Counted before the signal, so that summaries already in the log are not taken for the
  // requested one.
  const std::size_t before = CountOf(Log(), "summary end\n");
  Signal(SIGUSR1);
  std::string log;
  const bool done = WaitUntil([&] {
    log = Log();
    return CountOf(log, "summary end\n") > before;
  });
  return done ? log : std::string();
}

std::string ClockSimProcess::Log() const { return ReadFile(PathOf("log")); }
std::string ClockSimProcess::Stdout() const {
  return ReadFile(PathOf("stdout"));
}
std::string ClockSimProcess::Stderr() const {
  return ReadFile(PathOf("stderr"));
}

}  // namespace tvn::testing
