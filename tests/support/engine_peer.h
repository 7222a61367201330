// engine_peer.h - test-side UDP peer standing in for a clock, and a
// recorder for the engine's callbacks.  Used only inside the private network
// namespace the test runner makes.
#ifndef TVN_TESTS_SUPPORT_ENGINE_PEER_H
#define TVN_TESTS_SUPPORT_ENGINE_PEER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "tvn.h"

namespace tvn::testing {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

inline constexpr uint16_t kEnginePort = 5002;
inline constexpr uint16_t kClockPort = 5001;

// A UDP socket of the test: binds `address:port` (port 0 = any free one).
// The socket calls live in udp_peer_posix.cpp and udp_peer_win32.cpp.
class UdpPeer {
 public:
  explicit UdpPeer(uint16_t port, const char* address = "0.0.0.0",
                   bool reuse = true);
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  bool bound() const { return bound_; }

  bool SendTo(const Bytes& data, uint16_t port = kEnginePort,
              const char* address = "127.0.0.1") const;

  // The next datagram, or nothing within `timeout`.  `from_port` gets the
  // sender's port.
  std::optional<Bytes> Receive(std::chrono::milliseconds timeout,
                               uint16_t* from_port = nullptr) const;

 private:
  intptr_t handle_ = -1;
  bool bound_ = false;
};

// Descriptors or handles the process holds now: a failed start must give
// back everything it took.
int OpenHandleCount();

// Collects what the engine hands to the callbacks; pass it as user value.
class Recorder {
 public:
  static void TVN_CALLBACK OnInfo(void* self, const ethtablo_info* info) {
    auto& recorder = *static_cast<Recorder*>(self);
    std::lock_guard<std::mutex> guard(recorder.mutex_);
    recorder.infos_.push_back(*info);
    recorder.changed_.notify_all();
  }
  static void TVN_CALLBACK OnAnswer(void* self, const uint8_t* answer) {
    auto& recorder = *static_cast<Recorder*>(self);
    std::lock_guard<std::mutex> guard(recorder.mutex_);
    // The engine promises 511 readable bytes behind the pointer.
    recorder.answers_.emplace_back(answer, answer + 511);
    recorder.changed_.notify_all();
  }

  // Waits until at least `count` callbacks (of both kinds) have run.
  bool WaitForCalls(std::size_t count,
                    std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return infos_.size() + answers_.size() >= count;
    });
  }

  std::vector<ethtablo_info> infos() {
    std::lock_guard<std::mutex> guard(mutex_);
    return infos_;
  }
  std::vector<Bytes> answers() {
    std::lock_guard<std::mutex> guard(mutex_);
    return answers_;
  }
  std::size_t calls() {
    std::lock_guard<std::mutex> guard(mutex_);
    return infos_.size() + answers_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ethtablo_info> infos_;
  std::vector<Bytes> answers_;
};

// An 8-byte answer header from the clock with MAC 02:00:00:00:00:<tag>.
inline Bytes AnswerHeader(uint8_t type, uint8_t tag = 1,
                          std::size_t size = 8) {
  Bytes datagram(size, 0);
  const uint8_t mac[6] = {0x02, 0, 0, 0, 0, tag};
  std::memcpy(datagram.data(), mac, 6);
  datagram[6] = type;
  return datagram;
}

// Sends one datagram of every type 0..255 (device-info answers full size)
// to the started engine, then a marker, and returns the types that reached
// the answer callback and whether device-info reached the info callback.
inline std::set<int> ObserveForwardedTypes(Recorder& recorder,
                                           bool& info_delivered) {
  UdpPeer clock(0, "127.0.0.1");
  for (int type = 0; type < 256; ++type) {
    const std::size_t size = type == ETH_ANS_INFO ? 56 : 8;
    clock.SendTo(AnswerHeader(static_cast<uint8_t>(type), 1, size));
  }
  // The marker: a confirmation from another MAC, which every build forwards.
  clock.SendTo(AnswerHeader(ETH_ANS_DATETIME, 0xEE));
  std::set<int> forwarded;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline;) {
    recorder.WaitForCalls(recorder.calls() + 1, 100ms);
    const auto answers = recorder.answers();
    if (!answers.empty() && answers.back()[5] == 0xEE) break;
  }
  for (const Bytes& answer : recorder.answers())
    if (answer[5] == 1) forwarded.insert(answer[6]);
  info_delivered = recorder.infos().size() == 1;
  return forwarded;
}

}  // namespace tvn::testing

#endif  // TVN_TESTS_SUPPORT_ENGINE_PEER_H
