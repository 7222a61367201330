// command_line.cpp - the options, their values and the usage texts.
#include "tvnctl/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "protocol/interface_choice.h"

namespace tvn::ctl {
namespace {

// One table serves both directions: ParseCommandLine looks up a word's subcommand, and
// SubcommandName finds the word again for messages.
struct SubcommandEntry {
  Subcommand subcommand;
  const char* name;
};
constexpr SubcommandEntry kSubcommands[] = {
    {Subcommand::kSearch, "search"}, {Subcommand::kShow, "show"},
    {Subcommand::kSet, "set"},       {Subcommand::kTime, "time"},
    {Subcommand::kApply, "apply"},
};

// Which subcommands take an option.
enum Takers : unsigned {
  // One bit per subcommand, so that a set of them fits in one number and membership is a single
  // AND. kRequests is every bit but search's (30), kPasswords every bit but show's (29).
  kSearch = 1u << 0,
  kShow = 1u << 1,
  kSet = 1u << 2,
  kTime = 1u << 3,
  kApply = 1u << 4,
  kEvery = kSearch | kShow | kSet | kTime | kApply,
  kRequests = kShow | kSet | kTime | kApply,
  kPasswords = kSearch | kSet | kTime | kApply,
};

// Turns the parsed subcommand into the bit that is tested against an option's `takers`. kNone
// gives 0, which matches no option.
unsigned TakerBit(Subcommand subcommand) {
  switch (subcommand) {
    case Subcommand::kSearch: return kSearch;
    case Subcommand::kShow: return kShow;
    case Subcommand::kSet: return kSet;
    case Subcommand::kTime: return kTime;
    case Subcommand::kApply: return kApply;
    case Subcommand::kNone: return 0;
  }
  return 0;
}

enum class Option {
  kFormat, kJson, kIface, kWait, kTimeout, kRetries, kInFlight, kDryRun,
  kList, kPasswordFile, kPassword, kHelp, kVersion,
};
// `takes_value` tells the parser whether a value must follow, and `takers` holds the bits of the
// subcommands that accept the option.
struct OptionEntry {
  Option option;
  const char* name;
  bool takes_value;
  unsigned takers;
};
// ParseCommandLine keeps pointers to these entries while it works. A new option needs a row here,
// a case in ApplyOption and a line in the usage texts.
constexpr OptionEntry kOptions[] = {
    {Option::kFormat, "--format", true, kEvery},
    {Option::kJson, "--json", false, kEvery},
    {Option::kIface, "--iface", true, kEvery},
    {Option::kWait, "--wait", true, kSearch},
    {Option::kTimeout, "--timeout", true, kRequests},
    {Option::kRetries, "--retries", true, kRequests},
    {Option::kInFlight, "--in-flight", true, kRequests},
    {Option::kDryRun, "--dry-run", false, kApply},
    {Option::kList, "--list", true, kPasswords},
    {Option::kPasswordFile, "--password-file", true, kPasswords},
    {Option::kPassword, "--password", true, kPasswords},
    {Option::kHelp, "--help", false, kEvery},
    {Option::kVersion, "--version", false, kEvery},
};

// A number of seconds: decimal, fractions allowed, within [low, high].
bool ReadSeconds(const std::string& text, double low, double high,
                 double& out) {
  // strtod would turn an empty text into 0 with `end` at the terminating zero, which the check for
  // leftover characters lets through.
  if (text.empty()) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a value left by an
  // earlier call would look like a failure.
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // The check of `end` refuses trailing characters, as in "5s". isfinite is needed for "nan",
  // which strtod accepts and which passes both range comparisons, since comparisons with NaN are
  // false.
  if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < low ||
      value > high)
    return false;
  out = value;
  return true;
}

// Reads an unsigned decimal number within [low, high]; signs, blanks and fractions are refused,
// and `out` changes only on success.
bool ReadCount(const std::string& text, int low, int high, int& out) {
  // Nine digits reach at most 999999999, which fits a 32-bit int, so the loop cannot overflow.
  // Leading zeros count towards the nine.
  if (text.empty() || text.size() > 9) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    // "250" builds up as 2, 25, 250; with the bounds 0 to 100 of --retries it is then refused
    // below.
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return false;
  out = value;
  return true;
}

// Stores one option's value in `out`, or returns false with `error` set. It is called in
// command-line order, so a repeated option overwrites its earlier value, except --iface, which
// adds to the list.
bool ApplyOption(const OptionEntry& entry, const std::string& value,
                 CommandLine& out, std::string& error) {
  // Returns false so that "read || bad(...)" below both fills in the message and yields the
  // result: the message is built only when the reading failed.
  const auto bad = [&](const char* what) {
    error = std::string(entry.name) + " \"" + value + "\": " + what;
    return false;
  };
  switch (entry.option) {
    case Option::kFormat:
      if (value == "table") out.format = OutputFormat::kTable;
      else if (value == "csv") out.format = OutputFormat::kCsv;
      else if (value == "json") out.format = OutputFormat::kJson;
      else if (value == "config") out.format = OutputFormat::kConfig;
      else return bad("not table, csv, json or config");
      return true;
    case Option::kJson:
      // Writes the same field as --format, so the later of the two wins: "--format csv --json"
      // gives JSON.
      out.format = OutputFormat::kJson;
      return true;
    case Option::kIface: {
      // Comma-separated as tvrn_control's iface= and the window take them.
      const std::vector<std::string> names = wire::SplitInterfaceNames(value);
      if (names.empty()) return bad("an interface name is needed");
      // Appended rather than assigned, so "--iface a,b --iface c" names three interfaces.
      out.interfaces.insert(out.interfaces.end(), names.begin(), names.end());
      return true;
    }
    case Option::kWait:
      return ReadSeconds(value, 0.1, 3600, out.wait_seconds) ||
             bad("not a number of seconds from 0.1 to 3600");
    case Option::kTimeout:
      return ReadSeconds(value, 0.01, 60, out.timeout_seconds) ||
             bad("not a number of seconds from 0.01 to 60");
    case Option::kRetries:
      return ReadCount(value, 0, 100, out.retries) ||
             bad("not a whole number from 0 to 100");
    case Option::kInFlight:
      return ReadCount(value, 1, 100000, out.in_flight) ||
             bad("not a whole number from 1 to 100000");
    case Option::kDryRun:
      out.dry_run = true;
      return true;
    case Option::kList:
      // An empty path stands for "not given" in the checks at the end of ParseCommandLine, so it
      // cannot be accepted as a value; the same holds for --password-file.
      if (value.empty()) return bad("a file name is needed");
      out.list_path = value;
      return true;
    case Option::kPasswordFile:
      if (value.empty()) return bad("a file name is needed");
      out.password_file = value;
      return true;
    case Option::kPassword:
      // Unlike the file names, an empty password is not refused here.
      out.password = value;
      return true;
    case Option::kHelp:
      out.help = true;
      return true;
    case Option::kVersion:
      out.version = true;
      return true;
  }
  return true;
}

}  // namespace

