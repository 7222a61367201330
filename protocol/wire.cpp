// wire.cpp - datagram layouts, password words and time encodings.
#include "protocol/wire.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>

namespace tvn::wire {

// Translates between host values and the clocks' datagrams, and holds the password masking and the
// date arithmetic beside it. A builder writes the header first, then each field at its layout
// offset through the Put helpers, and returns the struct's size. A reader compares the received
// size with that same struct before the Get helpers touch a byte. The name block and the password
// words each have one Put and one Get function shared by all datagrams that carry them, so the two
// halves of a pair must change together.
void PutU16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// Shifting the value, rather than copying its memory, gives the same bytes on any host: 0x01020304
// goes out as 04 03 02 01.
void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Both bytes are promoted to int before the shift, so the high byte is not lost: 34 12 reads as
// 0x1234.
uint16_t GetU16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// Each byte is widened to uint32_t before its shift. As a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t GetU32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
         (static_cast<uint32_t>(at[2]) << 16) |
         (static_cast<uint32_t>(at[3]) << 24);
}

// Bytes 00 11 22 33 44 55 give 0x001122334455. The upper 16 bits stay zero, so keys sort in the
// same order as the MACs' bytes.
uint64_t MacKey(const uint8_t mac[6]) {
  uint64_t key = 0;
  for (int i = 0; i < 6; ++i) key = (key << 8) | mac[i];
  return key;
}

Ip4 Ip4FromBytes(const uint8_t bytes[4]) {
  Ip4 ip;
  std::memcpy(&ip, bytes, 4);
  return ip;
}

void Ip4ToBytes(Ip4 ip, uint8_t bytes[4]) { std::memcpy(bytes, &ip, 4); }

// Password 1234 with r = 100 gives 1234 + 100 = 1334, and 1334 XOR 100 = 1362, so the words are
// {100, 1362}. The first word must be r itself, because UnmaskPassword needs it to undo both
// steps.
PasswordWords MaskPassword(uint32_t password, uint32_t r) {
  return {r, r ^ (password + r)};
}

// Undoes the steps of MaskPassword in reverse order: 1362 XOR 100 = 1334, less 100 is 1234.
// Unsigned wraparound makes this hold even when password + r passed 2^32.
uint32_t UnmaskPassword(PasswordWords words) {
  return (words.pwd ^ words.rnd) - words.rnd;
}

// The largest case shows the bound: 65535 + 32767 = 98302, which is below 2^17, and the XOR with a
// 15-bit word sets nothing higher.
uint32_t DrawRandomWord() {
  // rand() may reach RAND_MAX above 32767; the word stays in 0..32767 so
  // that a 16-bit password keeps bits 17..31 of the masked word clear.
  return static_cast<uint32_t>(std::rand()) % 32768u;  // NOLINT
}

// These are the types for which ReadRequest fills in the password words. A new type of this kind
// also needs a size in RequestSize and a case in ReadRequest.
bool HasPassword(uint8_t type) {
  return type == ETH_CMD_SET_NET || type == ETH_CMD_SET_NV ||
         type == ETH_CMD_SET_CONFIG || type == ETH_CMD_SET_DATETIME;
}

// RequestSize gives each type listed here the length of a bare header, so a type with a payload
// must not be added.
bool IsPlainRequest(uint8_t type) {
  return type == ETH_CMD_SEARCH || type == ETH_CMD_GET_INFO ||
         type == ETH_CMD_GET_NET || type == ETH_CMD_GET_NV ||
         type == ETH_CMD_GET_CONFIG || type == ETH_CMD_GET_DATETIME;
}

