// log_file_posix.cpp - the result log's file calls on a POSIX system.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "sync_tool/log_file.h"

namespace tvn::sync {

int OpenLogForAppend(const std::string& path) {
  // O_APPEND puts each write at the file's current end; the mode bits apply only when the file is
  // created.
  return open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC,
              S_IRUSR | S_IWUSR);
}

bool WriteToLog(int handle, std::string_view bytes) {
  // write may take only part of the bytes, so the loop continues with the remainder and retries
  // after a signal.
  while (!bytes.empty()) {
    const ssize_t written = write(handle, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void CloseLog(int handle) { close(handle); }

}  // namespace tvn::sync
