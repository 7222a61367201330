// output.h - what tvnctl prints: the clocks a search found, the clocks
// `show` asked, and per clock what `set`, `time` and `apply` did, as a
// table for people, CSV, JSON (the fields are listed in tvnctl(1)) or,
// for a search, config.csv rows.  Names arrive as the clocks' windows-1251
// bytes and leave as UTF-8 (config rows keep the bytes), control
// characters shown as '?'.
//
// Pure; main thread.
#ifndef TVN_TVNCTL_OUTPUT_H
#define TVN_TVNCTL_OUTPUT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tvnctl/command_line.h"
#include "tvnctl/fleet_session.h"
#include "tvnctl/settings_diff.h"

namespace tvn::ctl {

// How a clock named by set, time or apply ended.
enum class ClockResult {
  kChanged,      // every change confirmed
  kUnchanged,    // it held the wanted settings already: nothing sent
  kWouldChange,  // dry run: these changes would be sent
  kSet,          // time: the clock confirmed the time
  kRefused,      // wrong password
  kUnanswered,   // no answer after every try (or the request could not go)
  kNotApplied,   // confirmed, but the clock reports other settings
};
const char* ResultWord(ClockResult result);
// True for the results that make the exit code 1.
bool IsFailure(ClockResult result);

struct ClockReport {
  ethtablo_mac mac{};
  std::string name;  // UTF-8, empty when the clock never said
  ClockResult result = ClockResult::kUnanswered;
  std::vector<Change> changes;
  std::string detail;  // a few words more, may be empty
};

// `show`: one clock asked for its settings, brightness and time.
struct ShownClock {
  ethtablo_mac mac{};
  bool answered = false;
  ClockInfo info;
  std::optional<uint32_t> brightness;
  std::optional<uint32_t> time;  // the clock's time as it reported it
};

// The search's list; in the table form with a last line counting the
// clocks, in JSON with the count.  `config_password` fills the password
// column of config rows.
std::string FormatSearch(const std::vector<ClockInfo>& clocks,
                         OutputFormat format, uint16_t config_password);
std::string FormatShow(const std::vector<ShownClock>& clocks,
                       OutputFormat format);
// The clocks' results and the summary (its last line in table form).
std::string FormatReport(Subcommand subcommand, bool dry_run,
                         const std::vector<ClockReport>& reports,
                         OutputFormat format);
// "summary: 2 changed, 1 unchanged, 0 refused, 1 unanswered" (time: set,
// refused, unanswered; a dry run: would change, unchanged, unanswered).
std::string SummaryLine(Subcommand subcommand, bool dry_run,
                        const std::vector<ClockReport>& reports);

}  // namespace tvn::ctl

#endif  // TVN_TVNCTL_OUTPUT_H
