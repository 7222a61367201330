// plan.cpp - settings, MACs and plan files read with their refusals.
#include "tvnctl/plan.h"

#include <algorithm>
#include <unordered_set>

#include "device_list/device_list.h"
#include "device_list/setting_checks.h"
#include "text/cp1251.h"
#include "text/forms.h"

namespace tvn::ctl {
namespace {

using device_list::SettingProblem;

// Gives -1 for a character that is no hexadecimal digit, so ReadMacText can tell it from the digit
// 0.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text::IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && text::IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// The flag picks the check and so which problems can come back. The address is written only when
// the check passes; a refused value leaves it alone and fills the error with the key and the text
// as typed.
bool ReadAddress(std::string_view key, std::string_view value, bool mask,
                 wire::Ip4& out, std::string& error) {
  uint8_t bytes[4];
  const SettingProblem problem = mask ? device_list::CheckMaskText(value, bytes)
                                      : device_list::CheckAddressText(value, bytes);
  if (problem == SettingProblem::kNone) {
    out = wire::Ip4FromBytes(bytes);
    return true;
  }
  error = std::string(key) + " \"" + text::ControlBytesShown(value) + "\": ";
  error += problem == SettingProblem::kMaskNotContiguous
               ? "not a subnet mask: its ones must come first "
                 "(255.255.255.0, not 255.0.255.0)"
               : "not an IPv4 address (four numbers 0 to 255 joined by "
                 "'.', nothing after them)";
  return false;
}

// Turns UTF-8 text into the windows-1251 bytes a clock stores. The start of the message is built
// before the switch, so each refusal only adds its reason and success has to clear it again.
bool ReadName(std::string_view value, std::string& out, std::string& error) {
  char name[wire::kNameField];
  const SettingProblem problem = device_list::CheckNameText(value, name);
  error = "name \"" + text::ControlBytesShown(value) + "\": ";
  switch (problem) {
    case SettingProblem::kNone:
      out = name;
      error.clear();
      return true;
    case SettingProblem::kNameNotCp1251:
      error += "holds a character windows-1251 lacks (or is not UTF-8)";
      break;
    case SettingProblem::kNameEmpty:
      error = "name: empty (a clock's name has 1 to 31 bytes)";
      break;
    case SettingProblem::kNameTooLong: {
      std::string bytes;
      // The name is converted once more only to count its bytes: the limit is on windows-1251
      // bytes, not on the UTF-8 bytes the user typed, so the message gives the count that matters.
      text::Utf8ToCp1251(value, bytes);
      error += text::Format("%zu bytes in windows-1251; a clock holds 31",
                            bytes.size());
      break;
    }
    default:
      error += "';' and control characters cannot be in a name";
      break;
  }
  return false;
}

// A cell of a CSV line, where it starts (1-based byte column) and its text.
struct Cell {
  int column = 1;
  std::string text;
};

// Splits a CSV line: cells joined by ',', a cell in double quotes may hold
// ',' and '""' for a quote; blanks around an unquoted cell are dropped.
// False (with the column) for a quote that does not end.
bool SplitCsvLine(std::string_view line, std::vector<Cell>& cells,
                  int& bad_column) {
  cells.clear();
  std::size_t at = 0;
  for (;;) {
    Cell cell;
    // Columns count bytes from 1, while positions in the line count from 0.
    cell.column = static_cast<int>(at) + 1;
    std::size_t start = at;
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
      ++start;
    if (start < line.size() && line[start] == '"') {
      std::size_t i = start + 1;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '"') {
          // A doubled quote stands for one quote and does not end the cell: "a""b" in the file
          // becomes a"b. Both characters are skipped, or the second would be taken for the closing
          // quote.
          if (i + 1 < line.size() && line[i + 1] == '"') {
            cell.text += '"';
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        cell.text += line[i++];
      }
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      // After the closing quote only blanks may come before the comma or the line's end, so "a" b
      // is refused too. The column reported is that of the opening quote.
      if (!closed || (i < line.size() && line[i] != ',')) {
        bad_column = static_cast<int>(start) + 1;
        return false;
      }
      cell.column = static_cast<int>(start) + 1;
      cells.push_back(std::move(cell));
      // Only the line's end finishes here. After a trailing comma the loop runs once more and adds
      // an empty last cell, so "a", gives two cells.
      if (i >= line.size()) return true;
      at = i + 1;
      continue;
    }
    const std::size_t comma = line.find(',', at);
    const std::string_view raw =
        line.substr(at, comma == std::string_view::npos ? std::string_view::npos
                                                        : comma - at);
    cell.text = std::string(Trimmed(raw));
    // In ab,  cd the second cell starts at offset 3 and its text at offset 5, so column 6 is
    // reported. An empty cell keeps the column right after its comma.
    if (!cell.text.empty()) cell.column = static_cast<int>(start) + 1;
    cells.push_back(std::move(cell));
    if (comma == std::string_view::npos) return true;
    at = comma + 1;
  }
}

// The file's lines without their line ends (LF, CR LF), numbered from 1.
std::vector<std::string_view> Lines(std::string_view bytes) {
  // The views point into the caller's bytes, which must outlive them. A final line end adds no
  // empty line: "a\nb\n" gives two lines, while blank lines in between are kept so that the
  // numbering holds.
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return lines;
}

constexpr const char* kColumns[] = {"mac", "name", "ip", "mask", "gateway",
                                    "brightness"};
// Columns of a search's CSV that no clock takes: a plan made from a
// search's list may keep them.
constexpr const char* kReportColumns[] = {"version", "version_date",
                                          "interface"};

// Reads one plan, picking the format from its first line. A refused line is noted and reading goes
// on with the next, so the user gets the refusals of many lines in one run. It keeps references to
// the caller's path and lists, which must outlive it.
class PlanReader {
 public:
  PlanReader(const std::string& path, std::vector<PlanEntry>& entries,
             std::vector<std::string>& errors)
      : path_(path), entries_(entries), errors_(errors) {}

