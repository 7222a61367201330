// platform_linux.cpp - the engine's platform services on Linux: sockets
// with IP_PKTINFO, the interface list from getifaddrs(), a netlink socket
// that reports interface changes, an eventfd as stop signal, poll() and
// pthreads.  (No other POSIX system is built; one would need its own file
// for the Linux calls here.)
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>

#include "protocol/platform.h"

namespace tvn::platform {
namespace {

// Puts the engine's socket, interface, stop and thread services on Linux system calls, passing
// file descriptors through the integer handles the engine keeps. WaitForDatagramOrStop blocks on
// the socket, the stop eventfd and the optional netlink watch together, and its result tells the
// caller what to serve: ReceiveNext takes datagrams, TakeInterfaceChanges empties the watch. The
// platform class declares no fields, so state lives in the handles and in ThreadHandle, which owns
// the pthread id from StartThread to JoinThread. A thread that waits on the stop signal needs it
// raised before the join and destroyed only after it.
int Fd(intptr_t handle) { return static_cast<int>(handle); }

// The stop signal is an eventfd that becomes readable when raised.
StopSignalHandle MakeStopSignal() {
  // The counter starts at 0, so the signal begins unraised. EFD_NONBLOCK keeps the write in
  // RaiseStop from blocking on a full counter, and EFD_CLOEXEC keeps the descriptor out of
  // executed programs.
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd < 0 ? kNoHandle : fd;
}
int StopReadFd(StopSignalHandle stop) { return Fd(stop); }
// Adds 1 to the eventfd counter, which takes writes of 8 bytes, hence the uint64_t. Nothing here
// reads the counter back, so the signal stays raised: later waits on it return kStopped as well,
// and a second raise changes nothing for the waiter.
void RaiseStop(StopSignalHandle stop) {
  const uint64_t one = 1;
  while (write(Fd(stop), &one, sizeof one) < 0 && errno == EINTR) {
  }
}
// Call this only when no thread waits on or raises the signal any more, since the kernel may give
// the descriptor number to the next file opened.
void DestroyStop(StopSignalHandle stop) { close(Fd(stop)); }

// Carries a body and its argument through the single void* that pthread_create passes on.
// Allocated by StartThread, freed by RunThread once the thread exists.
struct ThreadStart {
  void (*body)(void*);
  void* argument;
};

void* RunThread(void* raw) {
  // Copied and freed before the body runs, so the allocation does not last as long as the thread.
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.body(start.argument);
  return nullptr;
}

class LinuxPlatform final : public Platform {
 public:
  // Sockets need no process-wide start on Linux, so this pair has nothing to do.
  bool StartSocketLayer() override { return true; }
  void CleanupSocketLayer() override {}

  SocketHandle OpenUdpSocket() override {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return kNoHandle;
    // Tells each received datagram's interface; should it fail, the origin
    // simply lacks the interface.
    const int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    return fd;
  }

  // Takes the port in host byte order; port 0 lets the kernel choose a free one. False when bind()
  // fails, for example because the port is in use.
  bool BindAnyAddress(SocketHandle socket, uint16_t port) override {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return bind(Fd(socket), reinterpret_cast<sockaddr*>(&address),
                sizeof address) == 0;
  }

  // Linux refuses a send to a broadcast address with EACCES until this option is set, so it must
  // come before SendBroadcastVia.
  bool EnableBroadcast(SocketHandle socket) override {
    const int on = 1;
    return setsockopt(Fd(socket), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) ==
           0;
  }