// Gives the word as typed on the command line, or an empty string for kNone, which has no entry in
// the table.
const char* SubcommandName(Subcommand subcommand) {
  for (const SubcommandEntry& entry : kSubcommands)
    if (entry.subcommand == subcommand) return entry.name;
  return "";
}

// Works in passes: split the words into subcommand, operands and options; answer --help and
// --version; check and apply the options; then check combinations and operand counts. Options wait
// in `given` because the subcommand that decides whether they are allowed may follow them, as in
// "--wait 3 search". On failure `out` may be partly filled.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine& out,
                      std::string& error) {
  // Starts from the defaults, so nothing from an earlier parse remains, least of all in the lists
  // that are appended to.
  out = CommandLine{};
  struct Given {
    const OptionEntry* entry;
    std::string value;
  };
  std::vector<Given> given;
  bool options_ended = false;
  // Word 0 is the program's name.
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    // Only the first "--" is a separator; a later one is taken as an ordinary word.
    if (!options_ended && word == "--") {
      options_ended = true;
      continue;
    }
    // A lone "-" or an empty word counts as an ordinary word, not an option. After "--" even a
    // word such as "-x" does.
    if (options_ended || word.size() < 2 || word[0] != '-') {
      // The first ordinary word must be the subcommand and the later ones are operands, so "show
      // show" asks for an operand named "show".
      if (out.subcommand != Subcommand::kNone) {
        out.operands.emplace_back(word);
        continue;
      }
      for (const SubcommandEntry& entry : kSubcommands)
        if (word == entry.name) out.subcommand = entry.subcommand;
      if (out.subcommand == Subcommand::kNone) {
        error = "unknown command \"" + std::string(word) +
                "\" (search, show, set, time or apply)";
        return false;
      }
      continue;
    }
    // Only the first '=' splits the word: "--list=a=b" has the value "a=b". Without one, `equals`
    // is npos and substr returns the whole word.
    const std::size_t equals = word.find('=');
    const std::string_view name = word.substr(0, equals);
    const OptionEntry* entry = nullptr;
    for (const OptionEntry& candidate : kOptions)
      if (name == candidate.name) entry = &candidate;
    if (entry == nullptr) {
      error = "unknown option \"" + std::string(word) + "\"";
      return false;
    }
    std::string value;
    if (equals != std::string_view::npos) {
      // Tests for the '=' itself rather than for a non-empty value, so "--json=" is refused too.
      if (!entry->takes_value) {
        error = std::string(entry->name) + " takes no value";
        return false;
      }
      value = word.substr(equals + 1);
    } else if (entry->takes_value) {
      if (i + 1 >= argc) {
        error = std::string(entry->name) + " needs a value";
        return false;
      }
      // The next word is taken whatever it looks like: in "--iface --json" the interface name is
      // "--json". Advancing `i` keeps the loop from reading it again as a word of its own.
      value = argv[++i];
    }
    given.push_back({entry, value});
  }
  // --help and --version answer whatever else the line holds.
  for (const Given& g : given) {
    out.help = out.help || g.entry->option == Option::kHelp;
    out.version = out.version || g.entry->option == Option::kVersion;
  }
  // Returns before values, takers and operand counts are checked, so "set --wait x --help"
  // succeeds. The subcommand stays set if one was named.
  if (out.help || out.version) return true;
  if (out.subcommand == Subcommand::kNone) {
    error = "a command is needed (search, show, set, time or apply)";
    return false;
  }
  for (const Given& g : given) {
    // For "show --wait 3" the AND of kSearch (1) and kShow (2) is 0, so the option is refused
    // before its value is read.
    if ((g.entry->takers & TakerBit(out.subcommand)) == 0) {
      error = std::string(g.entry->name) + " is not an option of \"" +
              SubcommandName(out.subcommand) + "\"";
      return false;
    }
    if (!ApplyOption(*g.entry, g.value, out, error)) return false;
  }
  // Checked after the loop because a later option may replace the format: "show --format config
  // --json" ends up as JSON and passes.
  if (out.format == OutputFormat::kConfig &&
      out.subcommand != Subcommand::kSearch) {
    error = "--format config is a form of search's list only";
    return false;
  }
  // Neither outranks the other, so giving both is an error, in whichever order they stand.
  if (out.password && !out.password_file.empty()) {
    error = "--password and --password-file: give one of them";
    return false;
  }
  const std::size_t operands = out.operands.size();
  // Only the number of operands is judged here; whether a MAC, a setting or a plan file is valid
  // is not examined.
  switch (out.subcommand) {
    case Subcommand::kSearch:
      if (operands != 0) {
        error = "search takes no operand (\"" + out.operands[0] + "\")";
        return false;
      }
      break;
    case Subcommand::kShow:
      if (operands == 0) {
        error = "show: name at least one clock by its MAC";
        return false;
      }
      break;
    case Subcommand::kSet:
      // The count of two stands for one MAC and one setting; "set" with a MAC alone would have
      // nothing to change.
      if (operands < 2) {
        error = "set: a MAC and at least one SETTING=VALUE are needed";
        return false;
      }
      break;
    case Subcommand::kTime:
      // The list can name the clocks itself, so operands may be missing only when --list is given.
      if (operands == 0 && out.list_path.empty()) {
        error = "time: name the clocks by MAC, or give --list FILE";
        return false;
      }
      break;
    case Subcommand::kApply:
      if (operands != 1) {
        error = "apply: exactly one plan file is needed";
        return false;
      }
      break;
    case Subcommand::kNone:
      break;
  }
  return true;
}

