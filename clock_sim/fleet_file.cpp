// fleet_file.cpp - reading and writing fleet files.
#include "clock_sim/fleet_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "clock_sim/text_forms.h"
#include "device_list/device_list.h"

namespace tvn::clock_sim {
namespace {

// Reads sectioned fleet text into a Fleet, and writes a Fleet back as that text or as device list
// rows. ParseFleetText feeds a Reader line by line, and SetKey stores each value in the defaults
// or in the clock being read. A clock joins the fleet only when FinishClock runs, at the next
// section header or at the end of the text. The first failure stops the reading, and clocks added
// before it stay in the fleet.
enum class Section { kNone, kDefaults, kClock };

// Holds the state carried from line to line. It keeps references to the caller's fleet and error
// text, so both must outlive it.
struct Reader {
  Reader(Fleet& target, std::string& message) : fleet(target), error(message) {}

  Fleet& fleet;
  std::string& error;
  int line_number = 0;
  Section section = Section::kNone;
  // Copied into each clock at its [clock] header, so a [defaults] section affects only the clocks
  // after it. It is never reset: a second [defaults] section changes the keys it names and keeps
  // the rest.
  Clock defaults;
  std::string default_faults;
  Clock clock;
  std::string clock_faults;
  bool have_mac = false;
  // Line of the current [clock] header, used for errors found only once the whole section has been
  // read.
  int clock_line = 0;
  std::set<std::string, std::less<>> keys_seen;

  bool Fail(const std::string& what) {
    error = "line " + std::to_string(line_number) + ": " + what;
    return false;
  }

  // Applies one key to the clock being read or to the defaults.
  bool SetKey(std::string_view key, std::string_view value) {
    Clock& target = section == Section::kClock ? clock : defaults;
    std::string& faults =
        section == Section::kClock ? clock_faults : default_faults;
    uint32_t hex = 0;
    if (key == "mac") {
      if (section != Section::kClock) return Fail("mac belongs in [clock]");
      if (!ParseMac(value, target.mac)) return Fail("bad MAC address");
      have_mac = true;
    } else if (key == "name") {
      // The value is taken as raw bytes unless it both starts and ends with a quote. The size
      // check keeps a single '"' from counting as both quotes.
      std::string bytes(value);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"' &&
          !UnescapeName(value.substr(1, value.size() - 2), bytes))
        return Fail("bad escape in name");
      // Measured after unescaping, so an escape such as \xD7 counts as one byte. SetName would
      // otherwise cut a longer name without a word.
      if (bytes.size() > wire::kMaxNameLength)
        return Fail("name longer than 31 bytes");
      // The name field is padded with zeros and read up to the first one, so a zero inside would
      // hide the rest of the name.
      if (bytes.find('\0') != std::string::npos)
        return Fail("name holds a zero byte");
      target.SetName(bytes);
    } else if (key == "ip" || key == "mask" || key == "gateway") {
      wire::Ip4& field = key == "ip"     ? target.net.ip
                         : key == "mask" ? target.net.mask
                                         : target.net.gateway;
      if (!ParseIp(value, field)) return Fail("bad IPv4 address");
    } else if (key == "version") {
      if (!ParseVersion(value, target.version))
        return Fail("bad version (MAJOR.MINOR, each 0..255)");
    } else if (key == "version_date") {
      if (!ParseDeviceDate(value, target.version_date))
        return Fail("bad date (YYYY-MM-DD, 2000-01-01 or later)");
    } else if (key == "password") {
      if (!ParseHex(value, 4, hex))
        return Fail("bad password (1 to 4 hexadecimal digits)");
      target.password = hex;
    } else if (key == "brightness") {
      uint64_t number = 0;
      if (!ParseUnsigned(value, UINT32_MAX, number))
        return Fail("bad brightness");
      target.brightness = static_cast<uint32_t>(number);
    } else if (key == "config") {
      std::istringstream words{std::string(value)};
      std::string a, b, c, extra;
      uint32_t wb = 0, wc = 0;
      // Exactly three words are wanted: reading a fourth has to fail, or the line is refused.
      if (!(words >> a >> b >> c) || (words >> extra) ||
          !ParseHex(a, 8, hex) || !ParseHex(b, 4, wb) || !ParseHex(c, 4, wc))
        return Fail("bad config (three hex words: 32, 16 and 16 bits)");
      target.config_a = hex;
      target.config_b = static_cast<uint16_t>(wb);
      target.config_c = static_cast<uint16_t>(wc);
    } else if (key == "time_offset") {
      // The sign is taken off first because the digits are parsed as unsigned. The limit of 2^32
      // seconds lets the value be negated in int64_t without overflow.
      const bool negative = !value.empty() && value.front() == '-';
      uint64_t seconds = 0;
      if (!ParseUnsigned(negative ? value.substr(1) : value,
                         uint64_t{1} << 32, seconds))
        return Fail("bad time_offset (seconds)");
      target.time_offset =
          negative ? -static_cast<int64_t>(seconds) : static_cast<int64_t>(seconds);
    } else if (key == "faults") {
      // Parsed into a throwaway only to report a bad item at its own line. The text itself is
      // kept, because FinishClock still has to join it to the defaults.
      FaultSettings check;
      std::string why;
      if (!ApplyFaultSpec(value, check, why)) return Fail(why);
      faults = std::string(value);
    } else {
      return Fail("unknown key '" + std::string(key) + "'");
    }
    return true;
  }