  // Returns the size the kernel reports, not the size asked for. Linux doubles a requested size to
  // cover its own bookkeeping: with a limit of 212992, a request for 1048576 reads back as 425984,
  // which is below wanted and so leads to the forced attempt.
  int GrowReceiveBuffer(SocketHandle socket, int wanted) override {
    // SO_RCVBUF is capped by the system limit; a privileged process may go
    // beyond it.  Either may fail: the buffer then keeps what it had.
    setsockopt(Fd(socket), SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
    int granted = 0;
    socklen_t length = sizeof granted;
    getsockopt(Fd(socket), SOL_SOCKET, SO_RCVBUF, &granted, &length);
    if (granted < wanted) {
      setsockopt(Fd(socket), SOL_SOCKET, SO_RCVBUFFORCE, &wanted,
                 sizeof wanted);
      getsockopt(Fd(socket), SOL_SOCKET, SO_RCVBUF, &granted, &length);
    }
    return granted;
  }

  bool SendTo(SocketHandle socket, const uint8_t* data, std::size_t size,
              const Destination& to) override {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(to.port);
    // The address bytes are already in network order and are copied as they stand, while the port
    // is in host order and needs htons().
    std::memcpy(&address.sin_addr.s_addr, to.address, 4);
    ssize_t sent;
    do {
      sent = sendto(Fd(socket), data, size, 0,
                    reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (sent < 0 && errno == EINTR);
    // A datagram goes out whole or not at all, so any other count, including -1, is a failure.
    return sent == static_cast<ssize_t>(size);
  }

  bool SendBroadcastVia(SocketHandle socket, const NetworkInterface& via,
                        const uint8_t* data, std::size_t size,
                        uint16_t port) override {
    // The interface index in IP_PKTINFO sends the limited broadcast out of
    // exactly that interface, also where no route leads there.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    iovec payload{const_cast<uint8_t*>(data), size};
    // The kernel reads a cmsghdr at the start of this buffer, so it needs that type's alignment;
    // CMSG_SPACE adds the header and padding to the payload size.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &address;
    message.msg_namelen = sizeof address;
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    message.msg_control = control;
    // Must be set before CMSG_FIRSTHDR, which returns null when the length cannot hold a header.
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(via.index);
    // On sending, ipi_spec_dst is the local source address, so the receiver sees the address of
    // this interface as the sender.
    std::memcpy(&info.ipi_spec_dst.s_addr, via.address, 4);
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    ssize_t sent;
    do {
      sent = sendmsg(Fd(socket), &message, 0);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(size);
  }

  // Blocks without a timeout until one source is ready. When several are, stop wins over an
  // interface change, and that over a datagram; what is passed over stays pending, as poll()
  // reports a state and not an edge.
  WaitResult WaitForDatagramOrStop(SocketHandle socket, StopSignalHandle stop,
                                   InterfaceWatchHandle watch) override {
    pollfd fds[3] = {{StopReadFd(stop), POLLIN, 0},
                     {Fd(socket), POLLIN, 0},
                     {Fd(watch), POLLIN, 0}};
    // Without a watch the third entry is kept from poll() altogether, and its revents is not
    // looked at below.
    const nfds_t count = watch == kNoHandle ? 2 : 3;
    for (;;) {
      const int ready = poll(fds, count, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return WaitResult::kError;
      // Tests for any event, not just POLLIN, because poll() also reports POLLERR, POLLHUP and
      // POLLNVAL unasked.
      if (fds[0].revents != 0) return WaitResult::kStopped;
      if (count == 3 && fds[2].revents != 0)
        return WaitResult::kInterfacesChanged;
      return WaitResult::kReadable;
    }
  }

  // Takes one datagram without blocking. size and origin are written only for kDatagram; an empty
  // datagram counts as one, with size 0. After kTruncated more may be queued, as only kDrained
  // means the queue is empty.
  ReceiveResult ReceiveNext(SocketHandle socket, uint8_t* buffer,
                            std::size_t capacity, std::size_t& size,
                            DatagramOrigin& origin) override {
    sockaddr_in from{};
    iovec payload{buffer, capacity};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_iov = &payload;
    message.msg_iovlen = 1;
    message.msg_control = control;
    // MSG_TRUNC makes the call report the datagram's real length, so a
    // longer one is recognised and dropped instead of handed on cut short.
    for (;;) {
      // recvmsg() overwrites both lengths with what it filled in, so each attempt sets them to the
      // full room again.
      message.msg_namelen = sizeof from;
      message.msg_controllen = sizeof control;
      const ssize_t got =
          recvmsg(Fd(socket), &message, MSG_DONTWAIT | MSG_TRUNC);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        return (errno == EAGAIN || errno == EWOULDBLOCK)
                   ? ReceiveResult::kDrained
                   : ReceiveResult::kError;
      }
      // With a capacity of 1500, a datagram of 2000 bytes gives got = 2000 and is reported as
      // truncated. The kernel has already taken it off the queue.
      if (static_cast<std::size_t>(got) > capacity)
        return ReceiveResult::kTruncated;
      size = static_cast<std::size_t>(got);
      origin = DatagramOrigin{};
      std::memcpy(origin.address, &from.sin_addr.s_addr, 4);
      origin.port = ntohs(from.sin_port);
      for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
           header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != IPPROTO_IP || header->cmsg_type != IP_PKTINFO)
          continue;
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(header), sizeof info);
        origin.interface_index = static_cast<uint32_t>(info.ipi_ifindex);
      }
      return ReceiveResult::kDatagram;
    }
  }

  // getifaddrs() gives one entry per address, so an interface with IPv4 and IPv6 appears several
  // times; entries are merged by name into one element. The first IPv4 address is kept. On failure
  // the list is left empty.
  bool ListInterfaces(std::vector<NetworkInterface>& out) override {
    out.clear();
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return false;
    // Freed also when memory runs out below (the exception goes on).
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owned(all, freeifaddrs);
    for (const ifaddrs* entry = all; entry != nullptr;
         entry = entry->ifa_next) {
      // Looked up afresh for each entry, because emplace_back may move the elements and leave an
      // older pointer dangling.
      NetworkInterface* known = nullptr;
      for (NetworkInterface& seen : out)
        if (seen.name == entry->ifa_name) known = &seen;
      if (known == nullptr) {
        const unsigned index = if_nametoindex(entry->ifa_name);
        if (index == 0) continue;  // gone meanwhile
        known = &out.emplace_back();
        known->name = entry->ifa_name;
        known->index = index;
      }
      const unsigned flags = entry->ifa_flags;
      known->up = (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
      known->broadcast = (flags & IFF_BROADCAST) != 0;
      known->loopback = (flags & IFF_LOOPBACK) != 0;
      if (!known->has_ipv4 && entry->ifa_addr != nullptr &&
          entry->ifa_addr->sa_family == AF_INET) {
        const auto* address =
            reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        std::memcpy(known->address, &address->sin_addr.s_addr, 4);
        known->has_ipv4 = true;
      }
    }
    return true;
  }

  // Subscribes to link changes and IPv4 address changes. Binding joins the groups, and nl_pid left
  // at 0 lets the kernel assign the socket's id.
  InterfaceWatchHandle OpenInterfaceWatch() override {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          NETLINK_ROUTE);
    if (fd < 0) return kNoHandle;
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (bind(fd, reinterpret_cast<sockaddr*>(&groups), sizeof groups) != 0) {
      close(fd);
      return kNoHandle;
    }
    return fd;
  }

  // Reads until nothing is queued and tells whether there was anything. The content is ignored, so
  // a notice cut at 8192 bytes still counts. The emptying matters: a notice left behind would make
  // the next WaitForDatagramOrStop return at once.
  bool TakeInterfaceChanges(InterfaceWatchHandle watch) override {
    if (watch == kNoHandle) return false;
    bool changed = false;
    char notes[8192];
    for (;;) {
      const ssize_t got = recv(Fd(watch), notes, sizeof notes, MSG_DONTWAIT);
      if (got < 0 && errno == EINTR) continue;
      // ENOBUFS: notifications were lost, so something changed.
      if (got < 0 && errno == ENOBUFS) {
        changed = true;
        continue;
      }
      if (got <= 0) return changed;
      changed = true;
    }
  }

  void CloseInterfaceWatch(InterfaceWatchHandle watch) override {
    if (watch != kNoHandle) close(Fd(watch));
  }

  void CloseSocket(SocketHandle socket) override { close(Fd(socket)); }

  StopSignalHandle CreateStopSignal() override { return MakeStopSignal(); }
  void RaiseStopSignal(StopSignalHandle stop) override { RaiseStop(stop); }
  void DestroyStopSignal(StopSignalHandle stop) override { DestroyStop(stop); }

  // On success the new thread owns start and thread.native owns id. On failure both are freed
  // here, delete accepting a null id, and thread is left untouched.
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

  // Waits until the body has returned, however long that takes. Clearing native makes a second
  // call do nothing.
  void JoinThread(ThreadHandle& thread) override {
    auto* id = static_cast<pthread_t*>(thread.native);
    if (id == nullptr) return;
    pthread_join(*id, nullptr);
    delete id;
    thread.native = nullptr;
  }
};

}  // namespace

// The static is built on the first call, once even when threads race for it, and every caller
// shares it.
Platform& NativePlatform() {
  static LinuxPlatform platform;
  return platform;
}

}  // namespace tvn::platform