// Returns a subcommand's own text, or the general one for kNone. The option names, formats and
// defaults are written out as plain text, so a change to kOptions, ApplyOption or the defaults in
// CommandLine needs a matching edit here.
std::string UsageText(Subcommand subcommand) {
  switch (subcommand) {
    case Subcommand::kSearch:
      return "Usage: tvnctl search [--wait SECONDS] [--iface NAME]...\n"
             "                     [--format table|csv|json|config]\n"
             "\n"
             "Lists every clock that answers a search: MAC, name, IP, mask,\n"
             "gateway, version, version date and the interface it answered\n"
             "on, sorted by MAC.  The wait ends once no answer came for a\n"
             "second, after --wait SECONDS at most (default 5).  --format\n"
             "config prints config.csv rows (windows-1251, CR LF) with the\n"
             "password of --password-file, --password or TVN_PASSWORD\n"
             "(0000 without one):\n"
             "\n"
             "    tvnctl search --format config > config.csv\n";
    case Subcommand::kShow:
      return "Usage: tvnctl show MAC... [--iface NAME]... [--format FORMAT]\n"
             "\n"
             "Asks each clock for its settings, its display brightness and\n"
             "its time.  Exit code 0 when every clock answered.\n";
    case Subcommand::kSet:
      return "Usage: tvnctl set MAC [name=TEXT] [ip=ADDRESS] [mask=MASK]\n"
             "                  [gateway=ADDRESS] [brightness=0..9]\n"
             "                  [--password-file FILE|--list FILE]\n"
             "\n"
             "Changes the clock's settings.  What the clock has already is\n"
             "not sent; the new name and network settings are read back\n"
             "from the clock's answer.  A name is 1 to 31 windows-1251\n"
             "bytes without ';' or control characters; a mask's ones come\n"
             "first.  Exit code 0 when the clock confirmed every change.\n";
    case Subcommand::kTime:
      return "Usage: tvnctl time MAC... [--list FILE]\n"
             "       tvnctl time --list FILE\n"
             "\n"
             "Sets each clock to this PC's local time, right after a turn\n"
             "of the second.  With --list alone: every clock of the device\n"
             "list but those it marks to be left alone (1 in its second\n"
             "column), each with its row's password.\n";
    case Subcommand::kApply:
      return "Usage: tvnctl apply PLAN [--dry-run] [--password-file FILE]\n"
             "\n"
             "Brings the clocks of a plan to its settings.  PLAN is CSV\n"
             "with the header line mac,name,ip,mask,gateway,brightness (an\n"
             "empty cell leaves that setting as it is; columns may be left\n"
             "out) in UTF-8, or a device list (config.csv), whose rows also\n"
             "give each clock's password.  --dry-run prints the differences\n"
             "clock by clock and sends no change.  The summary counts the\n"
             "clocks changed, unchanged, refused and unanswered.\n";
    case Subcommand::kNone:
      break;
  }
  return "Usage: tvnctl COMMAND [ARGUMENT]... [OPTION]...\n"
         "\n"
         "Finds the Ethernet wall clocks on the LAN, shows and changes their\n"
         "settings and sets their time, one clock or a whole fleet at once.\n"
         "\n"
         "Commands:\n"
         "  search                      every clock that answers\n"
         "  show MAC...                 settings, brightness and time\n"
         "  set MAC SETTING=VALUE...    name=, ip=, mask=, gateway=,\n"
         "                              brightness=\n"
         "  time MAC...|--list FILE     set the clocks to this PC's time\n"
         "  apply PLAN [--dry-run]      bring clocks to a plan's settings\n"
         "\"tvnctl COMMAND --help\" tells more of each.\n"
         "\n"
         "Options:\n"
         "  --format FORMAT       table (default), csv or json; config\n"
         "                        (search only)\n"
         "  --json                the same as --format json\n"
         "  --iface NAME[,NAME]   send out of these interfaces only; repeatable\n"
         "  --wait SECONDS        search: the longest wait (default 5)\n"
         "  --timeout SECONDS     the wait for an answer per try (default 1)\n"
         "  --retries N           tries after the first (default 2)\n"
         "  --in-flight N         requests awaiting answers at once\n"
         "                        (default 32)\n"
         "  --dry-run             apply: print the differences, send nothing\n"
         "  --list FILE           a device list: the password of each clock\n"
         "                        it lists; time: the clocks to set\n"
         "  --password-file FILE  the password (1 to 4 hex digits) from a\n"
         "                        file that only its owner may read\n"
         "  --password HEX        the password itself (other users see it)\n"
         "  --help                this text, or a command's\n"
         "  --version             the version\n"
         "\n"
         "Passwords: a clock's row of --list (or of a device-list plan),\n"
         "else --password-file or --password, else the environment\n"
         "variable TVN_PASSWORD, else 0000.\n"
         "\n"
         "Exit codes: 0 every named clock confirmed (search: it was sent);\n"
         "            1 a clock did not answer or refused the password, or\n"
         "              the engine could not start (UDP port 5002 taken, an\n"
         "              unknown --iface);\n"
         "            2 refused input (option, MAC, setting, plan line or\n"
         "              password); nothing was sent.\n";
}

}  // namespace tvn::ctl
