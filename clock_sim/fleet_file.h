// fleet_file.h - the fleet file: a small sectioned text format that names
// each simulated clock with its settings, and the writers that turn a fleet
// back into that format or into rows of the device list config.csv.
//
//   # comment (also ';')
//   [defaults]                 optional; its keys apply to the clocks after it
//   password = 1A2B
//   [clock]
//   mac = 0A:54:56:00:00:01    required, unique
//   name = "\xD7\xE0\xF1\xFB Hall"   raw bytes, or quoted with \xNN escapes
//   ip = 10.0.0.2
//   mask = 255.255.255.0
//   gateway = 10.0.0.1
//   version = 1.2              major.minor
//   version_date = 2013-11-10
//   brightness = 5
//   config = FFFFFFFF FFFF FFFF
//   time_offset = -3600        clock time minus PC time, seconds
//   faults = delay=20,answer-loss=0.1
//
// Pure text handling apart from the file read and write calls; called on
// the program's main thread before the event loop starts.
#ifndef TVN_CLOCK_SIM_FLEET_FILE_H
#define TVN_CLOCK_SIM_FLEET_FILE_H

#include <string>
#include <string_view>

#include "clock_sim/fleet.h"

namespace tvn::clock_sim {

// Adds the clocks of `text` to `fleet`.  False on the first error, with
// `error` as "line N: what"; `fleet` may then hold the clocks before it.
bool ParseFleetText(std::string_view text, Fleet& fleet, std::string& error);
// The same for a file; an unreadable file is an error.
bool ReadFleetFile(const std::string& path, Fleet& fleet, std::string& error);

// The fleet as a fleet file (every key written, faults included), which
// ParseFleetText reads back to the same settings.
std::string FormatFleetText(const Fleet& fleet);
// One config.csv row per clock, "MAC;0;IP;PASSWORD;name;" ended by CR LF,
// written by the device list module's writer.  A name that is empty or
// holds ';' cannot travel in that file: such a clock gets "clock-<index>"
// there instead.
std::string FormatDeviceList(const Fleet& fleet);

// Writes `text` to `path` (created or truncated); false with `error`.
bool WriteTextFile(const std::string& path, std::string_view text,
                   std::string& error);

}  // namespace tvn::clock_sim

#endif  // TVN_CLOCK_SIM_FLEET_FILE_H
