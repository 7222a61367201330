// device_list.cpp - reading and writing the device list file, and the text
// forms of MAC addresses, IPv4 addresses and passwords.
#include "device_list/device_list.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "files/file_system.h"
#include "text/forms.h"
#include "text/line_cutter.h"

namespace tvn::device_list {

using files::FileHandle;
using files::kNoFile;
using files::NativeFileSystem;
namespace {

// Read chunks above this size gain nothing and only cost memory.
constexpr std::size_t kMaxChunk = std::size_t{1} << 20;
// Decimal magnitudes are tracked up to here; beyond it a number is only
// known to be large (its low bits are still exact).
constexpr int64_t kDecimalCap = int64_t{1} << 40;

// A decimal number as the scanner saw it.
struct Decimal {
  uint32_t low_bits = 0;  // the value modulo 2^32, as "%d" stores it
  int64_t clamped = 0;    // the value, limited to +-kDecimalCap
};

// Formatted-input scanning over one row: numeric fields skip leading
// blanks, separators must match exactly.  Never reads past the text.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // One exact separator byte.
  bool Separator(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // Blanks, then 1..max_digits hex digits of either case; the value keeps
  // its low 32 bits.
  bool Hex(std::size_t max_digits, uint32_t& value) {
    SkipBlanks();
    std::size_t digits = 0;
    uint32_t result = 0;
    while (digits < max_digits && pos_ < text_.size()) {
      const int digit = HexDigit(text_[pos_]);
      if (digit < 0) break;
      result = (result << 4) | static_cast<uint32_t>(digit);
      ++pos_;
      ++digits;
    }
    if (digits == 0) return false;
    value = result;
    return true;
  }

  // A hexadecimal number as scanf's "%X" with a field width of `width`
  // reads it: blanks, then within the width an optional sign, an optional
  // "0x" or "0X" after a leading 0, and hex digits of either case.  The
  // value keeps its low 32 bits, negated for a '-'.
  bool ScanfHex(std::size_t width, uint32_t& value) {
    SkipBlanks();
    std::size_t at = pos_;
    const auto room = [&] { return at - pos_ < width && at < text_.size(); };
    bool negative = false;
    if (room() && (text_[at] == '+' || text_[at] == '-')) {
      negative = text_[at] == '-';
      ++at;
    }
    bool any_digit = false;
    if (room() && text_[at] == '0') {
      any_digit = true;
      ++at;
      if (room() && (text_[at] == 'x' || text_[at] == 'X')) ++at;
    }
    uint32_t result = 0;
    while (room() && HexDigit(text_[at]) >= 0) {
      result = (result << 4) | static_cast<uint32_t>(HexDigit(text_[at]));
      any_digit = true;
      ++at;
    }
    if (!any_digit) return false;
    pos_ = at;
    value = negative ? 0u - result : result;
    return true;
  }

  bool ScanfHexAnyLength(uint32_t& value) {
    return ScanfHex(SIZE_MAX, value);
  }

  // Blanks, an optional sign, then one or more decimal digits.
  bool SignedDecimal(Decimal& value) {
    SkipBlanks();
    std::size_t at = pos_;
    bool negative = false;
    if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) {
      negative = text_[at] == '-';
      ++at;
    }
    uint32_t low_bits = 0;
    int64_t magnitude = 0;
    const std::size_t first_digit = at;
    while (at < text_.size() && text_[at] >= '0' && text_[at] <= '9') {
      const unsigned digit = static_cast<unsigned>(text_[at] - '0');
      low_bits = low_bits * 10u + digit;
      magnitude = std::min(magnitude * 10 + digit, kDecimalCap);
      ++at;
    }
    if (at == first_digit) return false;
    pos_ = at;
    value.low_bits = negative ? 0u - low_bits : low_bits;
    value.clamped = negative ? -magnitude : magnitude;
    return true;
  }

  // One or more bytes other than `stop` (no blanks skipped).
  bool RunUntil(char stop, std::string_view& run) {
    const std::size_t end = std::min(text_.find(stop, pos_), text_.size());
    if (end == pos_) return false;
    run = text_.substr(pos_, end - pos_);
    pos_ = end;
    return true;
  }

