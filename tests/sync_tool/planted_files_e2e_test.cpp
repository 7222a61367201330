// tvrn_control against files another user could plant: a FIFO or a device
// as device list, SMTP settings or result log, and a result log link in a
// shared directory.  The run must end, say what it refused, and leave the
// link's target alone.  The program runs as a child process inside the
// test's private network namespace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using tvn::testing::ChildOptions;
using tvn::testing::ChildProcess;
using tvn::testing::ReadFile;
using tvn::testing::TemporaryDirectory;
using tvn::testing::WriteFile;

struct ControlRun {
  std::optional<int> exit_code;
  std::string out;
};

ControlRun RunControl(const TemporaryDirectory& dir,
               const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {TVRN_CONTROL_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ChildOptions options;
  options.stdout_path = dir.PathOf("out.txt");
  options.stop_signal = SIGKILL;
  ChildProcess control(argv, options);
  ControlRun run;
  run.exit_code = control.WaitForExit(60s);  // a run takes about 3 s
  run.out = ReadFile(dir.PathOf("out.txt"));
  return run;
}

TEST(PlantedFilesRun, SpecialFilesAreRefusedAndTheRunEnds) {
  TemporaryDirectory dir("planted_files_e2e");
  ASSERT_EQ(mkfifo(dir.PathOf("fifo").c_str(), 0600), 0);
  const std::string fifo = dir.PathOf("fifo");
  const ControlRun run = RunControl(
      dir, {"config=" + fifo, "config=/dev/zero", "smtp=" + fifo, "log=" + fifo});
  ASSERT_EQ(run.exit_code, std::optional<int>(0)) << run.out;
  const std::string refused = "\" is not a regular file\n";
  EXPECT_NE(run.out.find("ARG: config.\nwarning: \"" + fifo + refused +
                         "ARG: config.\nwarning: \"/dev/zero" + refused +
                         "ARG: smtp.\nwarning: \"" + fifo + refused +
                         "ARG: log.\nwarning: \"" + fifo + refused),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("No mail"), std::string::npos) << run.out;
}

TEST(PlantedFilesRun, AResultLogLinkPlantedInASharedDirectoryIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
  TemporaryDirectory dir("planted_files_e2e");
  const std::string shared = dir.PathOf("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string chosen = dir.PathOf("chosen");
  WriteFile(chosen, "precious\n", 0600);
  ASSERT_EQ(symlink(chosen.c_str(), (shared + "/result.log").c_str()), 0);
  ASSERT_EQ(lchown((shared + "/result.log").c_str(), 4321, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(symlink(dir.PathOf("missing").c_str(), (shared + "/dangling.log").c_str()), 0);
  ASSERT_EQ(lchown((shared + "/dangling.log").c_str(), 4321, static_cast<gid_t>(-1)), 0);

  const ControlRun run = RunControl(
      dir, {"log=" + shared + "/result.log", "log=" + shared + "/dangling.log"});
  ASSERT_EQ(run.exit_code, std::optional<int>(0)) << run.out;
  EXPECT_NE(run.out.find("warning: \"" + shared +
                         "/result.log\" is a symbolic link that another user "
                         "owns in a shared directory; it is not followed\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("/dangling.log\" is a symbolic link"), std::string::npos)
      << run.out;
  EXPECT_EQ(ReadFile(chosen), "precious\n");
  EXPECT_FALSE(std::filesystem::exists(dir.PathOf("missing")));
}

}  // namespace
