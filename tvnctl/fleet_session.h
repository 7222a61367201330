// fleet_session.h - the clocks as tvnctl reaches them through the engine:
// a search that lasts as long as answers keep coming, and requests that
// each wait for their clock's answer or refusal, sent again after a
// timeout, a bounded number in flight.
//
// One session per process (the engine is one per process).  Its methods
// run on the main thread; the engine's receiver thread calls the
// session's callbacks, which note answers under the session's lock and
// wake the main thread.
#ifndef TVN_TVNCTL_FLEET_SESSION_H
#define TVN_TVNCTL_FLEET_SESSION_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "local_clock/wall_clock.h"
#include "protocol/wire.h"
#include "tvn.h"

namespace tvn::ctl {

// What a clock says of itself in ETH_ANS_INFO.
struct ClockInfo {
  ethtablo_mac mac{};
  wire::NetSettings net;
  uint16_t version = 0;       // high byte major, low byte minor
  uint16_t version_date = 0;  // days since 2000-01-01
  std::string interface;      // the PC's interface it answered on
};

enum class Outcome {
  kConfirmed,   // the awaited answer came
  kRefused,     // ETH_BAD_PASS: wrong password
  kUnanswered,  // nothing came after every try
  kUnsent,      // no try could be sent (no usable interface)
};

// One request to one clock and how it ended.
struct Exchange {
  ethtablo_mac mac{};
  // Sends the request once; called for every try, so a time request can
  // carry the time of sending.  An engine result code.
  std::function<int32_t()> send;
  uint8_t confirm_type = 0;  // the answer that confirms it
  // ETH_ANS_NET: the settings the request sent.  An answer that shows
  // others (a cut datagram reads as zeros past its end) does not end the
  // try at once: a good answer may follow close behind; if none does, it
  // stands.
  std::optional<wire::NetSettings> expect_net;
  // A reading whose value is 0 may come from a cut datagram (zeros past its
  // end): it waits for a better answer the same way.
  bool zero_is_suspect = false;
  // Filled in by the session:
  Outcome outcome = Outcome::kUnanswered;
  int tries = 0;
  ClockInfo info;      // ETH_ANS_INFO
  wire::NetSettings net;  // ETH_ANS_NET
  uint32_t value = 0;  // the word after the header of ETH_ANS_NV (the
                       // display value) or ETH_ANS_DATETIME (the time)
};

struct Pacing {
  std::chrono::milliseconds timeout{1000};  // per try
  int tries = 3;
  std::size_t in_flight = 64;
  // Every try of a round starts right after a turn of this clock's second
  // (time requests); null: each request goes as soon as room is free.
  local_clock::WallClock* second_turns = nullptr;
};

// The same name (up to its zero byte), IP, mask and gateway.
bool SameNet(const wire::NetSettings& a, const wire::NetSettings& b);

class FleetSession {
 public:
  FleetSession() = default;
  ~FleetSession();
  FleetSession(const FleetSession&) = delete;
  FleetSession& operator=(const FleetSession&) = delete;

  // Starts the engine on the programs' port, sending out of `interfaces`
  // (every usable one when empty).  An engine result code.
  int32_t Start(const std::vector<std::string>& interfaces);
  void Stop();

  // Sends one search and gathers the answers until none came for `quiet`,
  // at most `wait` in all; each clock once, sorted by MAC.  False when the
  // search could not be sent.
  bool Search(std::chrono::milliseconds wait, std::chrono::milliseconds quiet,
              std::vector<ClockInfo>& found);

  // Runs every exchange to its end.  The MACs must be distinct: an answer
  // names only its clock, a refusal not even the request it refuses.
  void Run(std::vector<Exchange>& exchanges, const Pacing& pacing);

 private:
  using SteadyTime = std::chrono::steady_clock::time_point;
  struct Awaited {
    Exchange* exchange;
    bool done = false;
    // An answer came that may be a malformed one (a device-info name that
    // fills its field, network settings other than those sent, a read
    // value of 0): it stands if nothing better comes soon after it.
    bool suspect = false;
    std::chrono::steady_clock::time_point suspect_at{};
  };

  static void TVN_CALLBACK OnInfo(void* session, const ethtablo_info* info);
  static void TVN_CALLBACK OnAnswer(void* session, const uint8_t* answer);
  // Under lock_: the exchange's answer (null for ETH_ANS_INFO, whose
  // record the caller copied) or refusal.
  void Settle(Exchange& exchange, uint8_t type, const uint8_t* answer);
  void RunWindowed(std::vector<Exchange>& exchanges, const Pacing& pacing);
  void RunInRounds(std::vector<Exchange>& exchanges, const Pacing& pacing);
  // Sends one try; false when it could not be sent.
  static bool SendTry(Exchange& exchange);

  bool started_ = false;
  std::mutex lock_;
  std::condition_variable answered_;
  // Search: answers by MAC, and when the last new one came.
  bool searching_ = false;
  std::unordered_map<uint64_t, ClockInfo> found_;
  SteadyTime last_found_{};
  // Requests in flight, by MAC.
  std::unordered_map<uint64_t, Awaited> awaited_;
  std::size_t settled_ = 0;  // exchanges settled since the count was read
};

}  // namespace tvn::ctl

#endif  // TVN_TVNCTL_FLEET_SESSION_H