  // Ends the [clock] being read: checks it and adds it to the fleet.
  bool FinishClock() {
    if (section != Section::kClock) return true;
    const int saved = line_number;
    // Makes Fail name the [clock] header instead of the line that ended the section. The old
    // number is put back only on success, since a failure ends the reading.
    line_number = clock_line;
    if (!have_mac) return Fail("[clock] without mac");
    std::string why;
    // The defaults come first so that the clock's own items win: "delay=20" joined with
    // "none,silent" leaves only silent. With empty defaults the text starts with a comma, which
    // ApplyFaultSpec skips.
    clock.fault_spec = default_faults;
    if (!clock_faults.empty()) clock.fault_spec += "," + clock_faults;
    if (!ApplyFaultSpec(clock.fault_spec, clock.faults, why)) return Fail(why);
    if (!fleet.Add(clock))
      return Fail("MAC " + FormatMac(clock.mac) +
                  (wire::MacKey(clock.mac) == wire::MacKey(wire::kBroadcastMac)
                       ? " addresses every clock"
                       : " given twice"));
    line_number = saved;
    return true;
  }

  bool StartSection(std::string_view header) {
    // Has to run before the section and the clock are overwritten below, or the clock just read
    // would be lost.
    if (!FinishClock()) return false;
    // A key may appear once per section, so the same key can be set in [defaults] and again in a
    // [clock].
    keys_seen.clear();
    if (header == "[defaults]") {
      section = Section::kDefaults;
    } else if (header == "[clock]") {
      section = Section::kClock;
      clock = defaults;
      clock_faults.clear();
      have_mac = false;
      clock_line = line_number;
    } else {
      return Fail("unknown section " + std::string(header));
    }
    return true;
  }

  bool Line(std::string_view line) {
    line = Trim(line);
    // Only whole lines can be comments; a '#' or ';' after a value is part of that value.
    if (line.empty() || line.front() == '#' || line.front() == ';')
      return true;
    if (line.front() == '[') return StartSection(line);
    // Splits at the first '=', so "faults = delay=20" keeps "delay=20" whole as the value.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return Fail("expected key = value");
    if (section == Section::kNone)
      return Fail("setting before [clock] or [defaults]");
    const std::string_view key = Trim(line.substr(0, equals));
    if (!keys_seen.insert(std::string(key)).second)
      return Fail("'" + std::string(key) + "' given twice");
    return SetKey(key, Trim(line.substr(equals + 1)));
  }
};

}  // namespace

bool ParseFleetText(std::string_view text, Fleet& fleet, std::string& error) {
  Reader reader(fleet, error);
  while (!text.empty()) {
    ++reader.line_number;
    const std::size_t end = text.find('\n');
    if (!reader.Line(text.substr(0, end))) return false;
    text = end == std::string_view::npos ? std::string_view()
                                         : text.substr(end + 1);
  }
  // No header follows the last clock, so it is added here.
  return reader.FinishClock();
}

bool ReadFleetFile(const std::string& path, Fleet& fleet, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream content;
  // An empty file puts `content` in a failed state, but its text is still the empty string, which
  // parses as no clocks.
  content << file.rdbuf();
  if (!ParseFleetText(content.str(), fleet, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

std::string FormatFleetText(const Fleet& fleet) {
  std::string out = "# clock_sim fleet: " + std::to_string(fleet.size()) +
                    " clock(s)\n";
  char line[128];
  for (const Clock& c : fleet.clocks()) {
    out += "\n[clock]\nmac = " + FormatMac(c.mac) + "\n";
    out += "name = " + QuoteName(c.net.name, sizeof c.net.name) + "\n";
    out += "ip = " + FormatIp(c.net.ip) + "\nmask = " + FormatIp(c.net.mask) +
           "\ngateway = " + FormatIp(c.net.gateway) + "\n";
    out += "version = " + FormatVersion(c.version) + "\n";
    out += "version_date = " + FormatDeviceDate(c.version_date) + "\n";
    // At the limits the reader accepts, these four lines take 16 + 24 + 28 + 26 = 94 characters,
    // which fits in `line` with its terminator. Check the sum again when adding a key.
    std::snprintf(line, sizeof line,
                  "password = %04X\nbrightness = %u\nconfig = %08X %04X %04X\n"
                  "time_offset = %lld\n",
                  c.password, c.brightness, c.config_a, c.config_b,
                  c.config_c, static_cast<long long>(c.time_offset));
    out += line;
    // Writes the faults in force, not fault_spec. The output has no [defaults] section, so each
    // clock has to carry its complete set.
    out += "faults = " + FormatFaults(c.faults) + "\n";
  }
  return out;
}

std::string FormatDeviceList(const Fleet& fleet) {
  std::vector<device_list::DeviceListRow> rows(fleet.size());
  std::size_t index = 0;
  for (const Clock& c : fleet.clocks()) {
    device_list::DeviceListRow& row = rows[index];
    std::memcpy(row.mac, c.mac.bytes, sizeof row.mac);
    wire::Ip4ToBytes(c.net.ip, row.ip);
    row.password = c.password;
    // A row's name must hold something and no column separator.
    std::string name(c.net.name, strnlen(c.net.name, sizeof c.net.name));
    if (name.empty() || name.find(';') != std::string::npos)
      name = "clock-" + std::to_string(index);
    device_list::SetRowName(row, name);
    ++index;
  }
  return device_list::FormatDeviceListRows(rows);
}

bool WriteTextFile(const std::string& path, std::string_view text,
                   std::string& error) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffered bytes, so the check below also catches a failure such as a full
  // disk, which the destructor would swallow.
  if (file) file.close();
  if (!file) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace tvn::clock_sim
