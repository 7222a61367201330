// text_forms.h - the simulator's text forms of MACs, IPv4 addresses, hex
// words, versions, dates and escaped names, as used on its command line, in
// fleet files, in the request log and in summaries.
//
// Pure functions, any thread.  Parsers take the whole text (no surrounding
// blanks) and return false when it does not read; outputs are then
// unspecified.
#ifndef TVN_CLOCK_SIM_TEXT_FORMS_H
#define TVN_CLOCK_SIM_TEXT_FORMS_H

#include <cstdint>
#include <string>
#include <string_view>

#include "tvn.h"
#include "protocol/wire.h"

namespace tvn::clock_sim {

// "00:11:22:33:44:55" (upper-case on output; '-' also accepted as separator).
std::string FormatMac(const ethtablo_mac& mac);
bool ParseMac(std::string_view text, ethtablo_mac& mac);

// "192.168.1.10"; the first number is the first byte in memory.
std::string FormatIp(wire::Ip4 ip);
bool ParseIp(std::string_view text, wire::Ip4& ip);

// 1 to `max_digits` hexadecimal digits, an optional "0x" in front.
bool ParseHex(std::string_view text, int max_digits, uint32_t& value);
// Decimal 0..max.
bool ParseUnsigned(std::string_view text, uint64_t max, uint64_t& value);
// Decimal number with an optional fraction, >= 0 ("0.25", "3").
bool ParseDecimal(std::string_view text, double& value);

// "MAJOR.MINOR" with both parts 0..255; the word keeps the major number in
// its high byte.
std::string FormatVersion(uint16_t version);
bool ParseVersion(std::string_view text, uint16_t& version);

// "YYYY-MM-DD" <-> days since 2000-01-01 (dates 2000-01-01..2179-06-06).
std::string FormatDeviceDate(uint16_t days);
bool ParseDeviceDate(std::string_view text, uint16_t& days);

// A device time as "YYYY-MM-DD HH:MM:SS".
std::string FormatDeviceTime(uint32_t seconds);

// Name bytes in double quotes: printable ASCII as is, '"' and '\' with a
// backslash, every other byte as \xNN.  Reads at most the 32-byte field up
// to its first zero byte.
std::string QuoteName(const char* name, std::size_t field_size);
// The reverse of the escapes (without quotes): \\, \", \xNN; other bytes as
// they stand.  False on a bad escape.
bool UnescapeName(std::string_view text, std::string& bytes);

// Blanks (space, tab, CR) removed at both ends.
std::string_view Trim(std::string_view text);

}  // namespace tvn::clock_sim

#endif  // TVN_CLOCK_SIM_TEXT_FORMS_H
