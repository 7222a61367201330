// engine_peer.h - test-side UDP peer standing in for a clock, and a
// recorder for the engine's callbacks.  Used only inside the private network
// namespace the test runner makes.
#ifndef TVN_TESTS_SUPPORT_ENGINE_PEER_H
#define TVN_TESTS_SUPPORT_ENGINE_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "tvn.h"

namespace tvn::test {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

inline constexpr uint16_t kEnginePort = 5002;
inline constexpr uint16_t kClockPort = 5001;

// A UDP socket of the test: binds `address:port` (port 0 = any free one).
class UdpPeer {
 public:
  explicit UdpPeer(uint16_t port, const char* address = "0.0.0.0",
                   bool reuse = true) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    if (reuse) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    const int buffer = 8 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    sockaddr_in local = Address(address, port);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  }
  ~UdpPeer() { close(fd_); }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  bool bound() const { return bound_; }

  bool SendTo(const Bytes& data, uint16_t port = kEnginePort,
              const char* address = "127.0.0.1") const {
    sockaddr_in to = Address(address, port);
    return sendto(fd_, data.data(), data.size(), 0,
                  reinterpret_cast<sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(data.size());
  }

  // The next datagram, or nothing within `timeout`.  `from_port` gets the
  // sender's port.
  std::optional<Bytes> Receive(std::chrono::milliseconds timeout,
                               uint16_t* from_port = nullptr) const {
    pollfd fd{fd_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return {};
    uint8_t buffer[65536];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t got = recvfrom(fd_, buffer, sizeof buffer, 0,
                                 reinterpret_cast<sockaddr*>(&from), &length);
    if (got < 0) return {};
    if (from_port != nullptr) *from_port = ntohs(from.sin_port);
    return Bytes(buffer, buffer + got);
  }

 private:
  static sockaddr_in Address(const char* address, uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    inet_pton(AF_INET, address, &result.sin_addr);
    return result;
  }

  int fd_ = -1;
  bool bound_ = false;
};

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

}  // namespace tvn::test

#endif  // TVN_TESTS_SUPPORT_ENGINE_PEER_H
