// sync_bench - a whole tvrn_control run against 10, 1,000 and 10,000
// simulated clocks: wall time from start to exit, and how many clocks the
// result log shows as OK.  Every clock confirms, so every row should be OK
// and the wall time should stay that of the fixed passes and waits (3.2 s)
// plus output.
//
// Starts clock_sim and tvrn_control as child processes, so run it inside
// the private namespace: scripts/netns_run.sh build/default/bin/sync_bench
// Optional arguments: the fleet sizes to run (default 10 1000 10000).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Steady = std::chrono::steady_clock;

pid_t Spawn(std::vector<std::string> words, const std::string& out_path) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int CountOf(const std::string& text, const std::string& word) {
  int count = 0;
  for (std::size_t at = text.find(word); at != std::string::npos;
       at = text.find(word, at + 1))
    ++count;
  return count;
}

void BenchRun(int clocks) {
  char pattern[] = "/tmp/sync_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  const std::string dir = pattern;
  const std::string ready = dir + "/ready";
  const std::string list = dir + "/config.csv";
  const std::string log = dir + "/result.log";
  const pid_t sim =
      Spawn({CLOCK_SIM_PATH, "--count", std::to_string(clocks), "--password",
             "1A2B", "--write-device-list", list, "--quiet", "--log",
             dir + "/sim.log", "--ready-file", ready},
            dir + "/sim.out");
  bool sim_ready = false;
  for (int i = 0; sim > 0 && i < 3000 && !sim_ready; ++i) {
    sim_ready = access(ready.c_str(), F_OK) == 0;
    if (!sim_ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!sim_ready) {
    std::printf("%6d clocks: clock_sim did not start\n", clocks);
    return;
  }

  const auto start = Steady::now();
  const pid_t run = Spawn({TVRN_CONTROL_PATH, "config=" + list, "log=" + log},
                          dir + "/out.txt");
  const int exit_code = run > 0 ? WaitExit(run) : -1;
  const double seconds =
      std::chrono::duration<double>(Steady::now() - start).count();
  kill(sim, SIGTERM);
  WaitExit(sim);

  const std::string rows = ReadFile(log);
  const std::size_t output = ReadFile(dir + "/out.txt").size();
  std::printf(
      "%6d clocks: wall %5.2f s, exit %d, OK %6d of %6d, NO_ANSWER %d, "
      "other %d, console output %zu bytes\n",
      clocks, seconds, exit_code, CountOf(rows, ";OK;"), clocks,
      CountOf(rows, ";NO_ANSWER;"),
      CountOf(rows, ";BAD_PASSWORD;") + CountOf(rows, ";UNDEF;") +
          CountOf(rows, ";IGNORE;"),
      output);
  const std::string command = "rm -rf '" + dir + "'";
  if (std::system(command.c_str()) != 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10, 1000, 10000};
  for (const int clocks : sizes) BenchRun(clocks);
  return 0;
}
