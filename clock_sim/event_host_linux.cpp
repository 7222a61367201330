// event_host_linux.cpp - EventHost on Linux: one UDP socket, a signalfd,
// poll(), recvmmsg()/sendmmsg() batches.
#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "clock_sim/event_host.h"
#include "protocol/wire.h"

namespace tvn::clock_sim {
namespace {

// Room for a pass of 10,000 requests arriving at once, and for the answers
// of a search of 10,000 clocks.
constexpr int kSocketBufferBytes = 32 * 1024 * 1024;
// Largest number of messages handed to one sendmmsg() call. It also sizes the three arrays Send
// keeps on the stack, so raising it costs stack space.
constexpr std::size_t kSendBatch = 256;

// Reads errno, so call it straight after the call that failed, before anything else can change
// errno.
std::string SystemError(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Sets a socket buffer, beyond the system limit where privileges allow.
void GrowBuffer(int fd, int option, int force_option, int bytes) {
  // The forced option may exceed the system limit but needs a privilege; the plain one is cut to
  // that limit. The second result is not checked: a smaller buffer does not stop the start.
  if (setsockopt(fd, SOL_SOCKET, force_option, &bytes, sizeof bytes) != 0)
    setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof bytes);
}

sockaddr_in SocketAddress(const uint8_t address[4], uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  std::memcpy(&a.sin_addr.s_addr, address, 4);
  return a;
}

// The simulator answers whatever reaches port 5001; on a real network it
// would answer real PCs with made-up clocks.  It runs only where loopback is
// the one interface (the private namespace of scripts/netns_run.sh).
bool OnlyLoopback(std::string& error) {
  struct if_nameindex* interfaces = if_nameindex();
  if (interfaces == nullptr) {
    // Without the list nothing shows that the network is private: refuse.
    error = std::string("refusing to run: cannot list the network interfaces "
                        "(") + std::strerror(errno) +
            "); run clock_sim through scripts/netns_run.sh, or pass "
            "--allow-real-network to answer on a real network";
    return false;
  }
  bool only_loopback = true;
  // The list ends with an entry whose index is 0. The message copies the interface's name, so it
  // outlives the freeing of the list below.
  for (const struct if_nameindex* i = interfaces; i->if_index != 0; ++i) {
    if (std::strcmp(i->if_name, "lo") != 0) {
      error = std::string("refusing to run: network interface ") + i->if_name +
              " is present; run clock_sim through scripts/netns_run.sh, or "
              "pass --allow-real-network to answer on a real network";
      only_loopback = false;
      break;
    }
  }
  if_freenameindex(interfaces);
  return only_loopback;
}

// Owns both descriptors, with -1 meaning not opened. Open must succeed before the other methods
// are used; when it fails halfway, the destructor closes whatever was already opened.
class LinuxEventHost final : public EventHost {
 public:
  ~LinuxEventHost() override {
    if (socket_ >= 0) close(socket_);
    if (signals_ >= 0) close(signals_);
  }

  bool Open(uint16_t port, std::string& error) {
    const uint8_t any[4] = {0, 0, 0, 0};
    const sockaddr_in address = SocketAddress(any, port);
    // Address reuse would let the bind succeed beside another program on
    // the port, so a plain socket tries the port first.
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
      error = SystemError("socket");
      return false;
    }
    const int probed = bind(probe, reinterpret_cast<const sockaddr*>(&address),
                            sizeof address);
    // close() may overwrite errno, so the result of bind() is kept here and put back before
    // SystemError reads it.
    const int probe_errno = errno;
    close(probe);
    if (probed != 0) {
      errno = probe_errno;
      error = probe_errno == EADDRINUSE
                  ? "UDP port " + std::to_string(port) +
                        " is already in use by another program"
                  : SystemError("bind");
      return false;
    }

    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
      error = SystemError("socket");
      return false;
    }
    const int on = 1;
    // Address reuse has to be set before bind() to count for it. Without SO_BROADCAST the system
    // refuses datagrams to a broadcast address.
    if (setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        setsockopt(socket_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
      error = SystemError("setsockopt");
      return false;
    }
    GrowBuffer(socket_, SO_RCVBUF, SO_RCVBUFFORCE, kSocketBufferBytes);
    // Receive time stamps: a clock's offset is measured from the moment a
    // request reached it, not from when this loop got round to it.
    timestamps_ =
        setsockopt(socket_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
    GrowBuffer(socket_, SO_SNDBUF, SO_SNDBUFFORCE, kSocketBufferBytes);
    // This can still fail after a successful probe, because another program may take the port
    // between the probe's close() and this call.
    if (bind(socket_, reinterpret_cast<const sockaddr*>(&address),
             sizeof address) != 0) {
      error = errno == EADDRINUSE ? "UDP port " + std::to_string(port) +
                                        " is already in use by another program"
                                  : SystemError("bind");
      return false;
    }

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    // The signals must be blocked, or their normal action would be taken instead of their being
    // queued for the signalfd. It is non-blocking so that Wait can read until nothing is left.
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0 ||
        (signals_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK)) < 0) {
      error = SystemError("signalfd");
      return false;
    }
    return true;
  }

