// wire.h - the clocks' datagram layouts, password masking and time encodings.
//
// Pure functions without sockets or state (apart from the random word, which
// comes from rand()); safe on any thread.  Builders write into a caller's
// buffer of at least kMaxDatagram bytes and return the datagram's length.
// Readers check the length before they read a field and return false when
// the datagram is too short for what they read.  Used by the engine, by the
// console and window programs and by the clock simulator.
#ifndef TVN_PROTOCOL_WIRE_H
#define TVN_PROTOCOL_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tvn.h"

namespace tvn::wire {

inline constexpr uint16_t kClockPort = 5001;
// The port both programs bind; the clocks answer to it.
inline constexpr uint16_t kLocalPort = 5002;
inline constexpr std::size_t kMaxDatagram = 511;  // longer ones are dropped
inline constexpr std::size_t kNameField = 32;  // 31 bytes + terminating zero
inline constexpr std::size_t kMaxNameLength = kNameField - 1;
static_assert(sizeof ethtablo_info{}.name == kNameField);
inline constexpr uint8_t kRequestFill = 0xFF;

// ---- Layouts ----
// Every datagram as a struct of byte fields in wire order, so that each
// offset is written once: builders and readers both take it from offsetof,
// and sizeof is the datagram's length.  Numbers are little-endian;
// addresses are the four numbers of the dotted form in that order.
namespace layout {

struct Header {
  uint8_t mac[6];
  uint8_t type;
  uint8_t fill;  // 0xFF in requests, 0 in answers
};
struct Password {
  uint8_t rnd[4];
  uint8_t pwd[4];
};

// A clock's name and network settings, as SET_NET sets them and the
// device-info and network answers show them.
struct NetBlock {
  uint8_t name[kNameField];
  uint8_t ip[4];
  uint8_t mask[4];
  uint8_t gateway[4];
};

// ---- Requests (PC to clock) ----
struct SetNet {
  Header header;
  NetBlock net;
  Password password;
};
struct SetNv {
  Header header;
  uint8_t value[4];
  Password password;
};
struct SetConfig {
  Header header;
  uint8_t config_a[4];
  uint8_t config_b[2];
  uint8_t config_c[2];
  Password password;
};
struct SetDatetime {
  Header header;
  uint8_t time[4];
  Password password;
};

// ---- Answers (clock to PC): the bytes up to the last field any reader
// uses ----
struct InfoAnswer {
  Header header;
  NetBlock net;
  uint8_t version[2];
  uint8_t version_date[2];
};
struct NetAnswer {
  Header header;
  NetBlock net;
};
struct StateAnswer {
  Header header;
  uint8_t state[4];
  uint8_t param[4];
};
// The values a clock shows after the header of these answers; no reader
// takes them (the simulated clocks send them as real ones do).
struct NvAnswer {
  Header header;
  uint8_t value[4];
};
struct ConfigAnswer {
  Header header;
  uint8_t config_a[4];
  uint8_t config_b[2];
  uint8_t config_c[2];
};
struct DatetimeAnswer {
  Header header;
  uint8_t time[4];
};

static_assert(sizeof(Header) == 8);
static_assert(sizeof(Password) == 8);
static_assert(sizeof(SetNet) == 60);
static_assert(sizeof(SetNv) == 20);
static_assert(sizeof(SetConfig) == 24);
static_assert(sizeof(SetDatetime) == 20);
static_assert(sizeof(InfoAnswer) == 56);
static_assert(sizeof(NetAnswer) == 52);
static_assert(sizeof(StateAnswer) == 16);
static_assert(sizeof(NvAnswer) == 12);
static_assert(sizeof(ConfigAnswer) == 16);
static_assert(sizeof(DatetimeAnswer) == 12);
static_assert(sizeof(NetBlock) == 44);
static_assert(offsetof(Header, type) == 6 && offsetof(Header, fill) == 7);
static_assert(offsetof(NetBlock, name) == 0 && offsetof(NetBlock, ip) == 32 &&
              offsetof(NetBlock, mask) == 36 &&
              offsetof(NetBlock, gateway) == 40);
static_assert(offsetof(SetNet, net) == 8 && offsetof(SetNet, password) == 52);
static_assert(offsetof(SetNv, value) == 8 && offsetof(SetNv, password) == 12);
static_assert(offsetof(SetConfig, config_a) == 8 &&
              offsetof(SetConfig, config_b) == 12 &&
              offsetof(SetConfig, config_c) == 14 &&
              offsetof(SetConfig, password) == 16);
static_assert(offsetof(SetDatetime, time) == 8 &&
              offsetof(SetDatetime, password) == 12);
static_assert(offsetof(InfoAnswer, net) == 8 &&
              offsetof(InfoAnswer, version) == 52 &&
              offsetof(InfoAnswer, version_date) == 54);
static_assert(offsetof(NetAnswer, net) == 8);
static_assert(offsetof(StateAnswer, state) == 8 &&
              offsetof(StateAnswer, param) == 12);
static_assert(offsetof(NvAnswer, value) == 8);
static_assert(offsetof(ConfigAnswer, config_a) == 8 &&
              offsetof(ConfigAnswer, config_b) == 12 &&
              offsetof(ConfigAnswer, config_c) == 14);
static_assert(offsetof(DatetimeAnswer, time) == 8);

}  // namespace layout

inline constexpr std::size_t kHeaderSize = sizeof(layout::Header);
inline constexpr std::size_t kOffsetType = offsetof(layout::Header, type);
inline constexpr std::size_t kOffsetName =
    offsetof(layout::SetNet, net) + offsetof(layout::NetBlock, name);

// Request sizes.
inline constexpr std::size_t kPlainRequestSize = sizeof(layout::Header);
inline constexpr std::size_t kSetNetSize = sizeof(layout::SetNet);
inline constexpr std::size_t kSetNvSize = sizeof(layout::SetNv);
inline constexpr std::size_t kSetConfigSize = sizeof(layout::SetConfig);
inline constexpr std::size_t kSetDatetimeSize = sizeof(layout::SetDatetime);

// Answer sizes.
inline constexpr std::size_t kInfoAnswerSize = sizeof(layout::InfoAnswer);
inline constexpr std::size_t kNetAnswerSize = sizeof(layout::NetAnswer);
inline constexpr std::size_t kStateAnswerSize = sizeof(layout::StateAnswer);

using Ip4 = uint32_t;  // the four numbers of the dotted form in memory order
// Between Ip4 and the four bytes of the dotted form (the form of the
// library's records): the same bytes, copied.
Ip4 Ip4FromBytes(const uint8_t bytes[4]);
void Ip4ToBytes(Ip4 ip, uint8_t bytes[4]);

// A clock's name and network settings: the one form the programs and the
// simulator keep them in (layout::NetBlock on the wire).
struct NetSettings {
  char name[kNameField] = {};  // zero-ended, at most 31 bytes
  Ip4 ip = 0, mask = 0, gateway = 0;
};

inline constexpr ethtablo_mac kBroadcastMac = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF}};

