// engine.cpp - start, stop, send and the receive loop of the protocol engine.
#include "protocol/engine_internal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "protocol/interface_choice.h"
#include "protocol/wire.h"

namespace tvn::engine {
namespace {

using platform::Platform;

// A burst of a few thousand answers must fit while the receiver catches up.
constexpr int kWantedReceiveBuffer = 4 * 1024 * 1024;

using Clock = std::chrono::steady_clock;

// Where the interface list cannot be read, requests go the way the routing
// table sends a limited broadcast.
constexpr platform::Destination kRoutedBroadcast = {{255, 255, 255, 255},
                                                    wire::kClockPort};

// After a failed send the list is read again, but not more often than this,
// so a send that keeps failing on one interface cannot slow every send.
constexpr auto kRereadAfterFailure = std::chrono::milliseconds(200);
// Without change notifications the list is read again at this age.
constexpr auto kRereadWithoutWatch = std::chrono::seconds(1);

struct Engine {
  platform::SocketHandle udp_socket = platform::kNoHandle;
  uint16_t local_port = 0;
  platform::ThreadHandle receiver_thread;
  std::mutex lock;  // guards running and the socket's use by start and sends
  int32_t running = 0;
  platform::StopSignalHandle stop_event = platform::kNoHandle;
  void* user_value = nullptr;
  // Stop clears the info callback outside the lock while the receiver may
  // read it, hence atomic.
  std::atomic<ethtablo_info_callback> info_callback{nullptr};
  ethtablo_answer_callback answer_callback = nullptr;

  // Set by stop so that a receiver busy draining a flood ends promptly.
  std::atomic<bool> stop_requested{false};
  int receive_buffer_bytes = 0;
  Platform* platform = &platform::NativePlatform();

  // The interfaces requests leave by; guarded by lock.
  std::vector<std::string> chosen_interfaces;  // empty: every usable one
  std::vector<platform::NetworkInterface> send_via;
  bool interface_list_read = false;  // false: send the routed way
  Clock::time_point interfaces_read_at;
  bool reread_after_failure = false;
  // Raised by the receiver when the system reports a change.
  std::atomic<bool> interfaces_changed{false};
  platform::InterfaceWatchHandle interface_watch = platform::kNoHandle;

  // Every interface's index and name, for the origin of an answer.
  std::mutex names_lock;
  std::vector<std::pair<uint32_t, std::string>> interface_names;