  Wake Wait(int timeout_ms) override {
    Wake wake;
    pollfd fds[2] = {{signals_, POLLIN, 0}, {socket_, POLLIN, 0}};
    const int ready = poll(fds, 2, timeout_ms);
    if (ready <= 0) return wake;  // timeout, or EINTR: the loop comes back
    if (fds[0].revents != 0) {
      signalfd_siginfo info;
      // Several signals may be waiting, so one Wake can carry both `stop` and `summary`. The loop
      // ends when the non-blocking read finds no further record.
      while (read(signals_, &info, sizeof info) ==
             static_cast<ssize_t>(sizeof info)) {
        // The signalfd's set holds just three signals, so whatever is not SIGUSR1 is SIGINT or
        // SIGTERM. A signal added to that set in Open would count as a stop here.
        if (info.ssi_signo == SIGUSR1)
          wake.summary = true;
        else
          wake.stop = true;
      }
    }
    wake.readable = (fds[1].revents & POLLIN) != 0;
    return wake;
  }

  // Takes at most kCapacity datagrams; the rest stay queued in the socket, and poll() reports it
  // readable again at the next Wait.
  void Receive(ReceivedBatch& batch) override {
    mmsghdr messages[ReceivedBatch::kCapacity];
    iovec vectors[ReceivedBatch::kCapacity];
    sockaddr_in sources[ReceivedBatch::kCapacity];
    // Room for one time stamp per datagram, aligned because ReceiveStamp walks these bytes as
    // cmsghdr records.
    alignas(cmsghdr) char controls[ReceivedBatch::kCapacity]
                                  [CMSG_SPACE(sizeof(timespec))];
    for (std::size_t i = 0; i < ReceivedBatch::kCapacity; ++i) {
      vectors[i] = {batch.bytes[i], ReceivedBatch::kBufferSize};
      messages[i] = {};
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_name = &sources[i];
      // The kernel overwrites this length and msg_controllen with what it actually stored, so both
      // are set afresh for each call.
      messages[i].msg_hdr.msg_namelen = sizeof sources[i];
      messages[i].msg_hdr.msg_control = controls[i];
      messages[i].msg_hdr.msg_controllen = sizeof controls[i];
    }
    int got;
    do {
      got = recvmmsg(socket_, messages, ReceivedBatch::kCapacity, MSG_DONTWAIT,
                     nullptr);
    } while (got < 0 && errno == EINTR);
    // An empty queue makes recvmmsg() fail rather than wait, and that, like any other failure but
    // EINTR, gives an empty batch.
    batch.count = got < 0 ? 0 : static_cast<std::size_t>(got);
    for (std::size_t i = 0; i < batch.count; ++i) {
      // The number of bytes stored, not sent: a datagram of 1,500 bytes shows as 1,024 here.
      batch.sizes[i] = messages[i].msg_len;
      std::memcpy(batch.from[i].address, &sources[i].sin_addr.s_addr, 4);
      batch.from[i].port = ntohs(sources[i].sin_port);
    }
    batch.arrival_known = timestamps_;
    for (std::size_t i = 0; i < batch.count && timestamps_; ++i) {
      const timespec* stamp = ReceiveStamp(messages[i].msg_hdr);
      if (stamp == nullptr) {
        // `arrival_known` speaks for the whole batch, so one missing stamp withdraws it for all,
        // including entries already filled in.
        batch.arrival_known = false;
        break;
      }
      batch.arrival[i] = MomentAt(*stamp);
    }
  }

