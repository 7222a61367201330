// file_system_win32.cpp - the file operations on Windows.
//
// Paths arrive as UTF-8 and go to the wide-character calls, so any name the
// file system holds can be reached.  The new list is written through to the
// disk and then takes the old file's place in one step: ReplaceFileW keeps
// the old file's attributes and access rights, MoveFileExW serves when
// there is no old file yet.
// rand_s: random temporary names from the system's generator.
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "files/file_system.h"
#include "text/wide_text.h"

namespace tvn::files {
namespace {

constexpr int kMaxNameAttempts = 100;
// Room for the temporary name's decorations within the usual 255 limit.
constexpr std::size_t kMaxBaseInTempName = 200;

HANDLE ToHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

std::size_t LastSeparator(const std::string& path) {
  return path.find_last_of("/\\");
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = LastSeparator(path);
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 ? 1 : slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = LastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps `file` only when it is a file on a disk: a pipe, a console or a
// device would hold the caller.
FileHandle KeepIfRegular(HANDLE file, const std::string& path,
                         std::string& refusal) {
  if (file == INVALID_HANDLE_VALUE) return kNoFile;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    refusal = "\"" + path + "\" is not a regular file";
    return kNoFile;
  }
  return reinterpret_cast<FileHandle>(file);
}

class Win32FileSystem final : public FileSystem {
 public:
  FileHandle OpenForReading(const std::string& path,
                            std::string& refusal) override {
    const std::wstring wide = text::WideFromUtf8(path);
    if (wide.empty()) return kNoFile;
    // Others may go on reading, writing or replacing the file meanwhile,
    // as they may on POSIX.
    const HANDLE file = CreateFileW(
        wide.c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A folder does not open as a file here: refuse it as on POSIX rather
    // than read it as a missing file.
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD attributes = GetFileAttributesW(wide.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        refusal = "\"" + path + "\" is not a regular file";
      }
      return kNoFile;
    }
    return KeepIfRegular(file, path, refusal);
  }

  // Links in shared directories are a POSIX matter; the file's own access
  // rights guard it here.
  FileHandle OpenForAppending(const std::string& path,
                              std::string& refusal) override {
    const std::wstring wide = text::WideFromUtf8(path);
    if (wide.empty()) return kNoFile;
    // Readable too, so that EndsWithLineEnd can look at the last byte.
    const HANDLE file = CreateFileW(
        wide.c_str(), FILE_APPEND_DATA | FILE_READ_DATA,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    return KeepIfRegular(file, path, refusal);
  }

  bool EndsWithLineEnd(FileHandle file) override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(ToHandle(file), &size) || size.QuadPart == 0)
      return true;
    OVERLAPPED at{};
    const ULONGLONG last = static_cast<ULONGLONG>(size.QuadPart - 1);
    at.Offset = static_cast<DWORD>(last);
    at.OffsetHigh = static_cast<DWORD>(last >> 32);
    char byte = '\n';
    DWORD got = 0;
    if (!ReadFile(ToHandle(file), &byte, 1, &got, &at)) return true;
    return got != 1 || byte == '\n';
  }

  long Read(FileHandle file, void* buffer, std::size_t size) override {
    DWORD got = 0;
    const DWORD wanted = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!ReadFile(ToHandle(file), buffer, wanted, &got, nullptr)) return -1;
    return static_cast<long>(got);
  }

  TargetFacts Inspect(const std::string& path) override {
    TargetFacts facts;
    facts.real_path = path;
    const std::wstring wide = text::WideFromUtf8(path);
    if (wide.empty()) return facts;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return facts;
    facts.exists = true;
    facts.writable = (attributes & FILE_ATTRIBUTE_READONLY) == 0;
    // Access rights are carried over by ReplaceFileW itself.
    facts.permissions = 0;
    return facts;
  }

  FileHandle CreateTemporaryBeside(const std::string& target,
                                   std::string& temp_path) override {
    // A random part another user cannot guess, so that nobody can block
    // the save by creating the names first.
    const std::string prefix = DirectoryOf(target) + "\\." +
                               BaseOf(target).substr(0, kMaxBaseInTempName) +
                               ".";
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
      unsigned high = 0, low = 0;
      if (rand_s(&high) != 0 || rand_s(&low) != 0) return kNoFile;
      char suffix[24];
      std::snprintf(suffix, sizeof suffix, "%08x%08x.tmp", high, low);
      std::string candidate = prefix + suffix;
      const std::wstring wide = text::WideFromUtf8(candidate);
      if (wide.empty()) return kNoFile;
      const HANDLE file = CreateFileW(
          wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
      if (file != INVALID_HANDLE_VALUE) {
        temp_path = std::move(candidate);
        return reinterpret_cast<FileHandle>(file);
      }
      if (GetLastError() != ERROR_FILE_EXISTS &&
          GetLastError() != ERROR_ALREADY_EXISTS)
        return kNoFile;
    }
    return kNoFile;
  }

  // The new file gets its directory's inherited rights; the old file's
  // own rights come across with ReplaceFileW.
  bool SetPermissions(FileHandle, unsigned) override { return true; }

  long Write(FileHandle file, const void* data, std::size_t size) override {
    DWORD put = 0;
    const DWORD wanted = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!WriteFile(ToHandle(file), data, wanted, &put, nullptr)) return -1;
    return static_cast<long>(put);
  }

  bool SyncToDisk(FileHandle file) override {
    return FlushFileBuffers(ToHandle(file)) != 0;
  }

  bool Close(FileHandle file) override {
    return CloseHandle(ToHandle(file)) != 0;
  }

  bool Rename(const std::string& from, const std::string& to) override {
    const std::wstring source = text::WideFromUtf8(from);
    const std::wstring target = text::WideFromUtf8(to);
    if (source.empty() || target.empty()) return false;
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES &&
        ReplaceFileW(target.c_str(), source.c_str(), nullptr,
                     REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
      return true;
    // No old file (or one ReplaceFileW cannot take): a plain move, flushed
    // before it returns.
    return MoveFileExW(source.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }

  void Remove(const std::string& path) override {
    const std::wstring wide = text::WideFromUtf8(path);
    if (!wide.empty()) DeleteFileW(wide.c_str());
  }
};

}  // namespace

std::string ReasonOfLastFailure() {
  const DWORD error = GetLastError();
  char words[256] = {};
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), words,
      sizeof words, nullptr);
  if (length == 0)
    length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, words, sizeof words, nullptr);
  // The system's sentence ends in ".\r\n"; the caller's line goes on.
  while (length > 0 && (words[length - 1] == '\n' || words[length - 1] == '\r' ||
                        words[length - 1] == '.' || words[length - 1] == ' '))
    --length;
  if (length == 0) return "error " + std::to_string(error);
  return std::string(words, length);
}

FileSystem& NativeFileSystem() {
  static Win32FileSystem native;
  return native;
}

FileExposure ExamineExposure(const std::string&) { return {}; }

}  // namespace tvn::files
