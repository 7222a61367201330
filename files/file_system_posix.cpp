// file_system_posix.cpp - the file operations and the rules for planted
// files on POSIX.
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

// The kernel's rule for links in shared directories (fs.protected_symlinks),
// applied whatever the kernel is set to: a symbolic link in a sticky or
// other-writable directory is followed only when it belongs to this user or
// to the directory's owner.  Empty when `path` may be followed.
std::string LinkRefusal(const std::string& path) {
  struct stat link;
  if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return {};
  struct stat directory;
  const bool known = stat(DirectoryOf(path).c_str(), &directory) == 0;
  if (known && (directory.st_mode & (S_ISVTX | S_IWOTH)) == 0) return {};
  if (known &&
      (link.st_uid == geteuid() || link.st_uid == directory.st_uid))
    return {};
  return "\"" + path +
         "\" is a symbolic link that another user owns in a shared "
         "directory; it is not followed";
}

// Opens with `flags` plus O_NONBLOCK, so that a FIFO without a writer or a
// device cannot hold the caller, and keeps the file only when it is a
// regular one.  Looked at before the open too, so that no device is opened.
int OpenRegular(const std::string& path, int flags, std::string& refusal) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    refusal = NotRegular(path);
    return -1;
  }
  int fd;
  do {
    fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    refusal = NotRegular(path);
    return -1;
  }
  return fd;
}

class PosixFileSystem final : public FileSystem {
 public:
  FileHandle OpenForReading(const std::string& path,
                            std::string& refusal) override {
    const int fd = OpenRegular(path, O_RDONLY, refusal);
    return fd < 0 ? kNoFile : fd;
  }

  FileHandle OpenForAppending(const std::string& path,
                              std::string& refusal) override {
    refusal = LinkRefusal(path);
    if (!refusal.empty()) return kNoFile;
    // Readable too, so that EndsWithLineEnd can look at the last byte; a
    // file its owner made write-only is still appended to.
    int fd = OpenRegular(path, O_RDWR | O_APPEND | O_CREAT, refusal);
    if (fd < 0 && errno == EACCES && refusal.empty())
      fd = OpenRegular(path, O_WRONLY | O_APPEND | O_CREAT, refusal);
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
    facts.refusal = LinkRefusal(path);
    if (!facts.refusal.empty()) return facts;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return facts;
    struct stat info;
    if (stat(resolved, &info) != 0) return facts;
    facts.real_path = resolved;
    facts.exists = true;
    facts.permissions = info.st_mode & 07777;
    facts.writable = access(resolved, W_OK) == 0;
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