  std::size_t Send(const Outbox& out) override {
    std::size_t refused = 0;
    mmsghdr messages[kSendBatch];
    iovec vectors[kSendBatch];
    sockaddr_in targets[kSendBatch];
    const auto& items = out.items();
    std::size_t next = 0;
    // Each round gathers up to kSendBatch due items: 600 of them go out as 256, 256 and 88. `next`
    // also moves past delayed items, which stay in `out` untouched; a round that finds only those
    // has a count of 0 and sends nothing.
    while (next < items.size()) {
      std::size_t count = 0;
      for (; next < items.size() && count < kSendBatch; ++next) {
        const OutgoingDatagram& item = items[next];
        if (item.delay_ms != 0) continue;
        targets[count] = SocketAddress(item.to.address, item.to.port);
        // iovec has no const form; sendmmsg() only reads these bytes. They are not copied here, so
        // `out` must stay unchanged until SendAll returns.
        vectors[count] = {const_cast<uint8_t*>(out.data(item)), item.size};
        messages[count] = {};
        messages[count].msg_hdr.msg_iov = &vectors[count];
        messages[count].msg_hdr.msg_iovlen = 1;
        messages[count].msg_hdr.msg_name = &targets[count];
        messages[count].msg_hdr.msg_namelen = sizeof targets[count];
        ++count;
      }
      refused += SendAll(messages, count);
    }
    return refused;
  }

  // Unaffected by changes to the PC's time, so it suits measuring intervals. 12 s and 345,678,901
  // ns give 12345.
  int64_t MonotonicMs() override {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  }

  // Reads the same system clock that stamps received datagrams, so both kinds of Moment can be
  // compared.
  Moment Now() override {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return MomentAt(now);
  }

 private:
  // The result points into the header's control buffer and is valid only as long as that buffer
  // is. Null when no stamp came with the datagram.
  static const timespec* ReceiveStamp(msghdr& header) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr;
         c = CMSG_NXTHDR(&header, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
        return reinterpret_cast<const timespec*>(CMSG_DATA(c));
    return nullptr;
  }

  // The local calendar is worked out once per second: thousands of
  // requests arrive within one.
  Moment MomentAt(const timespec& at) {
    // Compared for inequality, so a clock set backwards also renews the calendar.
    if (at.tv_sec != calendar_second_) {
      tm local;
      localtime_r(&at.tv_sec, &local);
      calendar_second_ = at.tv_sec;
      calendar_device_time_ = wire::DeviceTimeFromLocal(
          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour, local.tm_min, local.tm_sec);
    }
    Moment moment;
    moment.device_now = calendar_device_time_;
    moment.millis = static_cast<uint32_t>(at.tv_nsec / 1000000);
    // The whole fraction of the second, not the rest after `millis`: 250,400,000 ns give millis
    // 250 and micros 250400.
    moment.micros = static_cast<uint32_t>(at.tv_nsec / 1000);
    return moment;
  }

  // Sends `count` prepared messages; a message the system refuses is
  // skipped.  Returns how many were refused.
  std::size_t SendAll(mmsghdr* messages, std::size_t count) {
    std::size_t refused = 0;
    std::size_t done = 0;
    while (done < count) {
      // sendmmsg() stops at the first message refused and returns the number sent before it; the
      // error shows when that message comes first in the next call. With the third of five
      // refused, the calls return 2, then -1, which skips one, then 2.
      const int sent = sendmmsg(socket_, messages + done,
                                static_cast<unsigned>(count - done), 0);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) {
        ++refused;
        ++done;
        continue;
      }
      done += static_cast<std::size_t>(sent);
    }
    return refused;
  }

  int socket_ = -1;
  int signals_ = -1;
  bool timestamps_ = false;
  time_t calendar_second_ = -1;
  uint32_t calendar_device_time_ = 0;
};

}  // namespace

std::unique_ptr<EventHost> OpenLinuxEventHost(uint16_t port,
                                              bool allow_real_network,
                                              std::string& error) {
  // Checked before any socket exists, so a refused start never touches the port.
  if (!allow_real_network && !OnlyLoopback(error)) return nullptr;
  auto host = std::make_unique<LinuxEventHost>();
  if (!host->Open(port, error)) return nullptr;
  return host;
}

}  // namespace tvn::clock_sim