 private:
  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  void SkipBlanks() {
    while (pos_ < text_.size() && text::IsBlank(text_[pos_])) ++pos_;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// A row, like the C string it is scanned as, ends at its first zero byte.
std::string_view UpToZero(std::string_view text) {
  return text.substr(0, std::min(text.find('\0'), text.size()));
}

class ScopedReadFile {
 public:
  ScopedReadFile(FileSystem& fs, FileHandle file) : fs_(fs), file_(file) {}
  ~ScopedReadFile() {
    if (file_ != kNoFile) fs_.Close(file_);
  }
  ScopedReadFile(const ScopedReadFile&) = delete;
  ScopedReadFile& operator=(const ScopedReadFile&) = delete;

 private:
  FileSystem& fs_;
  FileHandle file_;
};

// A name as it goes into the file: up to its zero byte, at most 31 bytes,
// and without CR or LF, which would break the row in two.
void AppendName(std::string& out, const DeviceListRow& row) {
  for (const char c : RowName(row)) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
}

}  // namespace

std::string FormatDeviceListRows(std::span<const DeviceListRow> rows) {
  std::string out;
  for (const DeviceListRow& row : rows) {
    out += text::MacToStr(row.mac);
    out += text::Format(";%d;", static_cast<int>(row.sync));
    out += text::IpToStr(row.ip);
    out += text::Format(";%04X;", static_cast<unsigned>(row.password));
    AppendName(out, row);
    out.append(";\r\n");
  }
  return out;
}

bool ParseDeviceListRow(std::string_view row, DeviceListRow& out) {
  Scanner scan(UpToZero(row));
  DeviceListRow parsed;
  for (int i = 0; i < 6; ++i) {
    uint32_t byte = 0;
    if (!scan.ScanfHex(2, byte) || !scan.Separator(i < 5 ? ':' : ';')) {
      return false;
    }
    parsed.mac[i] = static_cast<uint8_t>(byte);
  }
  Decimal sync;
  if (!scan.SignedDecimal(sync) || !scan.Separator(';')) return false;
  parsed.sync = static_cast<int32_t>(sync.low_bits);
  for (int i = 0; i < 4; ++i) {
    Decimal octet;
    if (!scan.SignedDecimal(octet) || !scan.Separator(i < 3 ? '.' : ';')) {
      return false;
    }
    parsed.ip[i] = static_cast<uint8_t>(octet.low_bits);
  }
  if (!scan.ScanfHexAnyLength(parsed.password) || !scan.Separator(';')) {
    return false;
  }
  // The name: one or more bytes up to ';' or the row's end.  A row saved
  // for a clock that reported no name ends in ";;" and keeps its empty name,
  // so that the clock is not lost from the list; a row that simply ends
  // after the password column still does not count.
  std::string_view name;
  if (!scan.RunUntil(';', name) && !scan.Separator(';')) return false;
  SetRowName(parsed, name);
  out = parsed;
  return true;
}

std::string ReadDeviceList(const std::string& path, std::size_t chunk_size,
                           std::size_t row_capacity,
                           const RowConsumer& consumer) {
  return ReadDeviceList(files::NativeFileSystem(), path, chunk_size,
                        row_capacity, consumer);
}

std::string ReadDeviceList(FileSystem& fs, const std::string& path,
                           std::size_t chunk_size, std::size_t row_capacity,
                           const RowConsumer& consumer) {
  std::string refusal;
  const FileHandle file = fs.OpenForReading(path, refusal);
  if (file == kNoFile) return refusal;
  ScopedReadFile closer(fs, file);
  std::vector<char> chunk(std::clamp<std::size_t>(chunk_size, 1, kMaxChunk));
  text::LineCutter rows(row_capacity, [&consumer](std::string& row, bool) {
    DeviceListRow parsed;
    if (ParseDeviceListRow(row, parsed)) consumer(parsed);
  });
  // Memory stays bounded by the row capacity however long the file is; a
  // regular file ends, so no cap on what is read is needed.
  for (;;) {
    const long got = fs.Read(file, chunk.data(), chunk.size());
    if (got <= 0) break;  // the end, or a failed read, which ends it too
    rows.Feed(chunk.data(), static_cast<std::size_t>(got));
  }
  rows.Finish();
  return refusal;
}

bool WriteDeviceList(const std::string& path,
                     std::span<const DeviceListRow> rows) {
  return WriteDeviceList(NativeFileSystem(), path, rows);
}

bool WriteDeviceList(FileSystem& fs, const std::string& path,
                     std::span<const DeviceListRow> rows) {
  // A new file gets owner read and write only: the rows hold passwords.
  return files::ReplaceFile(fs, path, FormatDeviceListRows(rows), 0600);
}

std::string_view RowName(const DeviceListRow& row) {
  return std::string_view(row.name, strnlen(row.name, wire::kMaxNameLength));
}

void SetRowName(DeviceListRow& row, std::string_view name) {
  name = UpToZero(name).substr(0, wire::kMaxNameLength);
  name.copy(row.name, name.size());  // an empty name may have no data at all
  std::memset(row.name + name.size(), 0, wire::kNameField - name.size());
}

bool StrToIp(std::string_view text, uint8_t ip[4]) {
  Scanner scan(UpToZero(text));
  uint8_t octets[4];
  for (int i = 0; i < 4; ++i) {
    Decimal number;
    if ((i > 0 && !scan.Separator('.')) || !scan.SignedDecimal(number) ||
        number.clamped < 0 || number.clamped > 255) {
      return false;
    }
    octets[i] = static_cast<uint8_t>(number.clamped);
  }
  std::memcpy(ip, octets, 4);
  return true;
}

bool StrToPassword(std::string_view text, uint16_t& password) {
  Scanner scan(UpToZero(text));
  uint32_t value = 0;
  if (!scan.Hex(4, value)) return false;
  password = static_cast<uint16_t>(value);
  return true;
}

}  // namespace tvn::device_list
