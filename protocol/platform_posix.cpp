// platform_posix.cpp - the engine's platform services on POSIX systems:
// BSD sockets, an eventfd (or pipe) as stop signal, poll() and pthreads.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/eventfd.h>
#endif

#include "protocol/platform.h"

namespace tvn::platform {
namespace {

// Puts the engine's socket, stop and thread services on POSIX calls, with descriptors carried in
// integer handles. WaitForDatagramOrStop blocks on the stop signal and the socket together, and
// after kReadable the caller fetches datagrams with ReceiveNext. The stop signal has two builds
// behind the same four functions, and the class uses only those, so it does not depend on which
// one is compiled. A thread that waits on the signal must be stopped by raising it, then joined,
// before the signal is destroyed.
int Fd(intptr_t handle) { return static_cast<int>(handle); }

// The stop signal is one descriptor that becomes readable when raised.
// Linux has eventfd; elsewhere the read end of a pipe carries it and the
// write end is kept in the upper half of the handle.
#if defined(__linux__)
StopSignalHandle MakeStopSignal() {
  // Starts at 0, meaning not raised; non-blocking, so that raising it cannot hang on a full
  // counter.
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd < 0 ? kNoHandle : fd;
}
int StopReadFd(StopSignalHandle stop) { return Fd(stop); }
// The write must be 8 bytes for an eventfd. It is repeated only when a signal handler interrupted
// it.
void RaiseStop(StopSignalHandle stop) {
  const uint64_t one = 1;
  while (write(Fd(stop), &one, sizeof one) < 0 && errno == EINTR) {
  }
}
void DestroyStop(StopSignalHandle stop) { close(Fd(stop)); }
#else
// Packs both pipe ends into one handle: read end 5 and write end 6 give 6 * 4294967296 + 5 =
// 25769803781. StopReadFd gets 5 back from the low half, and the shift by 32 gets 6 from the high
// half.
StopSignalHandle MakeStopSignal() {
  int fds[2];
  if (pipe(fds) != 0) return kNoHandle;
  return static_cast<intptr_t>(fds[0]) |
         (static_cast<intptr_t>(fds[1]) << 32);
}
int StopReadFd(StopSignalHandle stop) {
  return static_cast<int>(stop & 0xFFFFFFFF);
}
// One byte makes the read end readable. No code here takes it out again, so the signal stays
// raised for later waits.
void RaiseStop(StopSignalHandle stop) {
  const char one = 1;
  while (write(static_cast<int>(stop >> 32), &one, 1) < 0 && errno == EINTR) {
  }
}
// Both ends belong to the handle, so both are closed here.
void DestroyStop(StopSignalHandle stop) {
  close(StopReadFd(stop));
  close(static_cast<int>(stop >> 32));
}
#endif

// Joins the body and its argument into the one pointer a pthread entry function receives.
struct ThreadStart {
  void (*body)(void*);
  void* argument;
};

void* RunThread(void* raw) {
  // The heap copy belongs to this thread by now; it is freed first, so that it does not live as
  // long as the body runs.
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.body(start.argument);
  return nullptr;
}

class PosixPlatform final : public Platform {
 public:
  bool StartSocketLayer() override { return true; }
  void CleanupSocketLayer() override {}

  // SOCK_CLOEXEC sets close-on-exec in the same call that creates the socket, leaving no moment in
  // which another thread's fork and exec could pass it on.
  SocketHandle OpenUdpSocket() override {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return fd < 0 ? kNoHandle : fd;
  }

  bool BindAnyAddress(SocketHandle socket, uint16_t port) override {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return bind(Fd(socket), reinterpret_cast<sockaddr*>(&address),
                sizeof address) == 0;
  }

  bool EnableBroadcast(SocketHandle socket) override {
    const int on = 1;
    return setsockopt(Fd(socket), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) ==
           0;
  }