// The MAC as one 48-bit number, the first byte highest: the key of the
// tables that index clocks by MAC.
uint64_t MacKey(const uint8_t mac[6]);
inline uint64_t MacKey(const ethtablo_mac& mac) { return MacKey(mac.bytes); }

// The two words that carry a password inside a request.
struct PasswordWords {
  uint32_t rnd;
  uint32_t pwd;
};

// pwd = r XOR (password + r), all modulo 2^32.
PasswordWords MaskPassword(uint32_t password, uint32_t r);
// ((pwd XOR rnd) - rnd) modulo 2^32: the password back from its words.
uint32_t UnmaskPassword(PasswordWords words);
// The next random word, 0..32767, from the never seeded rand().
uint32_t DrawRandomWord();

// True when the request type carries password words.
bool HasPassword(uint8_t type);
// True for the six payload-less requests (search, get_*).
bool IsPlainRequest(uint8_t type);

// ---- Requests (PC to clock) ----
std::size_t BuildPlainRequest(uint8_t* out, uint8_t type, ethtablo_mac mac);
std::size_t BuildSearch(uint8_t* out);
// The name is cut to its first 31 bytes; every byte after it is zero.
std::size_t BuildSetNet(uint8_t* out, ethtablo_mac mac, std::string_view name,
                        Ip4 ip, Ip4 mask, Ip4 gateway, PasswordWords words);
