// output.cpp - tables, CSV, JSON and config rows.
#include "tvnctl/output.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "device_list/device_list.h"
#include "text/forms.h"

namespace tvn::ctl {
namespace {

// Turns search results, shown clocks and change reports into finished strings; the caller does the
// printing. Each of the three formatters switches on the output format: the other forms return
// from inside the switch, while the table form breaks out to the code below it. Search and show
// both take a clock's fields from one ordered list of key and text pairs, so their names and order
// agree. Escaping is applied last, per format, to text that is otherwise ready to show.
constexpr ClockResult kAllResults[] = {
    ClockResult::kChanged,    ClockResult::kUnchanged,
    ClockResult::kWouldChange, ClockResult::kSet,
    ClockResult::kRefused,    ClockResult::kUnanswered,
    ClockResult::kNotApplied};

std::string Json(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += text::Format("\\u%04x", byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Quotes a cell only if it holds a comma, a quote or a line break, and doubles the quotes inside:
// a"b,c becomes "a""b,c".
std::string Csv(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos)
    return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Characters, not bytes: a UTF-8 name pads as it shows.
std::size_t Width(std::string_view utf8) {
  // UTF-8 continuation bytes look like 10xxxxxx, so the mask leaves 0x80 for them and they are not
  // counted. A two-byte Cyrillic letter thus counts once.
  return static_cast<std::size_t>(std::count_if(
      utf8.begin(), utf8.end(),
      [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Rows of cells in columns, two blanks apart, the last column unpadded.
std::string Table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) {
      // Rows may differ in length. Since c rises by one from 0, it is never more than one past the
      // known widths, so one push is enough.
      if (widths.size() <= c) widths.push_back(0);
      widths[c] = std::max(widths[c], Width(row[c]));
    }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      // The width is the column's maximum, so the subtraction cannot wrap. In a column 5 wide, a
      // 3-character cell gets 4 blanks and a 5-character cell gets 2. Trailing blanks are cut
      // afterwards because the last cell may be empty.
      if (c + 1 < row.size())
        line.append(widths[c] - Width(row[c]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

std::string MacText(const ethtablo_mac& mac) {
  return text::MacToStr(mac.bytes);
}

std::string VersionText(uint16_t version) {
  // The major number is the high byte and the minor the low one, both in decimal: 0x010A gives
  // "1.10".
  return text::Format("%u.%u", version >> 8, version & 0xFFu);
}

std::string DateText(uint16_t days) {
  const wire::CalendarDate date = wire::CalendarFromDeviceDate(days);
  return text::Format("%04d-%02d-%02d", date.year, date.month, date.day);
}

// Splits a count of seconds into whole days and the second of the day: 90061 is day 1 and second
// 3661, shown as 01:01:01 after that day's date.
std::string TimeText(uint32_t device_time) {
  const uint32_t days = device_time / 86400;
  const uint32_t second = device_time % 86400;
  if (days > 0xFFFF) return std::to_string(device_time);
  return DateText(static_cast<uint16_t>(days)) +
         text::Format(" %02u:%02u:%02u", second / 3600, second / 60 % 60,
                      second % 60);
}

// The fields of a clock's own account of itself, in output order.
std::vector<std::pair<const char*, std::string>> InfoFields(
    const ClockInfo& info) {
  // The order matters to others: FormatShow replaces field 0 as the MAC and blanks the fields
  // after it, and the CSV header in FormatSearch repeats these names by hand. Change them
  // together.
  return {{"mac", MacText(info.mac)},
          {"name", NameText(info.net.name)},
          {"ip", Ip4Text(info.net.ip)},
          {"mask", Ip4Text(info.net.mask)},
          {"gateway", Ip4Text(info.net.gateway)},
          {"version", VersionText(info.version)},
          {"version_date", DateText(info.version_date)},
          {"interface", text::ControlBytesShown(info.interface)}};
}

// Writes every value as a JSON string. A length above 1 means a field already follows the opening
// brace, so a comma is due.
std::string JsonObject(
    const std::vector<std::pair<const char*, std::string>>& fields) {
  std::string out = "{";
  for (const auto& [key, value] : fields) {
    if (out.size() > 1) out += ",";
    out += Json(key) + ":" + Json(value);
  }
  return out + "}";
}

std::string Upper(const char* key) {
  std::string upper(key);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

std::string ChangesText(const std::vector<Change>& changes) {
  std::string out;
  for (const Change& change : changes) {
    if (!out.empty()) out += ", ";
    out += change.setting + " " + change.from + " -> " + change.to;
  }
  return out;
}

}  // namespace

// These words appear in table and CSV cells and in the JSON "result", and they also form the JSON
// summary keys, so changing one changes what scripts read.
const char* ResultWord(ClockResult result) {
  switch (result) {
    case ClockResult::kChanged: return "changed";
    case ClockResult::kUnchanged: return "unchanged";
    case ClockResult::kWouldChange: return "would-change";
    case ClockResult::kSet: return "set";
    case ClockResult::kRefused: return "refused";
    case ClockResult::kUnanswered: return "unanswered";
    case ClockResult::kNotApplied: return "not-applied";
  }
  return "";
}

// A dry run's kWouldChange is not a failure: finding differences is its normal outcome.
bool IsFailure(ClockResult result) {
  return result == ClockResult::kRefused ||
         result == ClockResult::kUnanswered ||
         result == ClockResult::kNotApplied;
}

std::string FormatSearch(const std::vector<ClockInfo>& clocks,
                         OutputFormat format, uint16_t config_password) {
  switch (format) {
    case OutputFormat::kConfig: {
      std::vector<device_list::DeviceListRow> rows(clocks.size());
      for (std::size_t i = 0; i < clocks.size(); ++i) {
        device_list::DeviceListRow& row = rows[i];
        std::memcpy(row.mac, clocks[i].mac.bytes, sizeof row.mac);
        wire::Ip4ToBytes(clocks[i].net.ip, row.ip);
        row.password = config_password;
        device_list::SetRowName(row, clocks[i].net.name);
      }
      return device_list::FormatDeviceListRows(rows);
    }
    case OutputFormat::kJson: {
      std::string out = text::Format("{\"answered\":%zu,\"clocks\":[",
                                     clocks.size());
      // The separator goes before each object, so none trails the last one, and an empty search
      // still closes as a valid empty array.
      for (std::size_t i = 0; i < clocks.size(); ++i)
        out += (i > 0 ? ",\n" : "\n") + JsonObject(InfoFields(clocks[i]));
      return out + "\n]}\n";
    }
    case OutputFormat::kCsv: {
      // Written out by hand, so it must match the keys and order of InfoFields. The loop below
      // treats an empty line as "first field", which relies on the MAC text coming first and not
      // being empty.
      std::string out = "mac,name,ip,mask,gateway,version,version_date,interface\n";
      for (const ClockInfo& clock : clocks) {
        std::string line;
        for (const auto& [key, value] : InfoFields(clock))
          line += (line.empty() ? "" : ",") + Csv(value);
        out += line + "\n";
      }
      return out;
    }
    case OutputFormat::kTable:
      break;
  }
  std::vector<std::vector<std::string>> rows;
  rows.emplace_back();
  // Only the keys of this default record are used, so the heading row exists even when no clock
  // answered.
  for (const auto& field : InfoFields(ClockInfo{}))
    rows.back().push_back(Upper(field.first));
  for (const ClockInfo& clock : clocks) {
    rows.emplace_back();
    for (auto& field : InfoFields(clock)) rows.back().push_back(field.second);
  }
  return Table(rows) + text::Format("%zu clock%s answered\n", clocks.size(),
                                    clocks.size() == 1 ? "" : "s");
}

std::string FormatShow(const std::vector<ShownClock>& clocks,
                       OutputFormat format) {
  std::vector<std::vector<std::pair<const char*, std::string>>> records;
  for (const ShownClock& clock : clocks) {
    auto fields = InfoFields(clock.info);
    // The MAC that was asked for replaces the one in `info`, which is all zeros if the clock's
    // record was never filled in.
    fields[0].second = MacText(clock.mac);
    // The defaults in an unfilled record would format as real-looking values, such as version 0.0.
    // Clearing them lets each format show that nothing was said; the loop starts at 1 to keep the
    // MAC.
    if (!clock.answered)
      for (std::size_t i = 1; i < fields.size(); ++i) fields[i].second.clear();
    fields.emplace_back("brightness", clock.brightness
                                          ? std::to_string(*clock.brightness)
                                          : std::string());
    fields.emplace_back("time", clock.time ? TimeText(*clock.time) : "");
    fields.emplace_back("result", clock.answered ? "answered" : "unanswered");
    records.push_back(std::move(fields));
  }
  std::string out;
  switch (format) {
    case OutputFormat::kJson: {
      out = "{\"clocks\":[";
      for (std::size_t i = 0; i < records.size(); ++i) {
        std::string object = "{";
        for (const auto& [key, value] : records[i]) {
          if (object.size() > 1) object += ",";
          // Brightness is a number; what a clock did not say is null.
          const bool number = std::strcmp(key, "brightness") == 0;
          // An empty brightness or time becomes null even for a clock that answered, as those may
          // be missing on their own. Other empty fields are null only without an answer, so an
          // answering clock with an empty name gives "" instead.
          const bool unsaid =
              value.empty() && (number || !clocks[i].answered ||
                                std::strcmp(key, "time") == 0);
          object += Json(key) + ":" +
                    (unsaid ? "null" : number ? value : Json(value));
        }
        out += (i > 0 ? ",\n" : "\n") + object + "}";
      }
      return out + "\n]}\n";
    }
    case OutputFormat::kCsv:
    // Config rows are a form for searches only, so here that format prints the same CSV. The
    // header comes from the first record, which works because all records carry the same keys in
    // the same order.
    case OutputFormat::kConfig:
      for (const auto& record : records) {
        if (out.empty()) {
          std::string header;
          for (const auto& field : record)
            header += (header.empty() ? "" : ",") + std::string(field.first);
          out = header + "\n";
        }
        std::string line;
        bool first = true;
        for (const auto& field : record) {
          line += (first ? "" : ",") + Csv(field.second);
          first = false;
        }
        out += line + "\n";
      }
      return out;
    case OutputFormat::kTable:
      break;
  }
  for (const auto& record : records) {
    // Each clock gets its own two-column table of keys and values, followed by a blank line.
    // Fields without a value are dropped, so a silent clock shows just its MAC and result.
    std::vector<std::vector<std::string>> rows;
    for (const auto& [key, value] : record)
      if (!value.empty()) rows.push_back({key, value});
    out += Table(rows) + "\n";
  }
  return out;
}

std::string SummaryLine(Subcommand subcommand, bool dry_run,
                        const std::vector<ClockReport>& reports) {
  // Indexed by the enum's numeric value, so its size, taken from kAllResults, must cover every
  // ClockResult. A result added to the enum but not to that array would write past the end.
  std::array<std::size_t, std::size(kAllResults)> counts{};
  for (const ClockReport& report : reports)
    ++counts[static_cast<std::size_t>(report.result)];
  const auto count = [&counts](ClockResult result) {
    return counts[static_cast<std::size_t>(result)];
  };
  if (subcommand == Subcommand::kTime)
    return text::Format("summary: %zu set, %zu refused, %zu unanswered",
                        count(ClockResult::kSet), count(ClockResult::kRefused),
                        count(ClockResult::kUnanswered));
  if (dry_run)
    return text::Format(
        "summary (dry run, nothing sent): %zu would change, %zu unchanged, "
        "%zu unanswered",
        count(ClockResult::kWouldChange), count(ClockResult::kUnchanged),
        count(ClockResult::kUnanswered));
  std::string line = text::Format(
      "summary: %zu changed, %zu unchanged, %zu refused, %zu unanswered",
      count(ClockResult::kChanged), count(ClockResult::kUnchanged),
      count(ClockResult::kRefused), count(ClockResult::kUnanswered));
  // Added only when it happened, so the usual line keeps its four counts.
  if (count(ClockResult::kNotApplied) > 0)
    line += text::Format(", %zu not applied", count(ClockResult::kNotApplied));
  return line;
}

std::string FormatReport(Subcommand subcommand, bool dry_run,
                         const std::vector<ClockReport>& reports,
                         OutputFormat format) {
  std::string out;
  switch (format) {
    case OutputFormat::kJson: {
      out = text::Format("{\"command\":\"%s\",\"dry_run\":%s,\"clocks\":[",
                         SubcommandName(subcommand), dry_run ? "true" : "false");
      for (std::size_t i = 0; i < reports.size(); ++i) {
        const ClockReport& report = reports[i];
        std::string changes;
        for (const Change& change : report.changes)
          changes += (changes.empty() ? "" : ",") +
                     JsonObject({{"setting", change.setting},
                                 {"from", change.from},
                                 {"to", change.to}});
        out += (i > 0 ? ",\n" : "\n") + std::string("{\"mac\":") +
               Json(MacText(report.mac)) + ",\"name\":" + Json(report.name) +
               ",\"result\":" + Json(ResultWord(report.result)) +
               ",\"changes\":[" + changes + "],\"detail\":" +
               Json(report.detail) + "}";
      }
      std::array<std::size_t, std::size(kAllResults)> counts{};
      for (const ClockReport& report : reports)
        ++counts[static_cast<std::size_t>(report.result)];
      out += "\n],\"summary\":{";
      // The key comes from kAllResults[i] but the count from the enum value i, so that array must
      // list the results in the enum's order or counts land under wrong names. Zero counts are
      // written too, so the set of keys is fixed.
      for (std::size_t i = 0; i < std::size(kAllResults); ++i) {
        std::string key = ResultWord(kAllResults[i]);
        // The summary keys use underscores, "would_change", while each clock's "result" keeps the
        // hyphen, "would-change".
        std::replace(key.begin(), key.end(), '-', '_');
        out += text::Format("%s\"%s\":%zu", i > 0 ? "," : "", key.c_str(),
                            counts[i]);
      }
      return out + "}}\n";
    }
    case OutputFormat::kCsv:
    case OutputFormat::kConfig:
      out = "mac,name,result,changes,detail\n";
      // The MAC and the result word go in unquoted because neither holds a character that CSV must
      // quote; the name, changes and detail may.
      for (const ClockReport& report : reports)
        out += MacText(report.mac) + "," + Csv(report.name) + "," +
               ResultWord(report.result) + "," +
               Csv(ChangesText(report.changes)) + "," + Csv(report.detail) +
               "\n";
      return out;
    case OutputFormat::kTable:
      break;
  }
  std::vector<std::vector<std::string>> rows;
  for (const ClockReport& report : reports) {
    // Changes and detail share the last column, joined by "; " only when both are present. Being
    // last, it is not padded, so a long text does not widen other rows.
    std::string what = ChangesText(report.changes);
    if (!report.detail.empty())
      what += (what.empty() ? "" : "; ") + report.detail;
    rows.push_back({MacText(report.mac), report.name,
                    ResultWord(report.result), what});
  }
  return Table(rows) + SummaryLine(subcommand, dry_run, reports) + "\n";
}

}  // namespace tvn::ctl