namespace {

// Fills all 8 header bytes, so nothing left over in the caller's buffer goes out with them. The
// buffer's size is not checked here.
void PutHeader(uint8_t* out, uint8_t type, ethtablo_mac mac, uint8_t fill) {
  std::memcpy(out + offsetof(layout::Header, mac), mac.bytes, 6);
  out[offsetof(layout::Header, type)] = type;
  out[offsetof(layout::Header, fill)] = fill;
}

// Copies at most 31 bytes of text up to its zero byte and zero-fills the rest
// of the 32-byte field.  Reads no further than `available` bytes.
void PutName(uint8_t* field, const char* text, std::size_t available) {
  std::size_t length = 0;
  // Both bounds are tested before text[length] is read, so a text without a zero byte is not read
  // past its end. Such a text of 32 bytes stops at length 31.
  while (length < kMaxNameLength && length < available && text[length] != 0)
    ++length;
  // Clearing the whole field first supplies the terminating zero and removes old bytes behind a
  // shorter name. It also means that field and text must not be the same memory, or the name would
  // be wiped before the copy.
  std::memset(field, 0, kNameField);
  std::memcpy(field, text, length);
}

// The name and network block at `at` (layout::NetBlock).
void PutNetBlock(uint8_t* at, const NetSettings& net) {
  using B = layout::NetBlock;
  PutName(at + offsetof(B, name), net.name, kNameField);
  Ip4ToBytes(net.ip, at + offsetof(B, ip));
  Ip4ToBytes(net.mask, at + offsetof(B, mask));
  Ip4ToBytes(net.gateway, at + offsetof(B, gateway));
}

void GetNetBlock(const uint8_t* at, NetSettings& net) {
  using B = layout::NetBlock;
  // PutName serves here in the reading direction: a received name that fills all 32 bytes without
  // a zero is cut to 31, so net.name is zero-ended whatever arrived.
  PutName(reinterpret_cast<uint8_t*>(net.name),
          reinterpret_cast<const char*>(at + offsetof(B, name)), kNameField);
  net.ip = Ip4FromBytes(at + offsetof(B, ip));
  net.mask = Ip4FromBytes(at + offsetof(B, mask));
  net.gateway = Ip4FromBytes(at + offsetof(B, gateway));
}

void PutPassword(uint8_t* at, PasswordWords words) {
  PutU32(at + offsetof(layout::Password, rnd), words.rnd);
  PutU32(at + offsetof(layout::Password, pwd), words.pwd);
}

PasswordWords GetPassword(const uint8_t* at) {
  return {GetU32(at + offsetof(layout::Password, rnd)),
          GetU32(at + offsetof(layout::Password, pwd))};
}

// Zero stands for a type that is not a request. It cannot be mistaken for a real length, since
// even the shortest request has 8 bytes.
std::size_t RequestSize(uint8_t type) {
  if (IsPlainRequest(type)) return kPlainRequestSize;
  switch (type) {
    case ETH_CMD_SET_NET: return kSetNetSize;
    case ETH_CMD_SET_NV: return kSetNvSize;
    case ETH_CMD_SET_CONFIG: return kSetConfigSize;
    case ETH_CMD_SET_DATETIME: return kSetDatetimeSize;
    default: return 0;
  }
}

}  // namespace

// The type is written as given, without a check against IsPlainRequest.
std::size_t BuildPlainRequest(uint8_t* out, uint8_t type, ethtablo_mac mac) {
  PutHeader(out, type, mac, kRequestFill);
  return kPlainRequestSize;
}

std::size_t BuildSearch(uint8_t* out) {
  return BuildPlainRequest(out, ETH_CMD_SEARCH, kBroadcastMac);
}

std::size_t BuildSetNet(uint8_t* out, ethtablo_mac mac, std::string_view name,
                        Ip4 ip, Ip4 mask, Ip4 gateway, PasswordWords words) {
  using L = layout::SetNet;
  NetSettings net;
  // The view need not be zero-ended. NetSettings starts zeroed and at most 31 bytes are copied, so
  // byte 31 remains as the terminator; a zero byte inside the name ends it when PutName copies it
  // on.
  std::memcpy(net.name, name.data(), std::min(name.size(), kMaxNameLength));
  net.ip = ip;
  net.mask = mask;
  net.gateway = gateway;
  PutHeader(out, ETH_CMD_SET_NET, mac, kRequestFill);
  PutNetBlock(out + offsetof(L, net), net);
  PutPassword(out + offsetof(L, password), words);
  return sizeof(L);
}

