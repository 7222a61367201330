// Tests of the file rules against files another user could plant: special
// files in place of a regular one, symbolic links in shared directories,
// guessable temporary names and the modes of new files.
#include "files/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "device_list/device_list.h"
#include "tests/support/child_process.h"

namespace tvn::files {
namespace {

using tvn::testing::ReadFile;
using tvn::testing::TemporaryDirectory;
using tvn::testing::WriteFile;

constexpr uid_t kOtherUser = 4321;  // owns the planted links

class PlantedFiles : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.PathOf(name); }
  // A directory for links: `mode` (1777 is /tmp's), owned by `owner`.
  std::string SharedDirectory(const std::string& name, mode_t mode,
                              uid_t owner) {
    const std::string path = Path(name);
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }
  // A symbolic link at `link` to `target`, owned by `owner`.
  static void PlantLink(const std::string& target, const std::string& link,
                        uid_t owner) {
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), owner, static_cast<gid_t>(-1)), 0);
  }
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  }

  FileSystem& fs_ = NativeFileSystem();
  TemporaryDirectory dir_{"file_system_test"};
};

// A FIFO without a writer, a device and a directory are refused at once
// with a sentence naming them, for reading and for appending.
TEST_F(PlantedFiles, OnlyRegularFilesAreOpened) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  for (const std::string& path : {Path("fifo"), std::string("/dev/zero"),
                                  dir_.path()}) {
    std::string refusal;
    EXPECT_EQ(fs_.OpenForReading(path, refusal), kNoFile) << path;
    EXPECT_EQ(refusal, "\"" + path + "\" is not a regular file");
    refusal.clear();
    EXPECT_EQ(fs_.OpenForAppending(path, refusal), kNoFile) << path;
    EXPECT_EQ(refusal, "\"" + path + "\" is not a regular file");
  }
  std::string refusal;
  EXPECT_EQ(fs_.OpenForReading(Path("missing"), refusal), kNoFile);
  EXPECT_EQ(refusal, "");  // a missing file is no attack
  WriteFile(Path("plain"), "rows");
  const FileHandle file = fs_.OpenForReading(Path("plain"), refusal);
  ASSERT_NE(file, kNoFile);
  char byte;
  EXPECT_EQ(fs_.Read(file, &byte, 1), 1);
  fs_.Close(file);
}

// The rule the kernel applies with fs.protected_symlinks: in a sticky or
// other-writable directory a link is followed only when it belongs to the
// user or to the directory's owner.  Appending (the result log) and saving
// (config.csv) both keep to it, also for a dangling link.
TEST_F(PlantedFiles, LinksInSharedDirectoriesAreFollowedOnlyFromTrustedOwners) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
  const uid_t me = geteuid();
  const struct {
    const char* what;
    mode_t directory_mode;
    uid_t directory_owner;
    uid_t link_owner;
    bool dangling;
    bool followed;
  } cases[] = {
      {"another user's link in a sticky shared directory", 01777, me, kOtherUser, false, false},
      {"the same, dangling", 01777, me, kOtherUser, true, false},
      {"another user's link in an other-writable directory", 0777, me, kOtherUser, false, false},
      {"another user's link in a sticky directory only", 01755, me, kOtherUser, false, false},
      {"my own link in a sticky shared directory", 01777, me, me, false, true},
      {"my own dangling link there", 01777, me, me, true, true},
      {"the directory owner's link", 01777, kOtherUser, kOtherUser, false, true},
      {"another user's link in a private directory", 0755, me, kOtherUser, false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string directory = SharedDirectory(
        "shared" + std::to_string(n++), c.directory_mode, c.directory_owner);
    const std::string target = Path("chosen" + std::to_string(n));
    if (!c.dangling) WriteFile(target, "precious\n", 0600);
    PlantLink(target, directory + "/result.log", c.link_owner);
    PlantLink(target, directory + "/config.csv", c.link_owner);

    std::string refusal;
    const FileHandle log = fs_.OpenForAppending(directory + "/result.log", refusal);
    EXPECT_EQ(log != kNoFile, c.followed) << c.what;
    if (log != kNoFile) fs_.Close(log);
    const device_list::DeviceListRow row{};
    EXPECT_EQ(device_list::WriteDeviceList(directory + "/config.csv",
                                           std::span(&row, 1)),
              c.followed)
        << c.what;
    if (!c.followed) {
      EXPECT_EQ(refusal, "\"" + directory +
                             "/result.log\" is a symbolic link that another "
                             "user owns in a shared directory; it is not "
                             "followed")
          << c.what;
      EXPECT_EQ(fs_.Inspect(directory + "/config.csv").refusal,
                "\"" + directory +
                    "/config.csv\" is a symbolic link that another user owns "
                    "in a shared directory; it is not followed");
      // The chosen file is untouched, or still missing.
      EXPECT_EQ(ReadFile(target), c.dangling ? "" : "precious\n") << c.what;
      EXPECT_EQ(std::filesystem::exists(target), !c.dangling) << c.what;
    }
  }
}