  // The result is what the system reports after the attempts and may differ from wanted in either
  // direction, as Linux reports double the size it was given.
  int GrowReceiveBuffer(SocketHandle socket, int wanted) override {
    // SO_RCVBUF is capped by the system limit; a privileged process may go
    // beyond it.  Either may fail: the buffer then keeps what it had.
    setsockopt(Fd(socket), SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
    int granted = 0;
    socklen_t length = sizeof granted;
    getsockopt(Fd(socket), SOL_SOCKET, SO_RCVBUF, &granted, &length);
#if defined(SO_RCVBUFFORCE)
    if (granted < wanted) {
      setsockopt(Fd(socket), SOL_SOCKET, SO_RCVBUFFORCE, &wanted,
                 sizeof wanted);
      getsockopt(Fd(socket), SOL_SOCKET, SO_RCVBUF, &granted, &length);
    }
#endif
    return granted;
  }

  // Expects the address bytes in network order and the port in host order. True only if the whole
  // datagram was accepted for sending, which does not mean that it arrived.
  bool SendTo(SocketHandle socket, const uint8_t* data, std::size_t size,
              const Destination& to) override {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(to.port);
    std::memcpy(&address.sin_addr.s_addr, to.address, 4);
    ssize_t sent;
    do {
      sent = sendto(Fd(socket), data, size, 0,
                    reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(size);
  }

  // Waits without a time limit. If the stop signal and a datagram are both pending, the stop is
  // reported, so steady traffic cannot delay it.
  WaitResult WaitForDatagramOrStop(SocketHandle socket,
                                   StopSignalHandle stop) override {
    pollfd fds[2] = {{StopReadFd(stop), POLLIN, 0}, {Fd(socket), POLLIN, 0}};
    for (;;) {
      const int ready = poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return WaitResult::kError;
      // Any event counts, errors included. If this entry has none, the socket must be the one that
      // woke poll(), so it needs no test of its own.
      if (fds[0].revents != 0) return WaitResult::kStopped;
      return WaitResult::kReadable;
    }
  }

  // Never blocks: an empty queue gives kDrained. size is set only for kDatagram, and may then be
  // 0, as UDP allows empty datagrams.
  ReceiveResult ReceiveNext(SocketHandle socket, uint8_t* buffer,
                            std::size_t capacity, std::size_t& size) override {
    // MSG_TRUNC makes the call report the datagram's real length, so a
    // longer one is recognised and dropped instead of handed on cut short.
    for (;;) {
      const ssize_t got =
          recv(Fd(socket), buffer, capacity, MSG_DONTWAIT | MSG_TRUNC);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        return (errno == EAGAIN || errno == EWOULDBLOCK)
                   ? ReceiveResult::kDrained
                   : ReceiveResult::kError;
      }
      // For a capacity of 1500 and a datagram of 1501 bytes, got is 1501, although only 1500 bytes
      // were stored.
      if (static_cast<std::size_t>(got) > capacity)
        return ReceiveResult::kTruncated;
      size = static_cast<std::size_t>(got);
      return ReceiveResult::kDatagram;
    }
  }

  void CloseSocket(SocketHandle socket) override { close(Fd(socket)); }

  StopSignalHandle CreateStopSignal() override { return MakeStopSignal(); }
  void RaiseStopSignal(StopSignalHandle stop) override { RaiseStop(stop); }
  void DestroyStopSignal(StopSignalHandle stop) override { DestroyStop(stop); }

  // Once pthread_create succeeds, RunThread frees start and JoinThread frees id; until then both
  // belong to this function.
  bool StartThread(ThreadHandle& thread, void (*body)(void*),
                   void* argument) override {
    auto* start = new (std::nothrow) ThreadStart{body, argument};
    if (start == nullptr) return false;
    auto* id = new (std::nothrow) pthread_t;
    if (id == nullptr || pthread_create(id, nullptr, RunThread, start) != 0) {
      delete start;
      delete id;
      return false;
    }
    thread.native = id;
    return true;
  }

  // Blocks until the body returns, then frees the id. A handle whose native is null, such as one
  // already joined, is left alone.
  void JoinThread(ThreadHandle& thread) override {
    auto* id = static_cast<pthread_t*>(thread.native);
    if (id == nullptr) return;
    pthread_join(*id, nullptr);
    delete id;
    thread.native = nullptr;
  }
};

}  // namespace

// Hands out one shared object, created on first use.
Platform& NativePlatform() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace tvn::platform