// As in the other SET builders, the words must already be masked by MaskPassword; they are written
// unchanged.
std::size_t BuildSetNv(uint8_t* out, ethtablo_mac mac, uint32_t value,
                       PasswordWords words) {
  using L = layout::SetNv;
  PutHeader(out, ETH_CMD_SET_NV, mac, kRequestFill);
  PutU32(out + offsetof(L, value), value);
  PutPassword(out + offsetof(L, password), words);
  return sizeof(L);
}

std::size_t BuildSetConfig(uint8_t* out, ethtablo_mac mac, uint32_t config_a,
                           uint16_t config_b, uint16_t config_c,
                           PasswordWords words) {
  using L = layout::SetConfig;
  PutHeader(out, ETH_CMD_SET_CONFIG, mac, kRequestFill);
  PutU32(out + offsetof(L, config_a), config_a);
  PutU16(out + offsetof(L, config_b), config_b);
  PutU16(out + offsetof(L, config_c), config_c);
  PutPassword(out + offsetof(L, password), words);
  return sizeof(L);
}

std::size_t BuildSetDatetime(uint8_t* out, ethtablo_mac mac, uint32_t time,
                             PasswordWords words) {
  using L = layout::SetDatetime;
  PutHeader(out, ETH_CMD_SET_DATETIME, mac, kRequestFill);
  PutU32(out + offsetof(L, time), time);
  PutPassword(out + offsetof(L, password), words);
  return sizeof(L);
}

// On false, mac and type keep their earlier values. Bytes beyond the header are no error, so this
// also works as the first look at a longer datagram.
bool ReadHeader(const uint8_t* data, std::size_t size, ethtablo_mac& mac,
                uint8_t& type) {
  if (size < kHeaderSize) return false;
  std::memcpy(mac.bytes, data + offsetof(layout::Header, mac), 6);
  type = data[offsetof(layout::Header, type)];
  return true;
}

bool ReadRequest(const uint8_t* data, std::size_t size, Request& out) {
  // The reset keeps fields of an earlier request from showing through. A refused datagram changes
  // out as well: a SET_NV of 12 bytes returns false with mac and type already filled in, so use
  // out only after true.
  out = Request{};
  if (!ReadHeader(data, size, out.mac, out.type)) return false;
  const std::size_t needed = RequestSize(out.type);
  // The test for zero is needed because no size is less than 0, and an unknown type would
  // otherwise pass. A datagram longer than needed is accepted and its extra bytes are ignored.
  if (needed == 0 || size < needed) return false;
  switch (out.type) {
    case ETH_CMD_SET_NET: {
      using L = layout::SetNet;
      GetNetBlock(data + offsetof(L, net), out.net);
      out.words = GetPassword(data + offsetof(L, password));
      break;
    }
    case ETH_CMD_SET_NV: {
      using L = layout::SetNv;
      out.value = GetU32(data + offsetof(L, value));
      out.words = GetPassword(data + offsetof(L, password));
      break;
    }
    case ETH_CMD_SET_CONFIG: {
      using L = layout::SetConfig;
      out.config_a = GetU32(data + offsetof(L, config_a));
      out.config_b = GetU16(data + offsetof(L, config_b));
      out.config_c = GetU16(data + offsetof(L, config_c));
      out.words = GetPassword(data + offsetof(L, password));
      break;
    }
    case ETH_CMD_SET_DATETIME: {
      using L = layout::SetDatetime;
      out.time = GetU32(data + offsetof(L, time));
      out.words = GetPassword(data + offsetof(L, password));
      break;
    }
    // Only the plain requests arrive here, as unknown types were refused above; their header is
    // all there is to read.
    default:
      break;
  }
  return true;
}

