// child_process.h - a program started by a test or a benchmark as a child
// process, with its standard streams on files, a pipe or an open descriptor;
// ended by its process id when it goes out of scope.  Also the small waits
// and file reads every such test needs.
//
// Used from the test's (or benchmark's) main thread.
#ifndef TVN_TESTS_SUPPORT_CHILD_PROCESS_H
#define TVN_TESTS_SUPPORT_CHILD_PROCESS_H

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tvn::testing {

// Where the child's standard streams go and how it is ended.
struct ChildOptions {
  // Input: an open descriptor when `stdin_fd` >= 0, else a pipe the caller
  // writes through WriteStdin when `stdin_pipe`, else the file `stdin_path`
  // (empty: the caller's own input).
  int stdin_fd = -1;
  bool stdin_pipe = false;
  std::string stdin_path = "/dev/null";
  // Output files, created or emptied (empty path: the caller's own stream).
  std::string stdout_path = "/dev/null";
  std::string stderr_path;
  bool stderr_to_stdout = false;  // standard error into the stdout file
  mode_t file_mode = 0600;
  // Sent when the object goes while the child still runs; SIGKILL follows
  // when the child has not ended within `stop_grace`.
  int stop_signal = SIGTERM;
  std::chrono::milliseconds stop_grace = std::chrono::seconds(20);
};

class ChildProcess {
 public:
  // Starts argv[0] (a path) with `argv`; see started().
  ChildProcess(const std::vector<std::string>& argv,
               const ChildOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void Signal(int signal_number);
  // Writes to the input pipe; false when there is none or it failed.
  bool WriteStdin(std::string_view bytes);
  void CloseStdin();

  // The exit code once the child has ended (128 + the signal's number when
  // a signal ended it); nothing while it runs.
  std::optional<int> Poll();
  // Poll until the child ends or `limit` has passed.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit);
  // Blocks until the child ends.
  std::optional<int> Wait();
  // True when the child has ended by a signal rather than by exiting.
  bool ended_by_signal() const { return ended_by_signal_; }
  // `stop_signal`, then waits up to `stop_grace`, then SIGKILL; the exit
  // code as Poll gives it, or nothing when the child was never started.
  std::optional<int> Stop();

 private:
  ChildOptions options_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::optional<int> exit_code_;
  bool ended_by_signal_ = false;
};

// Polls `condition` every few milliseconds until it holds or `limit` has
// passed; returns its last value.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

// Waits until `path` exists or `child` ends or `limit` passes; true when
// the file is there.
bool WaitForFile(const std::string& path, ChildProcess& child,
                 std::chrono::milliseconds limit = std::chrono::seconds(30));

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes `bytes` as the whole file (a new one gets the umask's mode).
void WriteFile(const std::string& path, std::string_view bytes);
// The same, then gives the file `mode`.
void WriteFile(const std::string& path, std::string_view bytes, mode_t mode);

// How often `what` occurs in `text` (overlapping occurrences counted).
std::size_t CountOf(std::string_view text, std::string_view what);

// A fresh directory under /tmp, removed with everything in it at the end.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(const std::string& prefix = "tvn_test");
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  // Empty when the directory could not be made.
  const std::string& path() const { return path_; }
  std::string PathOf(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

}  // namespace tvn::testing

#endif  // TVN_TESTS_SUPPORT_CHILD_PROCESS_H
