// The device list file: row scanning, reading in chunks, the writer's bytes
// and its all-or-nothing replacement, and the text forms.
#include "device_list/device_list.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "text/forms.h"

namespace {

using namespace tvn::device_list;
using namespace tvn::files;
using tvn::text::IpToStr;
using tvn::text::MacToStr;
using namespace std::string_literals;
namespace fs = std::filesystem;

// A row in one line for comparisons: "MAC sync IP password name".
std::string Describe(const DeviceListRow& row) {
  // Eight hex digits and the closing zero. A 32-bit password never needs more, and the padding
  // turns 0x1234 into "00001234".
  char password[9];
  std::snprintf(password, sizeof password, "%08X", row.password);
  return MacToStr(row.mac) + " " + std::to_string(row.sync) + " " +
         IpToStr(row.ip) + " " + password + " " + std::string(RowName(row));
}

// The vectors are copied without a length check, so a caller may give at most 6 MAC bytes and 4 IP
// bytes. The name goes through SetRowName and is cut there to 31 bytes.
DeviceListRow MakeRow(std::vector<uint8_t> mac, int32_t sync,
                      std::vector<uint8_t> ip, uint32_t password,
                      std::string_view name) {
  DeviceListRow row;
  std::copy(mac.begin(), mac.end(), row.mac);
  row.sync = sync;
  std::copy(ip.begin(), ip.end(), row.ip);
  row.password = password;
  SetRowName(row, name);
  return row;
}

// ---------------------------------------------------------------- scanning

TEST(DeviceListParse, RowsScanLikeTheFormat) {
  struct Case {
    std::string row;
    std::string expected;  // empty: the row is rejected
  };
  const std::string mac = "00:1A:2B:3C:4D:5E;";
  // A valid start up to the IP column. Rows built on it test the password and the name, while
  // those built on `mac` alone test the sync value or the octets.
  const std::string head = mac + "0;192.168.1.20;";
  // Worked values for the narrowing rows: octet 300 becomes 300 - 256 = 44, 256 becomes 0 and -1
  // becomes 255. Sync 4294967297 is 2^32 + 1 and becomes 1. Password 123456789ABC loses its upper
  // digits 1234 and leaves 56789ABC.
  const Case cases[] = {
      {head + "1234;Hall;", "00:1A:2B:3C:4D:5E 0 192.168.1.20 00001234 Hall"},
      // The name's closing ';' may be missing; what follows it is ignored.
      {mac + "1;10.0.0.5;BEEF;Lobby", "00:1A:2B:3C:4D:5E 1 10.0.0.5 0000BEEF Lobby"},
      {head + "1234;Hall;Way;", "00:1A:2B:3C:4D:5E 0 192.168.1.20 00001234 Hall"},
      // Hex of either case and one or two digits per MAC group.
      {"0a:1b:2c:3d:4e:5f;0;1.2.3.4;abcd;x;", "0A:1B:2C:3D:4E:5F 0 1.2.3.4 0000ABCD x"},
      {"0:1:2:3:4:f;0;1.2.3.4;0;x;", "00:01:02:03:04:0F 0 1.2.3.4 00000000 x"},
      // Octets keep their low 8 bits.
      {mac + "0;300.256.-1.255;0;x;", "00:1A:2B:3C:4D:5E 0 44.0.255.255 00000000 x"},
      // The password column has any length; its low 32 bits are kept.
      {head + "12345678;x;", "00:1A:2B:3C:4D:5E 0 192.168.1.20 12345678 x"},
      {head + "123456789ABC;x;", "00:1A:2B:3C:4D:5E 0 192.168.1.20 56789ABC x"},
      // Any sync value is kept, signed, modulo 2^32.
      {mac + "7;1.2.3.4;0;x;", "00:1A:2B:3C:4D:5E 7 1.2.3.4 00000000 x"},
      {mac + "+2;1.2.3.4;0;x;", "00:1A:2B:3C:4D:5E 2 1.2.3.4 00000000 x"},
      {mac + "-2147483648;1.2.3.4;0;x;", "00:1A:2B:3C:4D:5E -2147483648 1.2.3.4 00000000 x"},
      {mac + "4294967297;1.2.3.4;0;x;", "00:1A:2B:3C:4D:5E 1 1.2.3.4 00000000 x"},
      // Numbers skip leading blanks; the name keeps its own.
      {" 00:\t1A:2B:3C:4D:5E; -5; 1. 2. 3. 4;  FF; Hall ;",
       "00:1A:2B:3C:4D:5E -5 1.2.3.4 000000FF  Hall "},
      // Names: high bytes as they are, cut to 31 bytes, ended by a zero byte.
      {head + "0;\xC7\xE0\xEB;", "00:1A:2B:3C:4D:5E 0 192.168.1.20 00000000 \xC7\xE0\xEB"},
      {head + "0;" + std::string(40, 'N') + ";",
       "00:1A:2B:3C:4D:5E 0 192.168.1.20 00000000 " + std::string(31, 'N')},
      {head + "0;Ha\0ll;"s, "00:1A:2B:3C:4D:5E 0 192.168.1.20 00000000 Ha"},
      // Rejected rows.
      {"", ""},
      {"hello", ""},
      // An empty name with its ';' (a clock that reported none) is kept;
      // a row that ends after the password column is not.
      {head + "1234;;", "00:1A:2B:3C:4D:5E 0 192.168.1.20 00001234 "},
      {head + "1234;;Hall;", "00:1A:2B:3C:4D:5E 0 192.168.1.20 00001234 "},
      {head + "1234;", ""},
      {head + "1234;\0Hall;"s, ""},  // the row ends at the zero byte
      {"00:1A\0:2B:3C:4D:5E;0;1.2.3.4;0;x;"s, ""},
      {"001:1A:2B:3C:4D:5E;0;1.2.3.4;0;x;", ""},  // three digits in a group
      {"00 :1A:2B:3C:4D:5E;0;1.2.3.4;0;x;", ""},  // separators match exactly
      {"00:1A:2B:3C:4D;0;1.2.3.4;0;x;", ""},
      {"00-1A-2B-3C-4D-5E;0;1.2.3.4;0;x;", ""},
      {mac + "0;1.2.3;0;x;", ""},
      {mac + "0,1.2.3.4;0;x;", ""},
      {mac + "-;1.2.3.4;0;x;", ""},
      {mac + ";1.2.3.4;0;x;", ""},
      {head + "Hall;", ""},        // password column missing
      // Hex numbers take a sign and a 0x prefix as the scan does (the
      // table below holds them against the C library's own reading).
      {head + "0x1F;x;", "00:1A:2B:3C:4D:5E 0 192.168.1.20 0000001F x"},
      {head + "-1;x;", "00:1A:2B:3C:4D:5E 0 192.168.1.20 FFFFFFFF x"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Every case starts from a fresh row filled with nines and "old", values that no case expects,
    // so a single field written before a rejection shows up in the comparison below.
    DeviceListRow row = MakeRow({9, 9, 9, 9, 9, 9}, 9, {9, 9, 9, 9}, 9, "old");
    const bool ok = ParseDeviceListRow(c.row, row);
    // An empty text can stand for "rejected" because Describe puts separators into every result
    // and so never returns an empty string.
    if (c.expected.empty()) {
      EXPECT_FALSE(ok) << "case " << i;
      EXPECT_EQ(Describe(row), "09:09:09:09:09:09 9 9.9.9.9 00000009 old")
          << "case " << i << ": a rejected row leaves the output alone";
    } else {
      EXPECT_TRUE(ok) << "case " << i;
      EXPECT_EQ(Describe(row), c.expected) << "case " << i;
    }
  }
}

// Hexadecimal fields in every form the C library's formatted input takes
// (a sign, a 0x prefix, blanks, widths): the row reads exactly as sscanf
// reads it with the row format, or is dropped exactly when sscanf drops it.
TEST(DeviceListParse, HexFieldsReadAsTheCLibraryScansThem) {
  // No expected values are listed, since sscanf supplies them. The forms lie at the edges of its
  // rules: a prefix without digits, a doubled prefix, a lone sign, a blank after the sign, and
  // more than eight digits.
  const char* const passwords[] = {
      "1234", "0x1234", "0X1234", "+1234", "-1234", "-0x1F", "+0XbeeF",
      "0x", "0xg", "0x0x1", "-", "+", "x1", "- 1", " 0x5", "00000000FFFF",
      "0x123456789ABC", "-0"};
  // The width of two in %02X counts the sign and the prefix but not leading blanks. So "-1" and "
  // 5" fit, while "0x1A" uses up its width on "0x" and the row fails, because '1' stands where ':'
  // must.
  const char* const mac_groups[] = {"1A", "0x1A", "0x", "-1", "+a", "-0",
                                    "-", "+", " 5", "0X", "x1"};
  std::vector<std::string> rows;
  // All other columns are valid, so the field under test alone decides whether the row is kept.
  for (const char* password : passwords)
    rows.push_back(std::string("00:1A:2B:3C:4D:5E;0;1.2.3.4;") + password +
                   ";Hall;");
  // Each form is tried as the first group, where it opens the row, and as the last, where ';'
  // follows it instead of ':'.
  for (const char* group : mac_groups) {
    rows.push_back(std::string(group) + ":1A:2B:3C:4D:5E;0;1.2.3.4;0;x;");
    rows.push_back(std::string("00:1A:2B:3C:4D:") + group +
                   ";0;1.2.3.4;0;x;");
  }
  for (const std::string& text : rows) {
    unsigned mac[6] = {};
    int sync = 0;
    int ip[4] = {};
    unsigned password = 0;
    // %[^;] has no width, so the buffer must be longer than any row built here.
    char name[1024] = {};
    // A full match is 13 conversions: six MAC groups, the sync value, four octets, the password
    // and the name. %[^;] needs at least one byte, whereas ParseDeviceListRow accepts an empty
    // name before its ';'. Rows added here therefore need a name, or the two would disagree.
    const int converted = std::sscanf(
        text.c_str(), "%02X:%02X:%02X:%02X:%02X:%02X;%d;%d.%d.%d.%d;%X;%[^;]",
        &mac[0], &mac[1], &mac[2], &mac[3], &mac[4], &mac[5], &sync, &ip[0],
        &ip[1], &ip[2], &ip[3], &password, name);
    DeviceListRow row;
    const bool ok = ParseDeviceListRow(text, row);
    ASSERT_EQ(converted == 13, ok) << text;
    // After a partial scan the remaining variables hold just their initial zeros, so there is
    // nothing to compare.
    if (!ok) continue;
    // sscanf stores a full unsigned, and the cast keeps its low byte: "-1" scans as 0xFFFFFFFF and
    // must appear in the row as 0xFF. The sync value and the octets are the same in every row and
    // are not compared here.
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(static_cast<uint8_t>(mac[i]), row.mac[i]) << text;
    EXPECT_EQ(password, row.password) << text;
    EXPECT_EQ(std::string(name), RowName(row)) << text;
  }
}

// ----------------------------------------------------------------- files

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so it needs a modifiable string. Each test gets
    // a directory of its own and can check its complete contents.
    std::string pattern = (fs::temp_directory_path() / "devlist.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // The owner's rights are added back first, because a directory without them could not be
  // emptied. This covers the top directory alone; a test that locks a subdirectory has to unlock
  // it itself. Errors are dropped, so cleaning up neither throws nor fails a test.
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  // Replaces the whole file. Binary mode keeps CR, LF and zero bytes as given. A failed ASSERT
  // returns from this helper and not from the calling test, and it compiles only because the
  // function returns void.
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream out(PathOf(name), std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good());
  }

  // A file that cannot be opened reads as an empty string. Binary mode matters here too, as the
  // tests compare line ends.
  std::string Get(const std::string& name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Directory iteration has no fixed order, hence the sort. The write tests compare the full
  // listing to show that no temporary file stays behind.
  std::vector<std::string> Entries(const std::string& subdir = "") const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / subdir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Collects the rows in the order in which ReadDeviceList hands them to the callback, each
  // already turned into text, so a test can compare whole lists.
  static std::vector<std::string> ReadAll(FileSystem& files, const std::string& path,
                                          std::size_t chunk, std::size_t capacity) {
    std::vector<std::string> rows;
    ReadDeviceList(files, path, chunk, capacity,
                   [&](const DeviceListRow& row) { rows.push_back(Describe(row)); });
    return rows;
  }

  static std::vector<std::string> ReadAll(const std::string& path, std::size_t chunk,
                                          std::size_t capacity) {
    return ReadAll(NativeFileSystem(), path, chunk, capacity);
  }

  fs::path dir_;
};

using DeviceListRead = TempDirTest;

// Reads every file with every chunk size and expects the same rows each time, so neither a row, a
// number nor a CR LF pair may depend on where a chunk ends.
TEST_F(DeviceListRead, RowsComeThroughWhateverTheChunkSize) {
  struct Case {
    const char* what;
    std::string content;
    // How many bytes of a row are kept; what lies beyond them is skipped up to the line end.
    std::size_t capacity;
    std::vector<std::string> expected;
  };
  const std::string a = "00:1A:2B:3C:4D:5E;0;192.168.1.20;1234;Hall;";
  // Has no closing ';', so the files that end with it also cover a last row that stops in the
  // middle of its name column.
  const std::string b = "00:1A:2B:3C:4D:5F;1;10.0.0.5;BEEF;Lobby";
  const std::string a_read = "00:1A:2B:3C:4D:5E 0 192.168.1.20 00001234 Hall";
  const std::string b_read = "00:1A:2B:3C:4D:5F 1 10.0.0.5 0000BEEF Lobby";
  // 74 characters before the name: a window row keeps 5 of its bytes.
  const std::string long_head =
      "00:1A:2B:3C:4D:5E;0;192.168.1.20;" + std::string(36, '0') + "1234;";
  const std::string long_read = "00:1A:2B:3C:4D:5E 0 192.168.1.20 00001234 ";
  // Contains a line feed and so makes two bad rows. The s suffix keeps the zero bytes, which would
  // otherwise end the string.
  const std::string garbage = "\xFF\xFE\0\x01\r\r\x80;;;:\0\n\x9F\xC0"s;
  // With the 74-byte head, capacity 79 leaves 79 - 74 = 5 name bytes, "Hallw". Capacity 74 leaves
  // none, so the row ends after its password column and is dropped. The next row must arrive in
  // both cases, which shows that the cut-off rest is not taken for a new row.
  const Case cases[] = {
      {"empty file", "", 1023, {}},
      {"LF after the last row adds none", a + "\n" + b + ";\n", 1023, {a_read, b_read}},
      {"last row without LF", a + "\n" + b, 1023, {a_read, b_read}},
      {"CR LF line ends", a + "\r\n" + b + "\r\n", 1023, {a_read, b_read}},
      {"CR anywhere is dropped",
       "00:1A:2B:3C:4D:5E;\r0;192.168.1.20;12\r34;Ha\rll;\r\r\n\r", 1023, {a_read}},
      {"bad and empty rows are skipped",
       "\n\nnot a row\n" + a + "\n00:1A:2B:3C:4D:5E;0;1.2.3.4;0;\n\n" + b, 1023,
       {a_read, b_read}},
      {"a row saved without a name is kept",
       a + "\n00:1A:2B:3C:4D:5E;0;1.2.3.4;0;;\r\n" + b, 1023,
       {a_read, "00:1A:2B:3C:4D:5E 0 1.2.3.4 00000000 ", b_read}},
      {"duplicate MACs are all passed on", a + "\n" + a + "\n", 1023, {a_read, a_read}},
      {"binary garbage around good rows", garbage + "\n" + a + "\n" + garbage + "\n" + b,
       1023, {a_read, b_read}},
      {"window capacity shortens the name", long_head + "Hallway;\n" + b, 79,
       {long_read + "Hallw", b_read}},
      {"console capacity keeps it", long_head + "Hallway;\n" + b, 1023,
       {long_read + "Hallway", b_read}},
      {"no name byte within the capacity", long_head + "12345;\n" + b, 74, {b_read}},
      {"row longer than the capacity, then the next row",
       a + std::string(3000, 'x') + "\n" + b, 1023, {a_read, b_read}},
  };
  for (const Case& c : cases) {
    Put("config.csv", c.content);
    // Size 0 must still deliver the whole file. Size 1 puts a boundary between all neighbouring
    // bytes, and 16384 takes each of these files in one read.
    for (const std::size_t chunk : {0, 1, 2, 3, 7, 64, 512, 16384}) {
      EXPECT_EQ(ReadAll(PathOf("config.csv"), chunk, c.capacity), c.expected)
          << c.what << ", chunk " << chunk;
    }
  }
}

// Neither a failed open nor a failed first read may pass on a row; the callback is simply not run.
TEST_F(DeviceListRead, UnreadableFilesYieldNoRows) {
  EXPECT_TRUE(ReadAll(PathOf("missing.csv"), kConsoleChunk, kConsoleRowCapacity).empty());
  // A directory opens but every read fails.
  EXPECT_TRUE(ReadAll(dir_.string(), kConsoleChunk, kConsoleRowCapacity).empty());
}

// Reads succeed a given number of times, then fail.
class FailingReads : public FileSystem {
 public:
  explicit FailingReads(int good_reads) : good_reads_(good_reads) {}
  // Opens the real file, so the reads that are let through deliver real bytes.
  FileHandle OpenForReading(const std::string& path, std::string& refusal) override {
    return NativeFileSystem().OpenForReading(path, refusal);
  }
  // Reading a list needs none of the writing operations. They all refuse, so a reader that came to
  // depend on one would not get past it.
  FileHandle OpenForAppending(const std::string&, std::string&) override { return kNoFile; }
  long Read(FileHandle file, void* buffer, std::size_t size) override {
    // Counts down on every call. Starting from 1, the first call sees 1 and reads, the second sees
    // 0 and fails, and so do all later ones.
    if (good_reads_-- <= 0) return -1;
    return NativeFileSystem().Read(file, buffer, size);
  }
  bool Close(FileHandle file) override {
    // Counted before the real close, so the tally shows calls whether or not the close succeeds.
    ++closes;
    return NativeFileSystem().Close(file);
  }
  TargetFacts Inspect(const std::string&) override { return {}; }
  FileHandle CreateTemporaryBeside(const std::string&, std::string&) override {
    return kNoFile;
  }
  bool SetPermissions(FileHandle, unsigned) override { return false; }
  long Write(FileHandle, const void*, std::size_t) override { return -1; }
  bool SyncToDisk(FileHandle) override { return false; }
  bool Rename(const std::string&, const std::string&) override { return false; }
  void Remove(const std::string&) override {}

  int closes = 0;

 private:
  int good_reads_;
};

TEST_F(DeviceListRead, AFailedReadEndsTheFileKeepingEarlierRows) {
  const std::string row = "00:1A:2B:3C:4D:5E;0;192.168.1.20;1234;Hall;\n";
  Put("config.csv", row + row + row);
  // The chunk equals one row of 44 bytes with its line feed, so the single good read brings in at
  // most the first row. The other two lie behind the failing read and must not appear.
  FailingReads files(1);
  EXPECT_EQ(ReadAll(files, PathOf("config.csv"), row.size(), kConsoleRowCapacity),
            std::vector<std::string>{"00:1A:2B:3C:4D:5E 0 192.168.1.20 00001234 Hall"});
  // The handle has to be closed after a failed read as well, and just once.
  EXPECT_EQ(files.closes, 1);
}

// ru_maxrss is in KiB on Linux and is the highest value the process has reached. It never falls,
// so only the growth between two calls says anything.
long PeakMemoryKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The name column is 100 blocks of 1 MiB. The row must be cut like any other long one, and the
// rows on either side must come through whole.
TEST_F(DeviceListRead, AHugeLineCostsNeitherMemoryNorTheRowsAround) {
  const std::string before = "00:1A:2B:3C:4D:5E;0;192.168.1.20;1234;Hall;\n";
  const std::string after = "00:1A:2B:3C:4D:5F;1;10.0.0.5;BEEF;Lobby;\r\n";
  {
    // The stream lives in its own block so that it is flushed and closed before the file is read.
    std::ofstream out(PathOf("big.csv"), std::ios::binary);
    out << before << "00:1A:2B:3C:4D:60;0;10.0.0.6;1;";
    const std::string block(1 << 20, 'N');
    for (int i = 0; i < 100; ++i) out << block;
    out << "\n" << after;
    ASSERT_TRUE(out.good());
  }
  // Taken after the file is written, so the 1 MiB block used for writing already counts in the
  // starting value.
  const long peak_before = PeakMemoryKiB();
  EXPECT_EQ(ReadAll(PathOf("big.csv"), kConsoleChunk, kConsoleRowCapacity),
            (std::vector<std::string>{
                "00:1A:2B:3C:4D:5E 0 192.168.1.20 00001234 Hall",
                "00:1A:2B:3C:4D:60 0 10.0.0.6 00000001 " + std::string(31, 'N'),
                "00:1A:2B:3C:4D:5F 1 10.0.0.5 0000BEEF Lobby"}));
  // The limit of 32 MiB is below a third of the long line, so a reader that gathered the line
  // before cutting it would exceed it.
  EXPECT_LT(PeakMemoryKiB() - peak_before, 32 * 1024) << "KiB of peak memory grown";
}

// ----------------------------------------------------------------- writing

using DeviceListWrite = TempDirTest;

TEST_F(DeviceListWrite, WritesExactBytesWithCrLf) {
  // The rows cover a negative sync value, an empty name, bytes above 0x7F and both sides of the
  // password padding: 5 is written as 0005, while 0x12345 keeps all five digits.
  const DeviceListRow rows[] = {
      MakeRow({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, 0, {192, 168, 1, 20}, 0x12AB, "Hall"),
      MakeRow({0xff, 0, 1, 2, 3, 4}, -7, {0, 0, 0, 0}, 5, "\xC7\xE0\xEB 2"),
      MakeRow({1, 2, 3, 4, 5, 6}, 1, {255, 255, 255, 255}, 0x12345, ""),
      // A line break in a name must not split the row.
      MakeRow({1, 2, 3, 4, 5, 7}, 2, {10, 0, 0, 1}, 0, "Line\r\nbreak\n"),
  };
  ASSERT_TRUE(WriteDeviceList(PathOf("config.csv"), rows));
  EXPECT_EQ(Get("config.csv"),
            "00:1A:2B:3C:4D:5E;0;192.168.1.20;12AB;Hall;\r\n"
            "FF:00:01:02:03:04;-7;0.0.0.0;0005;\xC7\xE0\xEB 2;\r\n"
            "01:02:03:04:05:06;1;255.255.255.255;12345;;\r\n"
            "01:02:03:04:05:07;2;10.0.0.1;0000;Linebreak;\r\n");
  // The list is the only entry, so the temporary file used for the replacement is gone.
  EXPECT_EQ(Entries(), std::vector<std::string>{"config.csv"});
}

TEST_F(DeviceListWrite, WhatIsWrittenReadsBack) {
  // Values at the limits: the largest four-digit password, a name of exactly 31 bytes and the
  // smallest 32-bit sync value. That last one is written as a subtraction because 2147483648 does
  // not fit an int.
  std::vector<DeviceListRow> rows = {
      MakeRow({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, 0, {192, 168, 1, 20}, 0xFFFF, "Hall"),
      MakeRow({0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45}, 1, {1, 2, 3, 4}, 0, std::string(31, 'Z')),
      MakeRow({0, 0, 0, 0, 0, 0}, -2147483647 - 1, {10, 20, 30, 40}, 0xBEEF, "\xCF\xE5\xF0\xF0\xEE\xED"),
  };
  ASSERT_TRUE(WriteDeviceList(PathOf("config.csv"), rows));
  std::vector<std::string> expected;
  for (const DeviceListRow& row : rows) expected.push_back(Describe(row));
  // The window's and the console's settings must both return every field unchanged, so neither
  // capacity may be shorter than the longest row written here.
  EXPECT_EQ(ReadAll(PathOf("config.csv"), kWindowChunk, kWindowRowCapacity), expected);
  EXPECT_EQ(ReadAll(PathOf("config.csv"), kConsoleChunk, kConsoleRowCapacity), expected);

  // Saving no rows is a valid save: it replaces the three rows above with an empty file.
  ASSERT_TRUE(WriteDeviceList(PathOf("config.csv"), {}));
  EXPECT_EQ(Get("config.csv"), "");
}

TEST_F(DeviceListWrite, KeepsPermissionsAndLinks) {
  const DeviceListRow rows[] = {MakeRow({1, 2, 3, 4, 5, 6}, 0, {1, 2, 3, 4}, 1, "A")};
  // A fixed umask makes the result independent of the caller's. Under 022 an ordinary new file
  // would get 0644, so the 0600 below has to come from the writer. The umask belongs to the whole
  // process and is put back afterwards.
  const mode_t mask = umask(022);
  ASSERT_TRUE(WriteDeviceList(PathOf("new.csv"), rows));
  // A new list holds passwords: private to its owner.
  EXPECT_EQ(fs::status(PathOf("new.csv")).permissions(), static_cast<fs::perms>(0600));

  Put("old.csv", "old");
  // Differs from the 0600 of a new list, so the check fails if the replacement does not take over
  // the old file's permissions.
  fs::permissions(PathOf("old.csv"), static_cast<fs::perms>(0640));
  ASSERT_TRUE(WriteDeviceList(PathOf("old.csv"), rows));
  EXPECT_EQ(fs::status(PathOf("old.csv")).permissions(), static_cast<fs::perms>(0640));
  umask(mask);

  fs::create_directory(dir_ / "real");
  Put("real/list.csv", "old");
  // The link's target is relative and is resolved from the link's own directory, not from the
  // working directory.
  fs::create_symlink("real/list.csv", dir_ / "link.csv");
  // A rename onto the link's own path would put a plain file in its place and leave real/list.csv
  // old. The writer therefore has to follow the link and replace the file behind it.
  ASSERT_TRUE(WriteDeviceList(PathOf("link.csv"), rows));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.csv"));
  EXPECT_EQ(Get("real/list.csv"), "01:02:03:04:05:06;0;1.2.3.4;0001;A;\r\n");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"link.csv", "new.csv", "old.csv", "real"}));
  // The temporary file could be left beside the target instead of beside the link, so both
  // directories are checked.
  EXPECT_EQ(Entries("real"), std::vector<std::string>{"list.csv"});
}

// The native file operations with one of them made to fail.
class FaultyFiles : public FileSystem {
 public:
  // One value for each step at which a save can fail, with two for writing: an error and a call
  // that writes nothing.
  enum class Fault {
    kNone, kUnwritable, kCreate, kPermissions, kWritePartWay, kWriteNothing, kSync,
    kClose, kRename,
  };
  explicit FaultyFiles(Fault fault) : fault_(fault) {}