std::size_t BuildInfoAnswer(uint8_t* out, const ethtablo_info& info) {
  NetSettings net;
  // Copies the record's whole name field, terminated or not; PutNetBlock later cuts it to 31
  // bytes.
  std::memcpy(net.name, info.name, kNameField);
  net.ip = Ip4FromBytes(info.ip);
  net.mask = Ip4FromBytes(info.mask);
  net.gateway = Ip4FromBytes(info.gateway);
  return BuildInfoAnswer(out, info.mac, net, info.version, info.versionDate);
}

std::size_t BuildInfoAnswer(uint8_t* out, ethtablo_mac mac,
                            const NetSettings& net, uint16_t version,
                            uint16_t version_date) {
  using L = layout::InfoAnswer;
  PutHeader(out, ETH_ANS_INFO, mac, 0);
  PutNetBlock(out + offsetof(L, net), net);
  PutU16(out + offsetof(L, version), version);
  PutU16(out + offsetof(L, version_date), version_date);
  return sizeof(L);
}

std::size_t BuildNetAnswer(uint8_t* out, ethtablo_mac mac,
                           const NetSettings& net) {
  using L = layout::NetAnswer;
  PutHeader(out, ETH_ANS_NET, mac, 0);
  PutNetBlock(out + offsetof(L, net), net);
  return sizeof(L);
}

// The type goes out unchecked, so the caller must pass one whose answer has no payload.
std::size_t BuildHeaderOnlyAnswer(uint8_t* out, uint8_t type,
                                  ethtablo_mac mac) {
  PutHeader(out, type, mac, 0);
  return kHeaderSize;
}

std::size_t BuildNvAnswer(uint8_t* out, ethtablo_mac mac, uint32_t value) {
  using L = layout::NvAnswer;
  PutHeader(out, ETH_ANS_NV, mac, 0);
  PutU32(out + offsetof(L, value), value);
  return sizeof(L);
}

std::size_t BuildConfigAnswer(uint8_t* out, ethtablo_mac mac,
                              uint32_t config_a, uint16_t config_b,
                              uint16_t config_c) {
  using L = layout::ConfigAnswer;
  PutHeader(out, ETH_ANS_CONFIG, mac, 0);
  PutU32(out + offsetof(L, config_a), config_a);
  PutU16(out + offsetof(L, config_b), config_b);
  PutU16(out + offsetof(L, config_c), config_c);
  return sizeof(L);
}

std::size_t BuildDatetimeAnswer(uint8_t* out, ethtablo_mac mac,
                                uint32_t time) {
  using L = layout::DatetimeAnswer;
  PutHeader(out, ETH_ANS_DATETIME, mac, 0);
  PutU32(out + offsetof(L, time), time);
  return sizeof(L);
}

std::size_t BuildStateAnswer(uint8_t* out, ethtablo_mac mac, uint32_t state,
                             uint32_t param) {
  using L = layout::StateAnswer;
  PutHeader(out, ETH_ANS_STATE, mac, 0);
  PutU32(out + offsetof(L, state), state);
  PutU32(out + offsetof(L, param), param);
  return sizeof(L);
}

bool ReadInfoAnswer(const uint8_t* data, std::size_t size,
                    ethtablo_info& out) {
  using L = layout::InfoAnswer;
  // Only the length is tested, not the type byte, so the caller has to know from ReadHeader that
  // this is an info answer. When the test fails, out is untouched.
  if (size < sizeof(L)) return false;
  std::memcpy(out.mac.bytes, data + offsetof(layout::Header, mac), 6);
  out.reserved[0] = out.reserved[1] = 0;
  NetSettings net;
  GetNetBlock(data + offsetof(L, net), net);
  // GetNetBlock has already cut and zero-filled the name, so copying all 32 bytes also clears
  // whatever the record held behind it.
  std::memcpy(out.name, net.name, kNameField);
  Ip4ToBytes(net.ip, out.ip);
  Ip4ToBytes(net.mask, out.mask);
  Ip4ToBytes(net.gateway, out.gateway);
  out.version = GetU16(data + offsetof(L, version));
  out.versionDate = GetU16(data + offsetof(L, version_date));
  return true;
}

