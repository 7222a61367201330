// engine.cpp - start, stop, send and the receive loop of the protocol engine.
#include "protocol/engine.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "protocol/wire.h"

namespace tvn::engine {
namespace {

using platform::Platform;

// A burst of a few thousand answers must fit while the receiver catches up.
constexpr int kWantedReceiveBuffer = 4 * 1024 * 1024;

// Every request goes to the limited broadcast address.  The send path takes
// a list so that sending on every interface can be added later.
constexpr platform::Destination kRequestDestinations[] = {
    {{255, 255, 255, 255}, wire::kClockPort}};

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

  ~Engine() { info_callback.store(nullptr); }
};

Engine& TheEngine() {
  static Engine engine;
  return engine;
}

void ReceiveLoop(void* argument) {
  Engine& engine = *static_cast<Engine*>(argument);
  // Start holds the lock until the engine counts as started; no callback
  // runs before ethtablo_init has returned.
  { std::lock_guard<std::mutex> started(engine.lock); }

  uint8_t buffer[wire::kMaxDatagram];
  Platform& os = *engine.platform;
  while (!engine.stop_requested.load(std::memory_order_relaxed)) {
    const platform::WaitResult woke =
        os.WaitForDatagramOrStop(engine.udp_socket, engine.stop_event);
    if (woke == platform::WaitResult::kStopped) break;
    if (woke == platform::WaitResult::kError) continue;
    // Take everything that is queued, checking for a stop between datagrams.
    while (!engine.stop_requested.load(std::memory_order_relaxed)) {
      std::size_t size = 0;
      const platform::ReceiveResult got =
          os.ReceiveNext(engine.udp_socket, buffer, sizeof buffer, size);
      // After an error go back to waiting rather than spin on the socket.
      if (got == platform::ReceiveResult::kDrained ||
          got == platform::ReceiveResult::kError)
        break;
      if (got == platform::ReceiveResult::kTruncated || size == 0) continue;
      // Stop may clear the info callback at any moment: read it per datagram.
      DeliverDatagram(buffer, size,
                      {engine.user_value, engine.info_callback.load(),
                       engine.answer_callback});
    }
  }
}

void CloseOnFailure(Engine& engine) {
  engine.platform->CloseSocket(engine.udp_socket);
  engine.udp_socket = platform::kNoHandle;
  engine.platform->CleanupSocketLayer();
}

// Runs one send under the lock: the check of `running`, the building of the
// datagram (with its random word) and the send call.
template <typename BuildFn>
int32_t Send(BuildFn build) {
  Engine& engine = TheEngine();
  std::lock_guard<std::mutex> guard(engine.lock);
  if (engine.running != 1) return ETH_ERR_NOT_RUNNING;
  uint8_t datagram[wire::kMaxDatagram];
  const std::size_t size = build(datagram);
  bool sent = true;
  for (const platform::Destination& to : kRequestDestinations)
    sent = engine.platform->SendTo(engine.udp_socket, datagram, size, to) &&
           sent;
  return sent ? ETH_OK : ETH_ERR_SEND;
}

}  // namespace

int32_t Start(uint16_t local_port, void* user_value,
              ethtablo_info_callback info_callback,
              ethtablo_answer_callback answer_callback) {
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
  engine.udp_socket = os.OpenUdpSocket();
  if (engine.udp_socket == platform::kNoHandle) {
    os.CleanupSocketLayer();
    return ETH_ERR_SOCKET;
  }
  if (!os.BindAnyAddress(engine.udp_socket, local_port)) {
    CloseOnFailure(engine);
    return ETH_ERR_BIND;
  }
  if (!os.EnableBroadcast(engine.udp_socket)) {
    CloseOnFailure(engine);
    return ETH_ERR_BROADCAST;
  }
  engine.receive_buffer_bytes =
      os.GrowReceiveBuffer(engine.udp_socket, kWantedReceiveBuffer);
  engine.stop_event = os.CreateStopSignal();
  if (engine.stop_event == platform::kNoHandle) {
    CloseOnFailure(engine);
    return ETH_ERR_THREAD;
  }
  engine.stop_requested.store(false);
  if (!os.StartThread(engine.receiver_thread, ReceiveLoop, &engine)) {
    os.DestroyStopSignal(engine.stop_event);
    engine.stop_event = platform::kNoHandle;
    CloseOnFailure(engine);
    return ETH_ERR_THREAD;
  }
  engine.running = 1;
  return ETH_OK;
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
  }
  os.CleanupSocketLayer();
  return ETH_OK;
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
                     const Callbacks& callbacks) {
  if (size == 0 || size > sizeof buffer) return;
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