// Temporary names cannot be guessed and blocked in advance, and a new list
// is private from its first byte whatever the umask.
TEST_F(PlantedFiles, TemporaryNamesAreRandomAndNewListsPrivate) {
  std::string first, second;
  const FileHandle a = fs_.CreateTemporaryBeside(Path("config.csv"), first);
  const FileHandle b = fs_.CreateTemporaryBeside(Path("config.csv"), second);
  ASSERT_NE(a, kNoFile);
  ASSERT_NE(b, kNoFile);
  fs_.Close(a);
  fs_.Close(b);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.find(std::to_string(getpid())), std::string::npos) << first;
  EXPECT_EQ(first.size(), Path(".config.csv.").size() + 16 + 4) << first;

  const mode_t old_umask = umask(0);
  const device_list::DeviceListRow row{};
  const bool saved =
      device_list::WriteDeviceList(Path("new.csv"), std::span(&row, 1));
  umask(old_umask);
  ASSERT_TRUE(saved);
  struct stat info;
  ASSERT_EQ(stat(Path("new.csv").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// The link rule raced: another user swaps the name between a harmless file
// and a link to (or a hard link of) a file of ours, as fast as it can,
// while the rule's user opens, reads and saves through the name.  The open
// must never reach the chosen file: each attempt gets a harmless file or a
// refusal.  Bounded in attempts, so it ends whatever the scheduler does.
TEST_F(PlantedFiles, SwappingTheNameDuringAnOpenNeverWins) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
  constexpr int kAttempts = 3000;
  const std::string shared = SharedDirectory("race", 01777, geteuid());
  const std::string chosen = Path("chosen");
  WriteFile(chosen, "precious\n", 0600);
  struct stat chosen_info;
  ASSERT_EQ(stat(chosen.c_str(), &chosen_info), 0);
  const std::string name = shared + "/result.log";
  const std::string mine = Path("mine.csv");
  WriteFile(mine, "", 0600);

  // Each form the name takes, made aside and renamed over it in one step.
  enum class Form { plain, others_link, hard_link, my_link };
  const auto put = [&](Form form) {
    const std::string aside = shared + "/.aside";
    unlink(aside.c_str());
    switch (form) {
      case Form::plain:
        WriteFile(aside, "", 0600);
        break;
      case Form::others_link:
        if (symlink(chosen.c_str(), aside.c_str()) != 0) return;
        lchown(aside.c_str(), kOtherUser, static_cast<gid_t>(-1));
        break;
      case Form::hard_link:
        if (link(chosen.c_str(), aside.c_str()) != 0) return;
        break;
      case Form::my_link:
        if (symlink(mine.c_str(), aside.c_str()) != 0) return;
        break;
    }
    rename(aside.c_str(), name.c_str());
  };
  const auto race = [&](std::vector<Form> forms, const auto& attempt) {
    put(forms.front());
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      for (std::size_t i = 0; !stop.load(); ++i) put(forms[i % forms.size()]);
    });
    int opened = 0;
    for (int i = 0; i < kAttempts; ++i) opened += attempt() ? 1 : 0;
    stop.store(true);
    swapper.join();
    std::printf("race figures: %d of %d attempts opened a harmless file\n",
                opened, kAttempts);
  };
  const auto not_chosen = [&](FileHandle file) {
    struct stat info;
    EXPECT_EQ(fstat(static_cast<int>(file), &info), 0);
    const bool harmless = !(info.st_dev == chosen_info.st_dev &&
                            info.st_ino == chosen_info.st_ino);
    EXPECT_TRUE(harmless) << "the race reached the chosen file";
    fs_.Close(file);
    return harmless;
  };

  race({Form::plain, Form::others_link, Form::hard_link}, [&] {
    std::string refusal;
    const FileHandle log = fs_.OpenForAppending(name, refusal);
    return log != kNoFile && not_chosen(log);
  });
  race({Form::plain, Form::others_link, Form::hard_link}, [&] {
    std::string refusal;
    const FileHandle settings = fs_.OpenForReading(name, refusal);
    return settings != kNoFile && not_chosen(settings);
  });

  struct stat after;
  ASSERT_EQ(stat(chosen.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, chosen_info.st_ino);
  EXPECT_EQ(ReadFile(chosen), "precious\n");
}

