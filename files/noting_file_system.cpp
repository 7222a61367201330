// noting_file_system.cpp - passing calls on and noting the first failure.
#include "files/noting_file_system.h"

namespace tvn::files {

// Hands calls to inner_ and returns its answers unchanged, keeping one failure's reason for
// failure() to give later. Where a failure is noted, Note() runs straight after inner_ returns,
// because ReasonOfLastFailure reads the system's last error and another system call in between
// could replace it. Once failure_ holds text, later failures leave it alone.
void NotingFileSystem::Note() {
  if (failure_.empty()) failure_ = ReasonOfLastFailure();
}

FileHandle NotingFileSystem::OpenForReading(const std::string& path,
                                            std::string& refusal) {
  const FileHandle file = inner_.OpenForReading(path, refusal);
  // The caller must pass `refusal` in empty: text left from an earlier call would look like a new
  // refusal and the failure would go unnoted.
  if (file == kNoFile && refusal.empty()) Note();
  return file;
}

long NotingFileSystem::Read(FileHandle file, void* buffer, std::size_t size) {
  const long got = inner_.Read(file, buffer, size);
  if (got < 0) Note();
  return got;
}

TargetFacts NotingFileSystem::Inspect(const std::string& path) {
  return inner_.Inspect(path);
}

FileHandle NotingFileSystem::CreateTemporaryBeside(const std::string& target,
                                                   std::string& temp_path) {
  const FileHandle file = inner_.CreateTemporaryBeside(target, temp_path);
  if (file == kNoFile) Note();
  return file;
}

FileHandle NotingFileSystem::OpenForAppending(const std::string& path,
                                              std::string& refusal) {
  const FileHandle file = inner_.OpenForAppending(path, refusal);
  if (file == kNoFile && refusal.empty()) Note();
  return file;
}

bool NotingFileSystem::EndsWithLineEnd(FileHandle file) {
  // False is an answer here, not a failure, so there is nothing to note.
  return inner_.EndsWithLineEnd(file);
}

bool NotingFileSystem::SetPermissions(FileHandle file, unsigned permissions) {
  const bool done = inner_.SetPermissions(file, permissions);
  if (!done) Note();
  return done;
}

long NotingFileSystem::Write(FileHandle file, const void* data,
                             std::size_t size) {
  const long put = inner_.Write(file, data, size);
  // A short write, say 10 of 100 bytes, comes back as 10 and is not noted; the caller has to
  // compare the counts.
  if (put < 0) Note();
  return put;
}

bool NotingFileSystem::SyncToDisk(FileHandle file) {
  const bool done = inner_.SyncToDisk(file);
  if (!done) Note();
  return done;
}

bool NotingFileSystem::Close(FileHandle file) {
  const bool done = inner_.Close(file);
  if (!done) Note();
  return done;
}

bool NotingFileSystem::Rename(const std::string& from, const std::string& to) {
  const bool done = inner_.Rename(from, to);
  if (!done) Note();
  return done;
}

void NotingFileSystem::Remove(const std::string& path) { inner_.Remove(path); }

}  // namespace tvn::files
