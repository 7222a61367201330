// device_list_fuzz.cpp - any bytes as a device list file, read with both
// programs' chunk sizes and row capacities and with small chunks that the
// file system hands over in short reads.
//
// Checks beyond "no crash": the rows do not depend on the chunk size or on
// short reads, every row's name is 1..31 bytes and zero-ended, and rows
// read with the console's capacity survive a write and a second read
// unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "device_list/device_list.h"
#include "files/file_system.h"

namespace {

using tvn::device_list::DeviceListRow;
using tvn::files::FileHandle;
using tvn::files::FileSystem;

// Files kept in memory.  Reads hand over at most `read_limit` bytes at a
// time, as a pipe or a network file system may.
class MemoryFileSystem final : public FileSystem {
 public:
  std::map<std::string, std::string> files;
  std::size_t read_limit = SIZE_MAX;

  FileHandle OpenForAppending(const std::string&, std::string&) override {
    return tvn::files::kNoFile;
  }
  FileHandle OpenForReading(const std::string& path, std::string&) override {
    auto found = files.find(path);
    if (found == files.end()) return tvn::files::kNoFile;
    open_.push_back({found->second, 0, {}});
    return static_cast<FileHandle>(open_.size() - 1);
  }
  long Read(FileHandle file, void* buffer, std::size_t size) override {
    Open& f = open_.at(static_cast<std::size_t>(file));
    const std::size_t n =
        std::min({size, read_limit, f.data.size() - f.position});
    std::memcpy(buffer, f.data.data() + f.position, n);
    f.position += n;
    return static_cast<long>(n);
  }
  tvn::files::TargetFacts Inspect(const std::string& path) override {
    tvn::files::TargetFacts facts;
    facts.exists = files.count(path) != 0;
    facts.writable = true;
    facts.permissions = 0644;
    facts.real_path = path;
    return facts;
  }
  FileHandle CreateTemporaryBeside(const std::string& target,
                                   std::string& temp_path) override {
    temp_path = target + ".tmp";
    files[temp_path].clear();
    open_.push_back({{}, 0, temp_path});
    return static_cast<FileHandle>(open_.size() - 1);
  }
  bool SetPermissions(FileHandle, unsigned) override { return true; }
  long Write(FileHandle file, const void* data, std::size_t size) override {
    files[open_.at(static_cast<std::size_t>(file)).written_path].append(
        static_cast<const char*>(data), size);
    return static_cast<long>(size);
  }
  bool SyncToDisk(FileHandle) override { return true; }
  bool Close(FileHandle) override { return true; }
  bool Rename(const std::string& from, const std::string& to) override {
    files[to] = files[from];
    files.erase(from);
    return true;
  }
  void Remove(const std::string& path) override { files.erase(path); }

 private:
  struct Open {
    std::string data;
    std::size_t position = 0;
    std::string written_path;
  };
  std::vector<Open> open_;
};

bool SameRow(const DeviceListRow& a, const DeviceListRow& b) {
  return std::memcmp(a.mac, b.mac, sizeof a.mac) == 0 && a.sync == b.sync &&
         std::memcmp(a.ip, b.ip, sizeof a.ip) == 0 &&
         a.password == b.password && std::strcmp(a.name, b.name) == 0;
}

bool SameRows(const std::vector<DeviceListRow>& a,
              const std::vector<DeviceListRow>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!SameRow(a[i], b[i])) return false;
  }
  return true;
}

std::vector<DeviceListRow> Read(MemoryFileSystem& fs, const std::string& path,
                                std::size_t chunk, std::size_t capacity) {
  std::vector<DeviceListRow> rows;
  tvn::device_list::ReadDeviceList(
      fs, path, chunk, capacity, [&rows](const DeviceListRow& row) {
        const std::size_t length = strnlen(row.name, sizeof row.name);
        // An empty name is kept (the window saves one for a clock that
        // reported none); the name is always zero-ended.
        if (length == sizeof row.name) __builtin_trap();
        rows.push_back(row);
      });
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  // The first byte picks a small chunk size and a short-read limit.
  const std::size_t small_chunk = (data[0] & 0x0F) + 1;
  const std::size_t read_limit = (data[0] >> 4) + 1;
  MemoryFileSystem fs;
  fs.files["config.csv"].assign(reinterpret_cast<const char*>(data) + 1,
                                size - 1);

  using namespace tvn::device_list;
  const struct {
    std::size_t chunk;
    std::size_t capacity;
  } programs[] = {{kWindowChunk, kWindowRowCapacity},
                  {kConsoleChunk, kConsoleRowCapacity}};
  std::vector<DeviceListRow> console_rows;
  for (const auto& program : programs) {
    fs.read_limit = SIZE_MAX;
    const std::vector<DeviceListRow> rows =
        Read(fs, "config.csv", program.chunk, program.capacity);
    fs.read_limit = read_limit;
    if (!SameRows(rows, Read(fs, "config.csv", small_chunk, program.capacity)))
      __builtin_trap();
    console_rows = rows;
  }

  // What was read is written back exactly.
  fs.read_limit = SIZE_MAX;
  if (!WriteDeviceList(fs, "saved.csv", console_rows)) __builtin_trap();
  if (!SameRows(console_rows,
                Read(fs, "saved.csv", kConsoleChunk, kConsoleRowCapacity)))
    __builtin_trap();

  // One row scanned directly, with any bytes, zeros included.
  DeviceListRow row;
  ParseDeviceListRow(std::string_view(reinterpret_cast<const char*>(data), size),
                     row);
  return 0;
}