bool ReadNetAnswer(const uint8_t* data, std::size_t size, NetSettings& out) {
  using L = layout::NetAnswer;
  // The first 52 bytes of an info answer have this same layout and would pass too; telling the two
  // apart is left to the caller.
  if (size < sizeof(L)) return false;
  GetNetBlock(data + offsetof(L, net), out);
  return true;
}

bool ReadStateAnswer(const uint8_t* data, std::size_t size, uint32_t& state,
                     uint32_t& param) {
  using L = layout::StateAnswer;
  // state and param are assigned only after this test, so on false they keep the caller's values.
  if (size < sizeof(L)) return false;
  state = GetU32(data + offsetof(L, state));
  param = GetU32(data + offsetof(L, param));
  return true;
}

uint32_t DeviceDateFromCalendar(int year, int month, int day) {
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the end of the counted year, where it shifts no later month.
  if (month < 3) {
    month += 12;
    year -= 1;
  }
  const uint32_t y = static_cast<uint32_t>(year);
  const uint32_t m = static_cast<uint32_t>(month);
  const uint32_t d = static_cast<uint32_t>(day);
  // For 2000-01-01, y = 1999 and m = 13 give 398 + 730134 + 1 - 730533 = 0; 2000-03-01 gives 92 +
  // 730500 + 1 - 730533 = 60. The term 1461 * y / 4 makes every fourth year a leap year without
  // the century rule, hence the limit in 2100. An earlier date wraps: 1999-12-31 becomes
  // 4294967295.
  return (306u * m + 7u) / 10u + (1461u * y) / 4u + d - 730533u;
}

CalendarDate CalendarFromDeviceDate(uint16_t days) {
  // Julian Day Number to Gregorian date; 2451545 is 2000-01-01.  The
  // divisions of steps m, day and t are exact for e in 0..365, m in 0..11.
  const int32_t a = static_cast<int32_t>(days) + 2483589;
  // b counts centuries by the 146097 days of 400 years, d the years within the century by the 1461
  // days of four, and e the days since 1 March. For days = 0, a = 2483589 leads to b = 67, c =
  // 36465, d = 99 and e = 306.
  const int32_t b = (4 * a + 3) / 146097;
  const int32_t c = a - (146097 * b) / 4;
  const int32_t d = (4 * c + 3) / 1461;
  const int32_t e = c - (1461 * d) / 4;
  const int32_t m = (5 * e + 2) / 153;
  const int32_t day = e - (153 * m + 2) / 5 + 1;
  // m counts from March as 0, so 10 and 11 are January and February of the next calendar year, and
  // t carries them over. With m = 10 and t = 1 the result is year 6700 + 99 - 4800 + 1 = 2000,
  // month 1.
  const int32_t t = m / 10;
  return {100 * b + d - 4800 + t, m + 3 - 12 * t, day};
}

uint32_t DeviceTimeFromLocal(int year, int month, int day, int hour,
                             int minute, int second) {
  const uint32_t date = DeviceDateFromCalendar(year, month, day);
  // For 2000-01-02 01:02:03 the steps are 1 * 24 + 1 = 25, 25 * 60 + 2 = 1502 and 1502 * 60 + 3 =
  // 90123. Every day counts as 24 hours, with no time zone or summer time correction. 32 bits hold
  // 49710 days, more than the 36583 up to 2100-02-28.
  return ((date * 24u + static_cast<uint32_t>(hour)) * 60u +
          static_cast<uint32_t>(minute)) * 60u +
         static_cast<uint32_t>(second);
}

}  // namespace tvn::wire
