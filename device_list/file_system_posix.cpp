// file_system_posix.cpp - the device list's file operations on POSIX.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "device_list/file_system.h"

namespace tvn::device_list {
namespace {

// Implements the file operations on plain POSIX descriptors, with FileHandle carrying the
// descriptor number. Together they let a caller replace a file in one step: Inspect finds the real
// target, CreateTemporaryBeside opens a new file in the target's directory, and Rename puts it in
// place once it has been written, synced and closed. The object itself holds no data; the only
// state shared between calls is the counter behind the temporary names.
constexpr int kMaxNameAttempts = 100;
// Room for the temporary name's decorations within the usual 255-byte limit.
constexpr std::size_t kMaxBaseInTempName = 200;

// Atomic, so two threads creating temporary files at once draw different numbers; the process id
// in the name separates processes.
std::atomic<unsigned> temp_counter{0};

int ToFd(FileHandle file) { return static_cast<int>(file); }

// "list.csv" gives ".", "/list.csv" gives "/" and "/data/list.csv" gives "/data". Without the root
// case the second would yield an empty string, which open() cannot use.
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

class PosixFileSystem final : public FileSystem {
 public:
  FileHandle OpenForReading(const std::string& path) override {
    int fd;
    do {
      fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kNoFile : fd;
  }

  long Read(FileHandle file, void* buffer, std::size_t size) override {
    ssize_t got;
    do {
      got = read(ToFd(file), buffer, size);
    } while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : static_cast<long>(got);
  }

  // When the path cannot be resolved or examined, `exists` stays unset and `real_path` is the path
  // as given, so a new file can still be created there.
  TargetFacts Inspect(const std::string& path) override {
    TargetFacts facts;
    facts.real_path = path;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return facts;
    struct stat info;
    if (stat(resolved, &info) != 0) return facts;
    facts.real_path = resolved;
    facts.exists = true;
    // Drops the file type bits: a mode of 0100644 becomes 0644.
    facts.permissions = info.st_mode & 07777;
    facts.writable = access(resolved, W_OK) == 0;
    return facts;
  }

  FileHandle CreateTemporaryBeside(const std::string& target,
                                   std::string& temp_path) override {
    // For "/data/list.csv", process 41 and counter 7 the name is "/data/.list.csv.41.7.tmp".
    // Staying in the target's directory matters because rename() cannot cross file systems.
    const std::string prefix = DirectoryOf(target) + "/." +
                               BaseOf(target).substr(0, kMaxBaseInTempName) +
                               "." + std::to_string(getpid()) + ".";
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
      std::string candidate =
          prefix + std::to_string(temp_counter.fetch_add(1)) + ".tmp";
      int fd;
      do {
        // O_EXCL makes a taken name fail with EEXIST instead of opening the file already there.
        fd = open(candidate.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) {
        temp_path = std::move(candidate);
        return fd;
      }
      // Only a taken name is cured by the next number.
      if (errno != EEXIST) return kNoFile;
    }
    return kNoFile;
  }

  // Unlike the mode given to open(), fchmod's bits are not reduced by the umask.
  bool SetPermissions(FileHandle file, unsigned permissions) override {
    return fchmod(ToFd(file), static_cast<mode_t>(permissions)) == 0;
  }

  // May write fewer bytes than asked; the caller must continue with the rest.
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

FileSystem& NativeFileSystem() {
  static PosixFileSystem native;
  return native;
}

}  // namespace tvn::device_list