  void Read(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    const std::vector<std::string_view> lines = Lines(bytes);
    if (!lines.empty() && IsCsvHeader(lines[0]))
      ReadCsv(lines);
    else
      ReadDeviceList(lines);
    // Added only when nothing else was refused, as for an empty file or a header with no rows
    // under it.
    if (entries_.empty() && errors_.empty())
      errors_.push_back(path_ + ": the plan names no clock");
  }

 private:
  void Refuse(int line, int column, const std::string& what) {
    errors_.push_back(text::Format("%s:%d:%d: ", path_.c_str(), line, column) +
                      what);
  }

  static bool IsCsvHeader(std::string_view line) {
    const std::string first = Lower(Trimmed(line.substr(0, line.find(','))));
    // The line is not split into cells yet, so a quoted first cell still has its quotes here.
    return first == "mac" || first == "\"mac\"";
  }

  void Add(PlanEntry entry, int column) {
    // The insert fails when the MAC is already there, so the first entry stays and the later one
    // is refused. Lines refused earlier never get here, and their MACs do not count as named.
    if (!macs_.insert(wire::MacKey(entry.mac)).second) {
      Refuse(entry.line, column,
             text::MacToStr(entry.mac.bytes) + " is named twice in the plan");
      return;
    }
    entries_.push_back(std::move(entry));
  }

  void ReadCsv(const std::vector<std::string_view>& lines) {
    std::vector<Cell> cells;
    int bad_column = 0;
    if (!SplitCsvLine(lines[0], cells, bad_column)) {
      Refuse(1, bad_column, "a quote that does not end");
      return;
    }
    std::vector<std::string> columns;
    bool header_good = true;
    for (const Cell& cell : cells) {
      const std::string name = Lower(cell.text);
      bool known = false;
      for (const char* column : kColumns) known = known || name == column;
      for (const char* column : kReportColumns) known = known || name == column;
      if (!known) {
        Refuse(1, cell.column,
               "unknown column \"" + text::ControlBytesShown(cell.text) +
                   "\" (mac, name, ip, mask, gateway, brightness)");
        header_good = false;
      } else if (std::find(columns.begin(), columns.end(), name) !=
                 columns.end()) {
        Refuse(1, cell.column, "column \"" + name + "\" comes twice");
        header_good = false;
      }
      // Unknown and repeated names are stored as well, so the loop can go through the whole header
      // and report each bad column before reading stops.
      columns.push_back(name);
    }
    if (!header_good) return;
    for (std::size_t index = 1; index < lines.size(); ++index) {
      const int line = static_cast<int>(index) + 1;
      // Blank lines are skipped, but the index still counts them, so later refusals keep the line
      // numbers of the file.
      if (Trimmed(lines[index]).empty()) continue;
      if (!SplitCsvLine(lines[index], cells, bad_column)) {
        Refuse(line, bad_column, "a quote that does not end");
        continue;
      }
      // Also keeps columns[c] below within bounds. A line may have fewer cells than the header;
      // the settings it leaves out stay absent, as with empty cells.
      if (cells.size() > columns.size()) {
        Refuse(line, cells[columns.size()].column,
               text::Format("more cells than the header's %zu columns",
                            columns.size()));
        continue;
      }
      PlanEntry entry;
      entry.line = line;
      bool good = true;
      bool has_mac = false;
      int mac_column = 1;
      for (std::size_t c = 0; c < cells.size(); ++c) {
        const Cell& cell = cells[c];
        std::string error;
        if (columns[c] == "mac") {
          mac_column = cell.column;
          // True for a malformed MAC too, so that line gets the refusal about its text and not a
          // second one about a missing MAC.
          has_mac = !cell.text.empty();
          if (has_mac && !ReadMacText(cell.text, entry.mac)) {
            Refuse(line, cell.column,
                   "\"" + text::ControlBytesShown(cell.text) +
                       "\" is not a MAC (six pairs of hexadecimal digits "
                       "joined by ':')");
            good = false;
          }
          continue;
        }
        if (cell.text.empty()) continue;  // left as it is
        if (std::find(std::begin(kReportColumns), std::end(kReportColumns),
                      columns[c]) != std::end(kReportColumns))
          continue;
        if (!ReadSetting(columns[c], cell.text, entry.wanted, error)) {
          Refuse(line, cell.column, error);
          good = false;
        }
      }
      // Reported only when the line's other cells were fine.
      if (!has_mac && good) {
        Refuse(line, mac_column, "no MAC: every line names its clock");
        good = false;
      }
      if (good) Add(std::move(entry), mac_column);
    }
  }