// A save through a name swapped between a link of ours, another user's link
// to a file of ours and a plain file.  The links are made anew each time, so
// a new link often gets the inode number of the one just removed: the save
// must decide by what it checked, not by what looks like it afterwards.
TEST_F(PlantedFiles, SwappingTheNameDuringASaveNeverWins) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
  const std::string shared = SharedDirectory("save-race", 01777, geteuid());
  const std::string chosen = Path("chosen");
  WriteFile(chosen, "precious\n", 0600);
  const std::string name = shared + "/config.csv";
  const std::string mine = Path("mine.csv");
  WriteFile(mine, "", 0600);
  const std::string aside = shared + "/.aside";
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (std::size_t i = 0; !stop.load(); ++i) {
      unlink(aside.c_str());
      switch (i % 3) {
        case 0:
          if (symlink(mine.c_str(), aside.c_str()) != 0) continue;
          break;
        case 1:
          if (symlink(chosen.c_str(), aside.c_str()) != 0) continue;
          lchown(aside.c_str(), kOtherUser, static_cast<gid_t>(-1));
          break;
        default:
          WriteFile(aside, "", 0600);
          break;
      }
      rename(aside.c_str(), name.c_str());
    }
  });
  const device_list::DeviceListRow row{};
  for (int i = 0; i < 3000; ++i)
    device_list::WriteDeviceList(name, std::span(&row, 1));
  stop.store(true);
  swapper.join();
  EXPECT_EQ(ReadFile(chosen), "precious\n");
}

// Links that are no paths, in folders only their owner can change, are
// followed as the system follows them: a file handed over as /dev/stdin or
// /proc/self/fd/N is read.
TEST_F(PlantedFiles, LinksInPrivateFoldersAreFollowedByName) {
  // Unlinked once open: the link's text ("... (deleted)") leads nowhere.
  WriteFile(Path("settings"), "server=x\n", 0600);
  const int fd = open(Path("settings").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(unlink(Path("settings").c_str()), 0);
  std::string refusal;
  const FileHandle file =
      fs_.OpenForReading("/proc/self/fd/" + std::to_string(fd), refusal);
  close(fd);
  ASSERT_NE(file, kNoFile) << refusal;
  char bytes[16] = {};
  EXPECT_EQ(fs_.Read(file, bytes, sizeof bytes), 9);
  EXPECT_STREQ(bytes, "server=x\n");
  fs_.Close(file);
}

// The device list reader names a special file instead of hanging on it.
TEST_F(PlantedFiles, DeviceListReaderRefusesSpecialFiles) {
  ASSERT_EQ(mkfifo(Path("config.csv").c_str(), 0600), 0);
  int rows = 0;
  const auto count = [&rows](const device_list::DeviceListRow&) { ++rows; };
  EXPECT_EQ(device_list::ReadDeviceList(Path("config.csv"),
                                        device_list::kConsoleChunk,
                                        device_list::kConsoleRowCapacity, count),
            "\"" + Path("config.csv") + "\" is not a regular file");
  EXPECT_EQ(device_list::ReadDeviceList("/dev/zero", device_list::kWindowChunk,
                                        device_list::kWindowRowCapacity, count),
            "\"/dev/zero\" is not a regular file");
  EXPECT_EQ(rows, 0);
}

}  // namespace
}  // namespace tvn::files
