// receiver_bench - how fast the engine takes a burst of answers, next to a
// bare loop that receives the same burst on a plain socket.
//
// Run inside the private namespace: scripts/netns_run.sh build/default/bin/receiver_bench
// For each burst size N, a sender thread fires N device-info answers at the
// receiver as fast as it can; the time runs from the first send to the last
// callback (engine) or the last receive (bare loop).  Median of several runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "protocol/engine_internal.h"
#include "tvn.h"
#include "protocol/wire.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint16_t kEnginePort = 5002;
constexpr uint16_t kBarePort = 5003;
constexpr int kRuns = 7;

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Sends `count` device-info answers to `port` in batches of 64.
void SendBurst(uint16_t port, int count) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = Loopback(port);
  std::vector<std::array<uint8_t, 56>> datagrams(64);
  std::vector<iovec> vectors(64);
  std::vector<mmsghdr> messages(64);
  for (int sent = 0; sent < count;) {
    const int batch = std::min(64, count - sent);
    for (int i = 0; i < batch; ++i) {
      ethtablo_info info{};
      const int n = sent + i;
      info.mac.bytes[0] = 0x02;
      info.mac.bytes[4] = static_cast<uint8_t>(n >> 8);
      info.mac.bytes[5] = static_cast<uint8_t>(n);
      std::snprintf(info.name, sizeof info.name, "Clock %d", n);
      tvn::wire::BuildInfoAnswer(datagrams[i].data(), info);
      vectors[i] = {datagrams[i].data(), datagrams[i].size()};
      messages[i] = {};
      messages[i].msg_hdr.msg_name = &to;
      messages[i].msg_hdr.msg_namelen = sizeof to;
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int done = sendmmsg(fd, messages.data(), batch, 0);
    if (done > 0) sent += done;
  }
  close(fd);
}

struct Result {
  double seconds;
  int received;
};

std::atomic<int> g_callbacks{0};
std::atomic<int> g_target{0};
std::atomic<int64_t> g_last_ns{0};

void TVN_CALLBACK CountInfo(void*, const ethtablo_info*) {
  if (g_callbacks.fetch_add(1) + 1 == g_target.load())
    g_last_ns = Clock::now().time_since_epoch().count();
}

Result EngineRun(int count) {
  g_callbacks = 0;
  g_target = count;
  g_last_ns = 0;
  if (ethtablo_init(kEnginePort, nullptr, CountInfo, nullptr) != ETH_OK) {
    std::fprintf(stderr, "engine start failed\n");
    std::exit(1);
  }
  const auto start = Clock::now();
  std::thread sender(SendBurst, kEnginePort, count);
  const auto deadline = start + std::chrono::seconds(10);
  while (g_last_ns == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  sender.join();
  ethtablo_deinit();
  const int64_t last = g_last_ns;
  const double seconds =
      last == 0 ? 10.0
                : std::chrono::duration<double>(
                      Clock::time_point(Clock::duration(last)) - start)
                      .count();
  return {seconds, g_callbacks.load()};
}

Result BareRun(int count, int receive_buffer) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receive_buffer,
             sizeof receive_buffer);
  sockaddr_in local = Loopback(kBarePort);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  const auto start = Clock::now();
  std::thread sender(SendBurst, kBarePort, count);
  // One blocking receive per datagram; a lost datagram ends the loop after
  // the receive time-out.
  timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  uint8_t buffer[tvn::wire::kMaxDatagram];
  int received = 0;
  auto last = start;
  while (received < count && recv(fd, buffer, sizeof buffer, 0) > 0) {
    ++received;
    last = Clock::now();
  }
  sender.join();
  close(fd);
  return {std::chrono::duration<double>(last - start).count(), received};
}

Result Median(std::vector<Result> runs) {
  std::sort(runs.begin(), runs.end(),
            [](const Result& a, const Result& b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

}  // namespace

int main() {
  // Start once to learn the receive buffer the system grants the engine; the
  // bare loop gets the same.
  ethtablo_init(kEnginePort, nullptr, nullptr, nullptr);
  const int buffer = tvn::engine::ReceiveBufferBytes();
  ethtablo_deinit();
  std::printf("receive buffer granted: %d bytes\n", buffer);
  std::printf("%8s %22s %22s %8s\n", "answers", "engine (ms, per s)",
              "bare loop (ms, per s)", "ratio");
  for (const int count : {200, 10000}) {
    std::vector<Result> engine_runs, bare_runs;
    for (int run = 0; run < kRuns; ++run) {
      engine_runs.push_back(EngineRun(count));
      bare_runs.push_back(BareRun(count, buffer));
    }
    const Result engine = Median(engine_runs);
    const Result bare = Median(bare_runs);
    std::printf("%8d %9.2f %12.0f %9.2f %12.0f %8.2f", count,
                engine.seconds * 1e3, engine.received / engine.seconds,
                bare.seconds * 1e3, bare.received / bare.seconds,
                engine.seconds / bare.seconds);
    if (engine.received != count || bare.received != count)
      std::printf("   (lost: engine %d, bare %d)", count - engine.received,
                  count - bare.received);
    std::printf("\n");
  }
  return 0;
}