  void ReadDeviceList(const std::vector<std::string_view>& lines) {
    for (std::size_t index = 0; index < lines.size(); ++index) {
      const int line = static_cast<int>(index) + 1;
      std::string row(lines[index]);
      // Takes out any carriage return still in the row; Lines drops just one at the end. The
      // name's column below is counted in the row without them.
      std::erase(row, '\r');
      if (Trimmed(row).empty()) continue;
      device_list::DeviceListRow read;
      if (!device_list::ParseDeviceListRow(row, read)) {
        Refuse(line, 1,
               "neither a device list row (MAC;sync;IP;password;name;) nor, "
               "on line 1, the CSV header mac,name,ip,mask,gateway,brightness");
        continue;
      }
      PlanEntry entry;
      entry.line = line;
      std::copy(std::begin(read.mac), std::end(read.mac), entry.mac.bytes);
      // A row sets the address, name and password; mask, gateway and brightness stay absent and so
      // are left as they are on the clock.
      entry.wanted.ip = wire::Ip4FromBytes(read.ip);
      entry.password = static_cast<uint16_t>(read.password);
      // The name column starts after the fourth ';'.
      std::size_t name_at = 0;
      // Stops one past the fourth ';', the 0-based offset where the name begins; the refusal adds
      // 1 to make it a column.
      for (int semicolons = 0; semicolons < 4 && name_at < row.size(); ++name_at)
        if (row[name_at] == ';') ++semicolons;
      std::string error;
      // The row's name is in windows-1251 but ReadName takes UTF-8, so it is converted there and
      // back to pass the same checks as a name from a CSV cell.
      if (!ReadName(text::Cp1251ToUtf8(device_list::RowName(read)),
                    entry.wanted.name.emplace(), error)) {
        Refuse(line, static_cast<int>(name_at) + 1, error);
        continue;
      }
      Add(std::move(entry), 1);
    }
  }

  const std::string& path_;
  std::vector<PlanEntry>& entries_;
  std::vector<std::string>& errors_;
  std::unordered_set<uint64_t> macs_;
};

}  // namespace

// The length 17 is six pairs and five separators. Pair i sits at 3i and 3i+1 with its separator at
// 3i+2, so the last pair is at 15 and 16. The third character sets the separator, and mixing ':'
// and '-' is refused. The result is copied out only at the end, so a bad text leaves the caller's
// MAC unchanged.
bool ReadMacText(std::string_view text, ethtablo_mac& mac) {
  if (text.size() != 17) return false;
  const char separator = text[2];
  if (separator != ':' && separator != '-') return false;
  ethtablo_mac read{};
  for (int i = 0; i < 6; ++i) {
    const int high = HexValue(text[static_cast<std::size_t>(i) * 3]);
    const int low = HexValue(text[static_cast<std::size_t>(i) * 3 + 1]);
    if (high < 0 || low < 0) return false;
    if (i < 5 && text[static_cast<std::size_t>(i) * 3 + 2] != separator)
      return false;
    read.bytes[i] = static_cast<uint8_t>(high * 16 + low);
  }
  mac = read;
  return true;
}

// Keys must match exactly in lower case; ReadCsv lowers its header names first. A refused value
// leaves the wanted settings as they were.
bool ReadSetting(std::string_view key, std::string_view value,
                 WantedSettings& wanted, std::string& error) {
  if (key == "name") {
    std::string name;
    if (!ReadName(value, name, error)) return false;
    wanted.name = name;
    return true;
  }
  if (key == "ip" || key == "mask" || key == "gateway") {
    wire::Ip4 address = 0;
    if (!ReadAddress(key, value, key == "mask", address, error)) return false;
    (key == "ip" ? wanted.ip : key == "mask" ? wanted.mask : wanted.gateway) =
        address;
    return true;
  }
  if (key == "brightness") {
    // One digit covers the whole range up to kMaxBrightness, so "7" and " 7 " give 7, while "07"
    // and "10" are refused by their length.
    const std::string_view digits = Trimmed(value);
    if (digits.size() != 1 || digits[0] < '0' ||
        digits[0] > '0' + static_cast<int>(kMaxBrightness)) {
      error = "brightness \"" + text::ControlBytesShown(value) + "\": not a whole number from 0 to 9";
      return false;
    }
    wanted.brightness = static_cast<uint32_t>(digits[0] - '0');
    return true;
  }
  error = "unknown setting \"" + text::ControlBytesShown(key) +
          "\" (name, ip, mask, gateway, brightness)";
  return false;
}

// Both lists are added to, not cleared, and the check for a plan without clocks looks at them as a
// whole, so they should come in empty.
void ReadPlan(const std::string& path, std::string_view bytes,
              std::vector<PlanEntry>& entries,
              std::vector<std::string>& errors) {
  PlanReader(path, entries, errors).Read(bytes);
}

}  // namespace tvn::ctl
