// file_system_linux.cpp - the file operations and the rules for planted
// files on Linux (getrandom for the temporary names; the rest is POSIX).
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "files/file_system.h"

namespace tvn::files {
namespace {

constexpr int kMaxNameAttempts = 100;
// Room for the temporary name's decorations within the usual 255-byte limit.
constexpr std::size_t kMaxBaseInTempName = 200;

int ToFd(FileHandle file) { return static_cast<int>(file); }

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// After a rename the directory entry itself must reach the disk too; a
// failure here does not undo the rename, so it is not reported.
void SyncDirectory(const std::string& directory) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

std::string NotRegular(const std::string& path) {
  return "\"" + path + "\" is not a regular file";
}

std::string Changed(const std::string& path) {
  return "\"" + path + "\" changed while it was being opened; it is not used";
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool NameStillLeadsTo(const std::string& path, const struct stat& opened) {
  struct stat name_now;
  return lstat(path.c_str(), &name_now) == 0 && SameFile(name_now, opened);
}

// Waits for a rename under way in `directory` to end.  Looking up a name
// that is not there takes the directory's lock, which a rename holds from
// before it lowers the link count of the file it replaces until the name
// leads to the new file; in between, the old file is still reached by the
// name while its count no longer shows that name.  The name looked up is
// random, so that no remembered miss answers without the lock.
void WaitForRenamesIn(const std::string& directory) {
  uint64_t random = 0;
  if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
    random = static_cast<uint64_t>(getpid());
  char name[40];
  std::snprintf(name, sizeof name, "/.settle-%016" PRIx64, random);
  struct stat ignored;
  lstat((directory + name).c_str(), &ignored);
}

// True when the name `path` is the open file's only name: the file has one
// link and the name leads to it.  Both are read again once no rename is
// under way in the directory, so that another user's hard link, through
// which the file was opened and which is being removed right now, cannot
// pass for the only name.
bool OnlyNameOf(const std::string& path, int fd, const struct stat& opened) {
  struct stat name_now;
  if (lstat(path.c_str(), &name_now) != 0 || name_now.st_nlink > 1)
    return false;
  WaitForRenamesIn(DirectoryOf(path));
  struct stat settled;
  return fstat(fd, &settled) == 0 && settled.st_nlink == 1 &&
         NameStillLeadsTo(path, opened);
}

// What a path's last component was when it was looked at, once, and what
// the rule for shared directories says about it.
struct CheckedPath {
  bool exists = false;
  struct stat entry {};       // the path's last component, links not followed
  bool follow_link = false;   // a symbolic link the rule lets us follow
  // For such a link in a shared directory: the path it held when it was
  // checked, made absolute or relative to the caller's directory like
  // `path`.  Everything after the check goes through this text, never
  // through the link's name again, so a link swapped in meanwhile cannot
  // choose the file.  Elsewhere `path` itself.
  std::string link_target;
  bool shared_directory = false;
  std::string refusal;
};

// The kernel's rule for links in shared directories (fs.protected_symlinks),
// applied whatever the kernel is set to: a symbolic link in a sticky or
// other-writable directory is followed only when it belongs to this user or
// to the directory's owner.  There the link is held open (O_PATH) while its
// owner and its text are read, so both come from the one link that was
// checked: comparing device and inode afterwards cannot tell a link from a
// new one that was given the freed inode number.
CheckedPath CheckPath(const std::string& path) {
  CheckedPath checked;
  struct stat directory;
  const bool known = stat(DirectoryOf(path).c_str(), &directory) == 0;
  // A directory that cannot be looked at is treated as shared.
  checked.shared_directory =
      !known || (directory.st_mode & (S_ISVTX | S_IWOTH)) != 0;
  checked.exists = lstat(path.c_str(), &checked.entry) == 0;
  if (!checked.exists || !S_ISLNK(checked.entry.st_mode)) return checked;
  if (!checked.shared_directory) {
    // Only the folder's owner can change its links: followed by name as
    // the system does, which also keeps the links that are no paths
    // (/dev/stdin, /proc/self/fd/N) working.
    checked.follow_link = true;
    checked.link_target = path;
    return checked;
  }
  const int entry_fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (entry_fd < 0 || fstat(entry_fd, &checked.entry) != 0 ||
      !S_ISLNK(checked.entry.st_mode)) {
    if (entry_fd >= 0) close(entry_fd);
    checked.refusal = Changed(path);
    return checked;
  }
  if (!(known && (checked.entry.st_uid == geteuid() ||
                 checked.entry.st_uid == directory.st_uid))) {
    close(entry_fd);
    checked.refusal = "\"" + path +
                      "\" is a symbolic link that another user owns in a "
                      "shared directory; it is not followed";
    return checked;
  }
  char text[PATH_MAX];
  const ssize_t length = readlinkat(entry_fd, "", text, sizeof text - 1);
  close(entry_fd);
  if (length <= 0) {
    checked.refusal = Changed(path);
    return checked;
  }
  checked.follow_link = true;
  checked.link_target.assign(text, static_cast<std::size_t>(length));
  if (checked.link_target.front() != '/' && path.find('/') != std::string::npos)
    checked.link_target = DirectoryOf(path) + "/" + checked.link_target;
  return checked;
}

// Opens `path` with `flags` as it was checked, and keeps it only when it is
// a regular file and the very file that was checked: an accepted link is
// opened through the text it held when checked, anything else with
// O_NOFOLLOW (so a link swapped in after the check fails to open); the
// opened file's device and inode must be those looked at, a name opened
// directly must still lead to it after the open, and in a shared directory
// a file with more than one hard link (another user's link to a file of
// ours), when looked at or once opened, is refused.  Opened with
// O_NONBLOCK, so that a FIFO without a writer or a device cannot hold the
// caller; looked at before the open too, so that no device is opened.
int OpenChecked(const std::string& path, int flags, std::string& refusal) {
  const CheckedPath checked = CheckPath(path);
  if (!checked.refusal.empty()) {
    refusal = checked.refusal;
    return -1;
  }
  const std::string& to_open = checked.follow_link ? checked.link_target : path;
  struct stat expected;
  bool expected_known = false;
  if (checked.follow_link) {
    expected_known = stat(to_open.c_str(), &expected) == 0;
  } else if (checked.exists) {
    expected = checked.entry;
    expected_known = true;
  }
  if (expected_known && !S_ISREG(expected.st_mode)) {
    refusal = NotRegular(path);
    return -1;
  }
  const int no_follow = checked.follow_link ? 0 : O_NOFOLLOW;
  int fd;
  do {
    fd = open(to_open.c_str(),
              flags | no_follow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A link where the check saw none.
    if (errno == ELOOP && no_follow != 0) refusal = Changed(path);
    return -1;
  }
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    refusal = NotRegular(path);
  } else if (expected_known && !SameFile(opened, expected)) {
    refusal = Changed(path);
  } else if (!checked.follow_link && !NameStillLeadsTo(path, opened)) {
    // A hard link swapped in and out again around the open.
    refusal = Changed(path);
  } else if (checked.shared_directory &&
             (opened.st_nlink > 1 ||
              (!checked.follow_link &&
               ((checked.exists && checked.entry.st_nlink > 1) ||
                !OnlyNameOf(path, fd, opened))))) {
    refusal = "\"" + path +
              "\" has more than one hard link in a shared directory; it is "
              "not used";
  }
  if (!refusal.empty()) {
    close(fd);
    return -1;
  }
  return fd;
}

class PosixFileSystem final : public FileSystem {
 public:
  FileHandle OpenForReading(const std::string& path,
                            std::string& refusal) override {
    const int fd = OpenChecked(path, O_RDONLY, refusal);
    return fd < 0 ? kNoFile : fd;
  }

  FileHandle OpenForAppending(const std::string& path,
                              std::string& refusal) override {
    // Readable too, so that EndsWithLineEnd can look at the last byte; a
    // file its owner made write-only is still appended to.
    int fd = OpenChecked(path, O_RDWR | O_APPEND | O_CREAT, refusal);
    if (fd < 0 && errno == EACCES && refusal.empty())
      fd = OpenChecked(path, O_WRONLY | O_APPEND | O_CREAT, refusal);
    return fd < 0 ? kNoFile : fd;
  }

  bool EndsWithLineEnd(FileHandle file) override {
    struct stat info;
    if (fstat(ToFd(file), &info) != 0 || info.st_size == 0) return true;
    char last = '\n';
    ssize_t got;
    do {
      got = pread(ToFd(file), &last, 1, info.st_size - 1);
    } while (got < 0 && errno == EINTR);
    return got != 1 || last == '\n';
  }

  long Read(FileHandle file, void* buffer, std::size_t size) override {
    ssize_t got;
    do {
      got = read(ToFd(file), buffer, size);
    } while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : static_cast<long>(got);
  }

  TargetFacts Inspect(const std::string& path) override {
    TargetFacts facts;
    facts.real_path = path;
    const CheckedPath checked = CheckPath(path);
    facts.refusal = checked.refusal;
    if (!facts.refusal.empty()) return facts;
    // An accepted link is resolved from the text it held when it was
    // checked, so that a link swapped in meanwhile cannot choose the file
    // the save replaces.  Anything else is the name itself in its folder:
    // resolving it again would follow a link put there since the check.
    std::string resolved;
    struct stat info;
    if (checked.follow_link) {
      char text[PATH_MAX];
      if (realpath(checked.link_target.c_str(), text) == nullptr ||
          stat(text, &info) != 0)
        return facts;
      resolved = text;
    } else {
      if (!checked.exists) return facts;
      char folder[PATH_MAX];
      if (realpath(DirectoryOf(path).c_str(), folder) == nullptr)
        return facts;
      resolved = folder;
      resolved += (resolved == "/" ? "" : "/") + BaseOf(path);
      if (lstat(resolved.c_str(), &info) != 0 ||
          !SameFile(info, checked.entry)) {
        facts.refusal = Changed(path);
        return facts;
      }
    }
    facts.real_path = resolved;
    facts.exists = true;
    facts.permissions = info.st_mode & 07777;
    facts.writable = access(resolved.c_str(), W_OK) == 0;
    return facts;
  }

  FileHandle CreateTemporaryBeside(const std::string& target,
                                   std::string& temp_path) override {
    // A random part another user cannot guess, so that nobody can block
    // the save by creating the names first.
    const std::string prefix = DirectoryOf(target) + "/." +
                               BaseOf(target).substr(0, kMaxBaseInTempName) +
                               ".";
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
      uint64_t random = 0;
      if (getrandom(&random, sizeof random, 0) != sizeof random)
        return kNoFile;
      char suffix[24];
      std::snprintf(suffix, sizeof suffix, "%016" PRIx64 ".tmp", random);
      std::string candidate = prefix + suffix;
      int fd;
      do {
        fd = open(candidate.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) {
        temp_path = std::move(candidate);
        return fd;
      }
      if (errno != EEXIST) return kNoFile;
    }
    return kNoFile;
  }

  bool SetPermissions(FileHandle file, unsigned permissions) override {
    return fchmod(ToFd(file), static_cast<mode_t>(permissions)) == 0;
  }

  long Write(FileHandle file, const void* data, std::size_t size) override {
    ssize_t put;
    do {
      put = write(ToFd(file), data, size);
    } while (put < 0 && errno == EINTR);
    return put < 0 ? -1 : static_cast<long>(put);
  }

  bool SyncToDisk(FileHandle file) override {
    int result;
    do {
      result = fsync(ToFd(file));
    } while (result != 0 && errno == EINTR);
    return result == 0;
  }

  bool Close(FileHandle file) override {
    // EINTR still frees the descriptor on Linux; retrying could close
    // another thread's file.  The data was already synced by then.
    return close(ToFd(file)) == 0 || errno == EINTR;
  }

  bool Rename(const std::string& from, const std::string& to) override {
    if (rename(from.c_str(), to.c_str()) != 0) return false;
    SyncDirectory(DirectoryOf(to));
    return true;
  }

  void Remove(const std::string& path) override { unlink(path.c_str()); }
};

}  // namespace

std::string ReasonOfLastFailure() { return std::strerror(errno); }

FileSystem& NativeFileSystem() {
  static PosixFileSystem native;
  return native;
}

FileExposure ExamineExposure(const std::string& path) {
  FileExposure exposure;
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return exposure;
  exposure.readable_by_others = (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
  exposure.writable_by_others = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  struct stat folder {};
  exposure.folder_writable_by_others =
      stat(DirectoryOf(path).c_str(), &folder) == 0 &&
      (folder.st_mode & S_IWOTH) != 0;
  return exposure;
}

}  // namespace tvn::files
