// child_process.cpp - posix_spawn with the standard streams set up, and the
// waits around it.
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Spawns a program with its standard streams redirected by spawn file actions, then follows it by
// process id until it has been reaped. The constructor leaves pid_ positive or at -1; Poll and
// Wait are the two places that reap the child and record its exit code, which Signal and Stop
// depend on before sending anything. The free functions poll for conditions and handle the small
// files and scratch directories used around such a child.
extern char** environ;

namespace tvn::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const ChildOptions& options)
    : options_(options) {
  if (argv.empty()) return;
  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps the write end out of the started program, which would otherwise hold its
  // own input open and never see end of file. The copy that dup2 puts on descriptor 0 does not
  // carry the flag.
  if (options.stdin_fd < 0 && options.stdin_pipe &&
      pipe2(pipe_fds, O_CLOEXEC) != 0)
    return;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.stdin_fd, STDIN_FILENO);
  } else if (options.stdin_pipe) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  } else if (!options.stdin_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO,
                                     options.stdin_path.c_str(), O_RDONLY, 0);
  }
  const int create = O_WRONLY | O_CREAT | O_TRUNC;
  if (!options.stdout_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                     options.stdout_path.c_str(), create,
                                     options.file_mode);
  }
  // File actions run in the order they were added, so standard output already points at its file
  // when it is duplicated here, and both streams share one file offset.
  if (options.stderr_to_stdout) {
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  } else if (!options.stderr_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                     options.stderr_path.c_str(), create,
                                     options.file_mode);
  }

  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // On failure the pid is left unspecified, so -1 is put back for started() and the later pid
  // checks.
  if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) !=
      0)
    pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_fds[0] >= 0) {
    close(pipe_fds[0]);
    stdin_ = pipe_fds[1];
  }
}

ChildProcess::~ChildProcess() {
  CloseStdin();
  Stop();
}

void ChildProcess::Signal(int signal_number) {
  // Once the child is reaped the system may give its pid to another process, so a recorded exit
  // code blocks the signal.
  if (pid_ > 0 && !exit_code_) kill(pid_, signal_number);
}

bool ChildProcess::WriteStdin(std::string_view bytes) {
  if (stdin_ < 0) return false;
  return write(stdin_, bytes.data(), bytes.size()) ==
         static_cast<ssize_t>(bytes.size());
}

void ChildProcess::CloseStdin() {
  if (stdin_ >= 0) close(stdin_);
  stdin_ = -1;
}

std::optional<int> ChildProcess::Poll() {
  if (exit_code_ || pid_ <= 0) return exit_code_;
  int status = 0;
  // WNOHANG makes this return 0 while the child runs. An end by SIGTERM (15) is stored as 143, a
  // code a program could also return itself; ended_by_signal_ tells the two apart.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    ended_by_signal_ = !WIFEXITED(status);
    exit_code_ =
        WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return exit_code_;
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds limit) {
  WaitUntil([&] { return Poll().has_value(); }, limit);
  return Poll();
}

std::optional<int> ChildProcess::Wait() {
  if (pid_ <= 0 || exit_code_) return exit_code_;
  int status = 0;
  if (waitpid(pid_, &status, 0) == pid_) {
    ended_by_signal_ = !WIFEXITED(status);
    exit_code_ =
        WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return exit_code_;
}

std::optional<int> ChildProcess::Stop() {
  if (pid_ <= 0 || Poll()) return exit_code_;
  Signal(options_.stop_signal);
  // SIGKILL as the stop signal skips the grace period. On entering this branch the child is still
  // unreaped, so its pid cannot have been reused, and the blocking Wait collects it.
  if (options_.stop_signal == SIGKILL || !WaitForExit(options_.stop_grace)) {
    kill(pid_, SIGKILL);
    Wait();
  }
  return exit_code_;
}

bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // The last check lets a condition that came true during the final sleep still count.
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool WaitForFile(const std::string& path, ChildProcess& child,
                 std::chrono::milliseconds limit) {
  bool ended = false;
  const bool done = WaitUntil(
      [&] {
        // The file is tested before the child, so a program that creates it and exits at once
        // counts as success.
        if (access(path.c_str(), F_OK) == 0) return true;
        ended = child.Poll().has_value();
        return ended;
      },
      limit);
  return done && !ended;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteFile(const std::string& path, std::string_view bytes, mode_t mode) {
  WriteFile(path, bytes);
  chmod(path.c_str(), mode);
}

std::size_t CountOf(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  // Advancing by one finds overlaps: "aa" in "aaa" matches at 0 and 1, giving 2.
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + 1))
    ++n;
  return n;
}

TemporaryDirectory::TemporaryDirectory(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "_XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tvn::testing