std::size_t BuildSetNv(uint8_t* out, ethtablo_mac mac, uint32_t value,
                       PasswordWords words);
std::size_t BuildSetConfig(uint8_t* out, ethtablo_mac mac, uint32_t config_a,
                           uint16_t config_b, uint16_t config_c,
                           PasswordWords words);
std::size_t BuildSetDatetime(uint8_t* out, ethtablo_mac mac, uint32_t time,
                             PasswordWords words);

// A request as a clock reads it.  Only the fields of its type are set.
struct Request {
  ethtablo_mac mac{};
  uint8_t type = 0;
  NetSettings net;     // SET_NET; the name cut to 31 bytes
  uint32_t value = 0;  // SET_NV
  uint32_t config_a = 0;
  uint16_t config_b = 0, config_c = 0;
  uint32_t time = 0;  // SET_DATETIME
  PasswordWords words{};
};
// False for an unknown type or a datagram shorter than its type's size.
bool ReadRequest(const uint8_t* data, std::size_t size, Request& out);

// ---- Answers (clock to PC) ----
std::size_t BuildInfoAnswer(uint8_t* out, const ethtablo_info& info);
std::size_t BuildInfoAnswer(uint8_t* out, ethtablo_mac mac,
                            const NetSettings& net, uint16_t version,
                            uint16_t version_date);
std::size_t BuildNetAnswer(uint8_t* out, ethtablo_mac mac,
                           const NetSettings& net);
// An answer of any type as its header alone (AUX and BAD_PASS carry nothing
// more).
std::size_t BuildHeaderOnlyAnswer(uint8_t* out, uint8_t type, ethtablo_mac mac);
// Answers whose values nobody reads, as a clock sends them.
std::size_t BuildNvAnswer(uint8_t* out, ethtablo_mac mac, uint32_t value);
std::size_t BuildConfigAnswer(uint8_t* out, ethtablo_mac mac,
                              uint32_t config_a, uint16_t config_b,
                              uint16_t config_c);
std::size_t BuildDatetimeAnswer(uint8_t* out, ethtablo_mac mac,
                                uint32_t time);
std::size_t BuildStateAnswer(uint8_t* out, ethtablo_mac mac, uint32_t state,
                             uint32_t param);

// Header of any datagram; false when shorter than 8 bytes.
bool ReadHeader(const uint8_t* data, std::size_t size, ethtablo_mac& mac,
                uint8_t& type);
// Builds the record from an ETH_ANS_INFO: reserved bytes zero, the name cut
// to 31 bytes and zero-ended, the rest of the field zero.  False when the
// datagram is shorter than 56 bytes.
bool ReadInfoAnswer(const uint8_t* data, std::size_t size, ethtablo_info& out);
bool ReadNetAnswer(const uint8_t* data, std::size_t size, NetSettings& out);
bool ReadStateAnswer(const uint8_t* data, std::size_t size, uint32_t& state,
                     uint32_t& param);

// ---- Time encodings ----
struct CalendarDate {
  int year;
  int month;  // 1..12
  int day;    // 1..31
};
// Days since 2000-01-01; exact through 2100-02-28.
uint32_t DeviceDateFromCalendar(int year, int month, int day);
// Full Gregorian decoding of a day count.
CalendarDate CalendarFromDeviceDate(uint16_t days);
// Seconds since 2000-01-01 00:00:00 of a local date and time.
uint32_t DeviceTimeFromLocal(int year, int month, int day, int hour,
                             int minute, int second);

// Little-endian field access, shared by every reader and builder.
void PutU16(uint8_t* at, uint16_t value);
void PutU32(uint8_t* at, uint32_t value);
uint16_t GetU16(const uint8_t* at);
uint32_t GetU32(const uint8_t* at);

}  // namespace tvn::wire

#endif  // TVN_PROTOCOL_WIRE_H