  ~Engine() { info_callback.store(nullptr); }
};

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

// The origin of the datagram the receiver thread is delivering.
thread_local platform::DatagramOrigin current_origin;

bool Chosen(const Engine& engine, const std::string& name) {
  return std::find(engine.chosen_interfaces.begin(),
                   engine.chosen_interfaces.end(),
                   name) != engine.chosen_interfaces.end();
}

// Reads the interface list and picks the interfaces requests leave by.
// Under the engine's lock.  Everything is built aside and swapped in at the
// end, so when memory runs out meanwhile (the exception goes on to the
// caller) the engine keeps the list it had and reads it again at the next
// send.
void ReadInterfaces(Engine& engine) {
  engine.reread_after_failure = true;
  std::vector<platform::NetworkInterface> all;
  const bool list_read = engine.platform->ListInterfaces(all);
  std::vector<platform::NetworkInterface> send_via;
  std::vector<std::pair<uint32_t, std::string>> names;
  if (list_read) {
    std::vector<wire::InterfaceState> states;
    states.reserve(all.size());
    for (const auto& each : all)
      states.push_back({each.up, each.has_ipv4, each.broadcast, each.loopback,
                        Chosen(engine, each.name)});
    for (const std::size_t i :
         wire::InterfacesToUse(states, !engine.chosen_interfaces.empty()))
      send_via.push_back(all[i]);
    names.reserve(all.size());
    for (auto& each : all) names.emplace_back(each.index, std::move(each.name));
  }

  engine.interface_list_read = list_read;
  engine.interfaces_read_at = Clock::now();
  engine.reread_after_failure = false;
  engine.send_via.swap(send_via);
  if (!list_read) return;
  std::lock_guard<std::mutex> guard(engine.names_lock);
  engine.interface_names.swap(names);
}

// Whether the list is to be read again before this send.  Under the lock.
bool InterfacesMayHaveChanged(Engine& engine) {
  if (engine.interfaces_changed.exchange(false, std::memory_order_relaxed))
    return true;
  if (!engine.reread_after_failure &&
      engine.interface_watch != platform::kNoHandle)
    return false;
  const auto age = Clock::now() - engine.interfaces_read_at;
  return engine.reread_after_failure ? age >= kRereadAfterFailure
                                     : age >= kRereadWithoutWatch;
}

void ReceiveLoop(void* argument) {
  Engine& engine = *static_cast<Engine*>(argument);
  // Start holds the lock until the engine counts as started; no callback
  // runs before ethtablo_init has returned.
  { std::lock_guard<std::mutex> started(engine.lock); }

  uint8_t buffer[wire::kMaxDatagram];
  Platform& os = *engine.platform;
  while (!engine.stop_requested.load(std::memory_order_relaxed)) {
    const platform::WaitResult woke = os.WaitForDatagramOrStop(
        engine.udp_socket, engine.stop_event, engine.interface_watch);
    if (woke == platform::WaitResult::kStopped) break;
    if (woke == platform::WaitResult::kError) continue;
    if (woke == platform::WaitResult::kInterfacesChanged) {
      // The next send reads the list again.
      if (os.TakeInterfaceChanges(engine.interface_watch))
        engine.interfaces_changed.store(true, std::memory_order_relaxed);
      continue;
    }
    // Take everything that is queued, checking for a stop between datagrams.
    while (!engine.stop_requested.load(std::memory_order_relaxed)) {
      std::size_t size = 0;
      platform::DatagramOrigin origin;
      const platform::ReceiveResult got = os.ReceiveNext(
          engine.udp_socket, buffer, sizeof buffer, size, origin);
      // After an error go back to waiting rather than spin on the socket.
      if (got == platform::ReceiveResult::kDrained ||
          got == platform::ReceiveResult::kError)
        break;
      if (got == platform::ReceiveResult::kTruncated || size == 0) continue;
      // Stop may clear the info callback at any moment: read it per datagram.
      DeliverDatagram(buffer, size,
                      {engine.user_value, engine.info_callback.load(),
                       engine.answer_callback},
                      origin);
    }
  }
}

// Undoes a start that failed after the socket layer was started: closes
// whatever of the socket, the stop signal and the interface watch is open.
void ReleaseOnFailure(Engine& engine) {
  Platform& os = *engine.platform;
  if (engine.udp_socket != platform::kNoHandle) os.CloseSocket(engine.udp_socket);
  engine.udp_socket = platform::kNoHandle;
  if (engine.stop_event != platform::kNoHandle)
    os.DestroyStopSignal(engine.stop_event);
  engine.stop_event = platform::kNoHandle;
  os.CloseInterfaceWatch(engine.interface_watch);
  engine.interface_watch = platform::kNoHandle;
  os.CleanupSocketLayer();
}

// The part of a start after the socket layer is up, under the lock.  Every
// failure returns with ReleaseOnFailure done.
int32_t StartUnderLock(Engine& engine, uint16_t local_port,
                       const std::vector<std::string>& interfaces) {
  Platform& os = *engine.platform;
  // A misspelt name is an error now rather than requests that never leave.
  if (!FindUnknownInterface(interfaces).empty()) {
    ReleaseOnFailure(engine);
    return ETH_ERR_INTERFACE;
  }
  engine.chosen_interfaces = interfaces;
  engine.udp_socket = os.OpenUdpSocket();
  if (engine.udp_socket == platform::kNoHandle) {
    ReleaseOnFailure(engine);
    return ETH_ERR_SOCKET;
  }
  if (!os.BindAnyAddress(engine.udp_socket, local_port)) {
    ReleaseOnFailure(engine);
    return ETH_ERR_BIND;
  }
  if (!os.EnableBroadcast(engine.udp_socket)) {
    ReleaseOnFailure(engine);
    return ETH_ERR_BROADCAST;
  }
  engine.receive_buffer_bytes =
      os.GrowReceiveBuffer(engine.udp_socket, kWantedReceiveBuffer);
  engine.stop_event = os.CreateStopSignal();
  if (engine.stop_event == platform::kNoHandle) {
    ReleaseOnFailure(engine);
    return ETH_ERR_THREAD;
  }
  // Opened before the list is read, so that no change falls in between.
  engine.interface_watch = os.OpenInterfaceWatch();
  engine.interfaces_changed.store(false);
  ReadInterfaces(engine);
  engine.stop_requested.store(false);
  if (!os.StartThread(engine.receiver_thread, ReceiveLoop, &engine)) {
    ReleaseOnFailure(engine);
    return ETH_ERR_THREAD;
  }
  engine.running = 1;
  return ETH_OK;
}

// Runs one send under the lock: the check of `running`, the building of the
// datagram (with its random word) and the send out of every interface.
template <typename BuildFn>
int32_t Send(BuildFn build) {
  Engine& engine = TheEngine();
  std::lock_guard<std::mutex> guard(engine.lock);
  if (engine.running != 1) return ETH_ERR_NOT_RUNNING;
  uint8_t datagram[wire::kMaxDatagram];
  const std::size_t size = build(datagram);
  if (InterfacesMayHaveChanged(engine)) ReadInterfaces(engine);
  Platform& os = *engine.platform;
  if (!engine.interface_list_read) {
    if (os.SendTo(engine.udp_socket, datagram, size, kRoutedBroadcast))
      return ETH_OK;
    engine.reread_after_failure = true;
    return ETH_ERR_SEND;
  }
  // One interface that fails (taken down, unplugged) does not keep the
  // request from the others.
  int left_on = 0;
  for (const platform::NetworkInterface& via : engine.send_via) {
    if (os.SendBroadcastVia(engine.udp_socket, via, datagram, size,
                            wire::kClockPort))
      ++left_on;
    else
      engine.reread_after_failure = true;
  }
  if (left_on == 0) engine.reread_after_failure = true;
  return left_on > 0 ? ETH_OK : ETH_ERR_SEND;
}

}  // namespace

int32_t Start(uint16_t local_port, void* user_value,
              ethtablo_info_callback info_callback,
              ethtablo_answer_callback answer_callback,
              const std::vector<std::string>& interfaces) {
  Engine& engine = TheEngine();
  {
    // A second start would rebind the port and orphan the running receiver;
    // refuse it as a bind failure and leave the running engine untouched.
    std::lock_guard<std::mutex> guard(engine.lock);
    if (engine.running == 1) return ETH_ERR_BIND;
  }
  engine.local_port = local_port;
  engine.user_value = user_value;
  engine.info_callback.store(info_callback);
  engine.answer_callback = answer_callback;

  Platform& os = *engine.platform;
  if (!os.StartSocketLayer()) return ETH_ERR_STARTUP;

  std::lock_guard<std::mutex> guard(engine.lock);
  engine.running = 0;
  // Memory that runs out on the way (the interface list) leaves nothing
  // open behind the exception.
  try {
    return StartUnderLock(engine, local_port, interfaces);
  } catch (...) {
    ReleaseOnFailure(engine);
    throw;
  }
}

int32_t Stop() {
  Engine& engine = TheEngine();
  engine.info_callback.store(nullptr);
  Platform& os = *engine.platform;
  bool was_running;
  {
    std::lock_guard<std::mutex> guard(engine.lock);
    was_running = engine.running == 1;
    engine.running = 0;
  }
  if (was_running) {
    engine.stop_requested.store(true);
    os.RaiseStopSignal(engine.stop_event);
    os.JoinThread(engine.receiver_thread);
    // Only now: closing a descriptor another thread still waits on could
    // hand that thread a reused descriptor.
    os.CloseSocket(engine.udp_socket);
    engine.udp_socket = platform::kNoHandle;
    os.DestroyStopSignal(engine.stop_event);
    engine.stop_event = platform::kNoHandle;
    os.CloseInterfaceWatch(engine.interface_watch);
    engine.interface_watch = platform::kNoHandle;
  }
  os.CleanupSocketLayer();
  return ETH_OK;
}

std::string FindUnknownInterface(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::vector<platform::NetworkInterface> all;
  if (!TheEngine().platform->ListInterfaces(all)) return names.front();
  for (const std::string& name : names) {
    const bool known =
        std::any_of(all.begin(), all.end(),
                    [&](const auto& each) { return each.name == name; });
    if (!known) return name;
  }
  return {};
}

const platform::DatagramOrigin& CurrentOrigin() { return current_origin; }

std::string InterfaceName(uint32_t index) {
  Engine& engine = TheEngine();
  std::lock_guard<std::mutex> guard(engine.names_lock);
  for (const auto& [known_index, name] : engine.interface_names)
    if (known_index == index) return name;
  return {};
}

int32_t SendSearch() {
  return Send([](uint8_t* out) { return wire::BuildSearch(out); });
}

int32_t SendPlainRequest(uint8_t type, ethtablo_mac mac) {
  return Send(
      [&](uint8_t* out) { return wire::BuildPlainRequest(out, type, mac); });
}

int32_t SendSetNet(ethtablo_mac mac, const char* name, uint32_t ip,
                   uint32_t mask, uint32_t gateway, uint32_t password) {
  // Only the first 31 bytes can travel; a null name sends an empty one.
  std::size_t length = 0;
  while (name != nullptr && length < wire::kMaxNameLength && name[length] != 0)
    ++length;
  const std::string_view text(name == nullptr ? "" : name, length);
  return Send([&](uint8_t* out) {
    const auto words = wire::MaskPassword(password, wire::DrawRandomWord());
    return wire::BuildSetNet(out, mac, text, ip, mask, gateway, words);
  });
}

int32_t SendSetNv(ethtablo_mac mac, uint32_t value, uint32_t password) {
  return Send([&](uint8_t* out) {
    const auto words = wire::MaskPassword(password, wire::DrawRandomWord());
    return wire::BuildSetNv(out, mac, value, words);
  });
}

int32_t SendSetConfig(ethtablo_mac mac, uint32_t config_a, uint16_t config_b,
                      uint16_t config_c, uint32_t password) {
  return Send([&](uint8_t* out) {
    const auto words = wire::MaskPassword(password, wire::DrawRandomWord());
    return wire::BuildSetConfig(out, mac, config_a, config_b, config_c, words);
  });
}

int32_t SendSetDatetime(ethtablo_mac mac, uint32_t time, uint32_t password) {
  return Send([&](uint8_t* out) {
    const auto words = wire::MaskPassword(password, wire::DrawRandomWord());
    return wire::BuildSetDatetime(out, mac, time, words);
  });
}

void DeliverDatagram(uint8_t (&buffer)[wire::kMaxDatagram], std::size_t size,
                     const Callbacks& callbacks,
                     const platform::DatagramOrigin& origin) {
  if (size == 0 || size > sizeof buffer) return;
  // Shown to the callbacks through CurrentOrigin(), cleared afterwards.
  struct OriginScope {
    explicit OriginScope(const platform::DatagramOrigin& shown) {
      current_origin = shown;
    }
    ~OriginScope() { current_origin = {}; }
  } scope(origin);
  // The answer callback gets no length: bytes past the datagram read as
  // zero, never as leftovers of an earlier one.
  std::memset(buffer + size, 0, sizeof buffer - size);
  ethtablo_mac mac;
  uint8_t type;
  if (!wire::ReadHeader(buffer, size, mac, type)) return;
  if (type == ETH_ANS_INFO) {
    ethtablo_info info;
    if (!wire::ReadInfoAnswer(buffer, size, info)) return;
    if (callbacks.info != nullptr) callbacks.info(callbacks.user_value, &info);
  } else if (IsForwardedAnswer(type) && callbacks.answer != nullptr) {
    callbacks.answer(callbacks.user_value, buffer);
  }
}

int ReceiveBufferBytes() { return TheEngine().receive_buffer_bytes; }

void SetPlatformForTesting(platform::Platform* replacement) {
  TheEngine().platform =
      replacement != nullptr ? replacement : &platform::NativePlatform();
}

}  // namespace tvn::engine