  FileHandle OpenForReading(const std::string& path, std::string& refusal) override {
    return native_.OpenForReading(path, refusal);
  }
  FileHandle OpenForAppending(const std::string& path, std::string& refusal) override {
    return native_.OpenForAppending(path, refusal);
  }
  long Read(FileHandle file, void* buffer, std::size_t size) override {
    return native_.Read(file, buffer, size);
  }
  TargetFacts Inspect(const std::string& path) override {
    // Only the writable flag is changed; the other facts remain those of the real file.
    TargetFacts facts = native_.Inspect(path);
    if (fault_ == Fault::kUnwritable) facts.writable = false;
    return facts;
  }
  FileHandle CreateTemporaryBeside(const std::string& target, std::string& temp) override {
    // With this fault no file is created at all, so the writer has nothing to remove.
    return fault_ == Fault::kCreate ? kNoFile : native_.CreateTemporaryBeside(target, temp);
  }
  bool SetPermissions(FileHandle file, unsigned permissions) override {
    return fault_ != Fault::kPermissions && native_.SetPermissions(file, permissions);
  }
  // Short writes of at most 7 bytes; the faults strike on the second call.
  long Write(FileHandle file, const void* data, std::size_t size) override {
    // The counter goes up here on every call, before the fault is looked at, and the next line
    // relies on that. The first call puts real bytes into the temporary file, so the fault leaves
    // a partly written one to clean up.
    if (++writes_ > 1 && fault_ == Fault::kWritePartWay) return -1;
    // Zero is not an error code, yet a writer that looped until everything was out would never
    // finish if it did not take it as a failure.
    if (writes_ > 1 && fault_ == Fault::kWriteNothing) return 0;
    return native_.Write(file, data, std::min<std::size_t>(size, 7));
  }
  bool SyncToDisk(FileHandle file) override {
    return fault_ != Fault::kSync && native_.SyncToDisk(file);
  }
  bool Close(FileHandle file) override {
    // The real close comes first, so the handle is released even when the call reports failure. In
    // the other order the && would skip it and leak the handle.
    return native_.Close(file) && fault_ != Fault::kClose;
  }
  bool Rename(const std::string& from, const std::string& to) override {
    return fault_ != Fault::kRename && native_.Rename(from, to);
  }
  // Has no fault of its own: the tests count on the temporary file really being deleted after the
  // others.
  void Remove(const std::string& path) override { native_.Remove(path); }

