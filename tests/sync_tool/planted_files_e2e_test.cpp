// tvrn_control against input files it cannot use: missing, unreadable for
// the user it runs as, not regular files (a FIFO or a device another user
// could plant), a list that gives no clock, and a result log link in a
// shared directory.  The run must end, say which file and why, end with the
// exit code that tells its scheduler, and leave a link's target alone.  The
// program runs as a child process inside the test's private network
// namespace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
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

// The unprivileged user a service manager's dynamic user stands for.
constexpr const char* kAsNobody[] = {"/usr/bin/setpriv", "--reuid=65534",
                                     "--regid=65534", "--clear-groups"};

ControlRun RunControl(const TemporaryDirectory& dir,
                      const std::vector<std::string>& arguments,
                      bool as_nobody = false) {
  std::vector<std::string> argv;
  if (as_nobody) argv.assign(std::begin(kAsNobody), std::end(kAsNobody));
  argv.push_back(TVRN_CONTROL_PATH);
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
  ASSERT_EQ(run.exit_code, std::optional<int>(2)) << run.out;
  const std::string refused = "\" is not a regular file\n";
  EXPECT_NE(run.out.find("ARG: config.\nwarning: \"" + fifo + refused +
                         "ARG: config.\nwarning: \"/dev/zero" + refused +
                         "ARG: smtp.\nwarning: \"" + fifo + refused +
                         "ARG: log.\nInit... Ok.\n\rwarning: \"" + fifo +
                         refused + "Sync time... \n"),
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
  ASSERT_EQ(run.exit_code, std::optional<int>(2)) << run.out;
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

// One row per input the run cannot use, each run alone: the warning that
// names the file and the system's reason, and the exit code.  Permissions
// are tried as an unprivileged user, as the service runs (root reads
// anything).
TEST(PlantedFilesRun, InputsThatCannotBeUsedAreNamedWithTheirReason) {
  TemporaryDirectory dir("planted_files_e2e");
  const std::string d = dir.path();
  ASSERT_EQ(chmod(d.c_str(), 0711), 0);  // the unprivileged user passes
  WriteFile(dir.PathOf("list.csv"), "00:11:22:33:44:01;2;10.0.0.1;1;A;\n", 0644);
  WriteFile(dir.PathOf("root_only.csv"), "00:11:22:33:44:01;2;10.0.0.1;1;A;\n", 0600);
  WriteFile(dir.PathOf("root_only.conf"), "server=127.0.0.1\n", 0600);
  WriteFile(dir.PathOf("empty.csv"), "", 0644);
  WriteFile(dir.PathOf("no_rows.csv"), "not a row\n;;;;;\n", 0644);
  ASSERT_EQ(mkdir(dir.PathOf("folder").c_str(), 0755), 0);
  const std::string list = "config=" + dir.PathOf("list.csv");
  const struct {
    std::vector<std::string> arguments;
    bool as_nobody;
    std::string warning;  // empty: none at all
    int exit_code;
  } cases[] = {
      {{list}, false, "", 0},
      {{list, "config=" + d + "/missing.csv"}, false,
       "cannot read \"" + d + "/missing.csv\": No such file or directory", 2},
      {{list, "config=" + d + "/folder"}, false,
       "\"" + d + "/folder\" is not a regular file", 2},
      {{list, "config=" + d + "/empty.csv"}, false,
       "\"" + d + "/empty.csv\" lists no clock", 0},
      {{"config=" + d + "/no_rows.csv"}, false,
       "\"" + d + "/no_rows.csv\" lists no clock", 0},
      {{list, "smtp=" + d + "/missing.conf"}, false,
       "cannot read \"" + d + "/missing.conf\": No such file or directory", 2},
      {{list, "log=" + d + "/none/result.log"}, false,
       "cannot write \"" + d + "/none/result.log\": No such file or directory", 2},
      {{list, "config=" + d + "/root_only.csv"}, true,
       "cannot read \"" + d + "/root_only.csv\": Permission denied", 2},
      {{list, "smtp=" + d + "/root_only.conf"}, true,
       "cannot read \"" + d + "/root_only.conf\": Permission denied", 2},
      {{list, "log=" + d + "/folder/result.log"}, true,
       "cannot write \"" + d + "/folder/result.log\": Permission denied", 2},
  };
  for (const auto& c : cases) {
    const std::string what = c.arguments.back();
    if (c.as_nobody && geteuid() != 0) {
      std::printf("skipped as an unprivileged user (needs root): %s\n", what.c_str());
      continue;
    }
    const ControlRun run = RunControl(dir, c.arguments, c.as_nobody);
    EXPECT_EQ(run.exit_code, std::optional<int>(c.exit_code)) << what << run.out;
    if (c.warning.empty()) {
      // This PC's own clock may be unsynchronised; no other warning.
      const std::string others = std::regex_replace(
          run.out, std::regex("warning: this PC's clock[^\n]*\n"), "");
      EXPECT_EQ(others.find("warning: "), std::string::npos) << run.out;
    } else {
      EXPECT_NE(run.out.find("warning: " + c.warning + "\n"), std::string::npos)
          << what << "\n" << run.out;
    }
    // The other list's clock is still set and reported.
    if (c.arguments.front() == list) {
      EXPECT_NE(run.out.find("A -> success;\n"), std::string::npos) << what;
    }
    EXPECT_NE(run.out.find("\n\ndone.\n\n"), std::string::npos) << what;
  }
}

}  // namespace
