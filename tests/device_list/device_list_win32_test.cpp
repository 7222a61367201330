// The device list file on Windows: the writer's replace in one step
// (ReplaceFileW, or MoveFileExW when there is no old file), read-only lists
// left alone, names beyond the ANSI code page reached through wide paths.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "device_list/device_list.h"

namespace {

namespace fs = std::filesystem;
using tvn::device_list::DeviceListRow;

// Each test gives WriteDeviceList a UTF-8 path and rows built by Row, then checks its result, the
// bytes on disk or the names left in the folder. The fixture gives every test a fresh folder,
// dir_, and removes it afterwards. The rows differ by one number, used both as the last MAC byte
// and the last IP byte, so Row(2, "Yard") must be stored with 4D:02 and 192.168.1.2.
DeviceListRow Row(uint8_t last, const char* name) {
  DeviceListRow row;
  const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, last};
  std::copy(mac, mac + 6, row.mac);
  const uint8_t ip[4] = {192, 168, 1, last};
  std::copy(ip, ip + 4, row.ip);
  row.password = 0x12AB;
  tvn::device_list::SetRowName(row, name);
  return row;
}

class DeviceListWin32 : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart. Since ids are reused, leftovers are
  // removed before the folder is made.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tvn_list_" + std::to_string(GetCurrentProcessId()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // A file still marked read-only can block the removal, so the write permission goes back first.
  // Only direct entries of dir_ are visited.
  void TearDown() override {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir_, ignored))
      fs::permissions(entry.path(), fs::perms::owner_write,
                      fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  std::string Utf8(const fs::path& path) const {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  }
  // Binary mode keeps the \r\n line ends visible to the comparisons. A file that cannot be opened
  // reads as an empty string.
  std::string Get(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Directory order is unspecified, so comparing the result directly is sound only for at most one
  // entry.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(Utf8(entry.path().filename()));
    return names;
  }

  fs::path dir_;
};

TEST_F(DeviceListWin32, WritesNewAndReplacesOldInOneStep) {
  const fs::path list = dir_ / "config.csv";
  const DeviceListRow first[] = {Row(1, "Hall")};
  ASSERT_TRUE(tvn::device_list::WriteDeviceList(Utf8(list), first));
  EXPECT_EQ(Get(list), "00:1A:2B:3C:4D:01;0;192.168.1.1;12AB;Hall;\r\n");

  // The second name is given as windows-1251 bytes, which must reach the file unchanged.
  const DeviceListRow second[] = {Row(2, "Yard"), Row(3, "\xC7\xE0\xEB")};
  ASSERT_TRUE(tvn::device_list::WriteDeviceList(Utf8(list), second));
  EXPECT_EQ(Get(list),
            "00:1A:2B:3C:4D:02;0;192.168.1.2;12AB;Yard;\r\n"
            "00:1A:2B:3C:4D:03;0;192.168.1.3;12AB;\xC7\xE0\xEB;\r\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"config.csv"})
      << "no temporary file stays behind";

  std::vector<std::string> names;
  tvn::device_list::ReadDeviceList(
      Utf8(list), tvn::device_list::kConsoleChunk,
      tvn::device_list::kConsoleRowCapacity,
      [&](const DeviceListRow& row) {
        // A std::string is built from each name, so the list does not depend on the row after the
        // callback returns.
        names.emplace_back(tvn::device_list::RowName(row));
      });
  EXPECT_EQ(names, (std::vector<std::string>{"Yard", "\xC7\xE0\xEB"}));
}

TEST_F(DeviceListWin32, AReadOnlyListIsLeftAsItWas) {
  const fs::path list = dir_ / "config.csv";
  { std::ofstream(list, std::ios::binary) << "old"; }
  // Windows keeps a single read-only attribute, which is set only once no write bit remains, hence
  // all three.
  fs::permissions(list, fs::perms::owner_write | fs::perms::group_write |
                            fs::perms::others_write,
                  fs::perm_options::remove);
  const DeviceListRow rows[] = {Row(1, "Hall")};
  EXPECT_FALSE(tvn::device_list::WriteDeviceList(Utf8(list), rows));
  EXPECT_EQ(Get(list), "old");
  EXPECT_EQ(Entries(), std::vector<std::string>{"config.csv"});
}

TEST_F(DeviceListWin32, PathsBeyondTheAnsiCodePageAreReached) {
  // "Часы" and a Greek letter: no single ANSI code page holds both.
  const std::string folder = "\xD0\xA7\xD0\xB0\xD1\x81\xD1\x8B \xCE\xA9";
  fs::create_directories(dir_ / fs::u8path(folder));
  // The path is joined as UTF-8 text, so the writer itself has to convert it.
  const std::string list = Utf8(dir_) + "\\" + folder + "\\config.csv";
  const DeviceListRow rows[] = {Row(9, "Gate")};
  ASSERT_TRUE(tvn::device_list::WriteDeviceList(list, rows));
  EXPECT_EQ(Get(fs::u8path(list)),
            "00:1A:2B:3C:4D:09;0;192.168.1.9;12AB;Gate;\r\n");
}

TEST_F(DeviceListWin32, AMissingFolderFailsCleanly) {
  const DeviceListRow rows[] = {Row(1, "Hall")};
  EXPECT_FALSE(tvn::device_list::WriteDeviceList(
      Utf8(dir_ / "missing" / "config.csv"), rows));
  // Neither the missing folder nor a temporary file may have been created.
  EXPECT_TRUE(Entries().empty());
}

}  // namespace