 private:
  FileSystem& native_ = NativeFileSystem();
  Fault fault_;
  int writes_ = 0;
};

TEST_F(DeviceListWrite, AFailedWriteLeavesTheOldListAsItWas) {
  using Fault = FaultyFiles::Fault;
  const std::string old_list = "00:1A:2B:3C:4D:5E;0;192.168.1.20;1234;Hall;\r\n";
  const DeviceListRow rows[] = {
      MakeRow({1, 2, 3, 4, 5, 6}, 0, {1, 2, 3, 4}, 1, "New name, long enough"),
      MakeRow({1, 2, 3, 4, 5, 7}, 1, {1, 2, 3, 5}, 2, "Another"),
  };
  // Every fault except kNone. A new fault must be added to this list by hand to be tested.
  for (const Fault fault : {Fault::kUnwritable, Fault::kCreate, Fault::kPermissions,
                            Fault::kWritePartWay, Fault::kWriteNothing, Fault::kSync,
                            Fault::kClose, Fault::kRename}) {
    // Written anew in each round, so one fault's damage cannot show up under the next.
    Put("config.csv", old_list);
    FaultyFiles files(fault);
    EXPECT_FALSE(WriteDeviceList(files, PathOf("config.csv"), rows))
        << "fault " << static_cast<int>(fault);
    EXPECT_EQ(Get("config.csv"), old_list) << "fault " << static_cast<int>(fault);
    // Catches a temporary file that the failed save did not remove.
    EXPECT_EQ(Entries(), std::vector<std::string>{"config.csv"})
        << "fault " << static_cast<int>(fault);
  }
  // Without a fault the short writes add up to the whole list.
  FaultyFiles files(Fault::kNone);
  // The two rows make 100 bytes, which takes at least 15 writes of at most 7 bytes. Success here
  // shows that short writes alone are no reason to fail.
  ASSERT_TRUE(WriteDeviceList(files, PathOf("config.csv"), rows));
  EXPECT_EQ(Get("config.csv"),
            "01:02:03:04:05:06;0;1.2.3.4;0001;New name, long enough;\r\n"
            "01:02:03:04:05:07;1;1.2.3.5;0002;Another;\r\n");
}

TEST_F(DeviceListWrite, RealFailuresAreReportedAndHarmless) {
  const DeviceListRow rows[] = {MakeRow({1, 2, 3, 4, 5, 6}, 0, {1, 2, 3, 4}, 1, "A")};
  // A directory with a file in it stands where the list should go, so the final replacement cannot
  // work. The save must report that and leave the directory, its contents and its surroundings as
  // they were.
  fs::create_directory(dir_ / "config.csv");
  Put("config.csv/inside", "kept");
  EXPECT_FALSE(WriteDeviceList(PathOf("config.csv"), rows));
  EXPECT_EQ(Get("config.csv/inside"), "kept");
  EXPECT_EQ(Entries(), std::vector<std::string>{"config.csv"});

  // The parent directory does not exist, so there is no place for the temporary file either.
  EXPECT_FALSE(WriteDeviceList(PathOf("no/such/dir/config.csv"), rows));
}

TEST_F(DeviceListWrite, ReadOnlyPlacesAreLeftAlone) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const DeviceListRow rows[] = {MakeRow({1, 2, 3, 4, 5, 6}, 0, {1, 2, 3, 4}, 1, "A")};
  fs::create_directory(dir_ / "locked");
  // The file has to exist before the directory is locked, since 0555 allows no new entries.
  Put("locked/config.csv", "old");
  fs::permissions(dir_ / "locked", static_cast<fs::perms>(0555));
  // The file itself may be written but its directory may not, so no temporary file can be created
  // beside it.
  EXPECT_FALSE(WriteDeviceList(PathOf("locked/config.csv"), rows));
  EXPECT_EQ(Get("locked/config.csv"), "old");
  // Now the other way round. On POSIX a rename needs rights on the directory and not on the file
  // it replaces, so it would succeed here. The refusal must come from checking the file itself.
  // The restored rights also let TearDown empty the directory.
  fs::permissions(dir_ / "locked", static_cast<fs::perms>(0755));
  fs::permissions(PathOf("locked/config.csv"), static_cast<fs::perms>(0444));
  EXPECT_FALSE(WriteDeviceList(PathOf("locked/config.csv"), rows));
  EXPECT_EQ(Get("locked/config.csv"), "old");
}

// ------------------------------------------------------------- text forms

TEST(DeviceListText, StrToIpTakesFourOctets) {
  struct Case {
    std::string text;
    bool ok;
    std::string expected;
  };
  // Stricter than the row scan: an octet above 255 or below 0 is refused instead of cut to 8 bits.
  // Leading zeros do not mean octal, so 010 is 10, and text after the fourth octet is ignored. The
  // last literal is split because "\03" would be read as one octal escape.
  const Case cases[] = {
      {"192.168.1.20", true, "192.168.1.20"},
      {"0.0.0.0", true, "0.0.0.0"},
      {"255.255.255.255", true, "255.255.255.255"},
      {" 10.\t0. 0. +7", true, "10.0.0.7"},
      {"010.001.000.009", true, "10.1.0.9"},
      {"1.2.3.4 and more", true, "1.2.3.4"},
      {"1.2.3.4.5", true, "1.2.3.4"},
      {"", false, ""},
      {"   ", false, ""},
      {"1.2.3", false, ""},
      {"1.2.3.", false, ""},
      {"1.2..4", false, ""},
      {"1 .2.3.4", false, ""},
      {"256.1.1.1", false, ""},
      {"1.2.3.300", false, ""},
      {"-1.2.3.4", false, ""},
      {"4294967297.1.1.1", false, ""},  // would wrap to 1 in 32 bits
      {"a.b.c.d", false, ""},
      {"1.2.\0" "3.4"s, false, ""},
  };
  for (const Case& c : cases) {
    // The nines stand for the caller's old address, which a refused text must leave as it was.
    uint8_t ip[4] = {9, 9, 9, 9};
    EXPECT_EQ(StrToIp(c.text, ip), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(IpToStr(ip), c.ok ? c.expected : "9.9.9.9") << '"' << c.text << '"';
  }
}

TEST(DeviceListText, StrToPasswordTakesUpToFourHexDigits) {
  struct Case {
    std::string text;
    bool ok;
    uint16_t expected;
  };
  // Reading stops after four digits or at the first other character, so "12345" gives 0x1234 and
  // "12G" gives 0x0012. A sign is refused here, although the row scan accepts one. The split
  // literal keeps "\012" from becoming a line feed.
  const Case cases[] = {
      {"1234", true, 0x1234}, {"abcd", true, 0xABCD}, {"  BeEf", true, 0xBEEF},
      {"7", true, 0x0007},    {"0000", true, 0},      {"12345", true, 0x1234},
      {"12G", true, 0x0012},  {"", false, 0},         {"   ", false, 0},
      {"G1", false, 0},       {"-1", false, 0},       {"\0" "12"s, false, 0},
  };
  for (const Case& c : cases) {
    // A value no case expects, so both a missing write on success and a stray write on failure are
    // noticed.
    uint16_t password = 0x5555;
    EXPECT_EQ(StrToPassword(c.text, password), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(password, c.ok ? c.expected : 0x5555) << '"' << c.text << '"';
  }
}

TEST(DeviceListText, RowNamesAreCutTo31Bytes) {
  DeviceListRow row;
  SetRowName(row, std::string(40, 'x'));
  EXPECT_EQ(RowName(row), std::string(31, 'x'));
  // The cut at 31 bytes leaves room for this closing zero.
  EXPECT_EQ(row.name[31], '\0');
  // The s suffix passes all five bytes, and the name must still end at the zero byte.
  SetRowName(row, "ab\0cd"s);
  EXPECT_EQ(RowName(row), "ab");
  // A field filled to the brim by someone else still reads as 31 bytes.
  std::memset(row.name, 'y', sizeof row.name);
  // There is no closing zero now, so RowName has to stop by length and not run on past the field.
  EXPECT_EQ(RowName(row), std::string(31, 'y'));
}

}  // namespace
