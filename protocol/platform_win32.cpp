// platform_win32.cpp - the engine's platform services on Windows: Winsock 2,
// the adapter list of the IP helper, a Win32 event as stop signal, a socket
// event for readiness and a CRT thread.  Start, stop and send run on the
// host's threads, wait and receive on the receiver thread.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>
#include <iphlpapi.h>
#include <process.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "protocol/platform.h"

namespace tvn::platform {
namespace {

// A socket together with the event that Winsock sets when a datagram is
// queued; the handle the engine keeps points to this pair.
struct Win32Socket {
  SOCKET socket;
  WSAEVENT readable;
};

Win32Socket* Unwrap(SocketHandle handle) {
  return reinterpret_cast<Win32Socket*>(handle);
}

HANDLE EventOf(StopSignalHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

sockaddr_in AddressOf(const uint8_t (&address)[4], uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  std::memcpy(&result.sin_addr.s_addr, address, 4);
  return result;
}

struct ThreadStart {
  void (*body)(void*);
  void* argument;
};

unsigned __stdcall RunThread(void* raw) {
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.body(start.argument);
  return 0;
}

class Win32Platform final : public Platform {
 public:
  // Every successful start is matched by one clean-up, as Winsock counts
  // them per process.
  bool StartSocketLayer() override {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  void CleanupSocketLayer() override { WSACleanup(); }

  SocketHandle OpenUdpSocket() override {
    const SOCKET handle = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (handle == INVALID_SOCKET) return kNoHandle;
    // Programs the host starts must not inherit the socket and its port.
    SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT,
                         0);
    // An ICMP "port unreachable" would otherwise fail the next receive.
    BOOL report_resets = FALSE;
    DWORD returned = 0;
    WSAIoctl(handle, SIO_UDP_CONNRESET, &report_resets, sizeof report_resets,
             nullptr, 0, &returned, nullptr, nullptr);
    auto* wrapped = new (std::nothrow) Win32Socket{handle, WSACreateEvent()};
    if (wrapped == nullptr || wrapped->readable == WSA_INVALID_EVENT ||
        WSAEventSelect(handle, wrapped->readable, FD_READ) != 0) {
      if (wrapped != nullptr && wrapped->readable != WSA_INVALID_EVENT)
        WSACloseEvent(wrapped->readable);
      delete wrapped;
      closesocket(handle);
      return kNoHandle;
    }
    return reinterpret_cast<SocketHandle>(wrapped);
  }

  bool BindAnyAddress(SocketHandle handle, uint16_t port) override {
    // Windows lets a later socket with address reuse take over a bound
    // port; exclusive use keeps the port ours alone.
    const BOOL exclusive = TRUE;
    setsockopt(Unwrap(handle)->socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    const uint8_t any[4] = {0, 0, 0, 0};
    const sockaddr_in address = AddressOf(any, port);
    return bind(Unwrap(handle)->socket,
                reinterpret_cast<const sockaddr*>(&address),
                sizeof address) == 0;
  }

  bool EnableBroadcast(SocketHandle handle) override {
    const BOOL on = TRUE;
    return setsockopt(Unwrap(handle)->socket, SOL_SOCKET, SO_BROADCAST,
                      reinterpret_cast<const char*>(&on), sizeof on) == 0;
  }

  int GrowReceiveBuffer(SocketHandle handle, int wanted) override {
    const SOCKET s = Unwrap(handle)->socket;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&wanted),
               sizeof wanted);
    int granted = 0;
    int length = sizeof granted;
    getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted),
               &length);
    return granted;
  }

  bool SendTo(SocketHandle handle, const uint8_t* data, std::size_t size,
              const Destination& to) override {
    const sockaddr_in address = AddressOf(to.address, to.port);
    const int sent =
        sendto(Unwrap(handle)->socket, reinterpret_cast<const char*>(data),
               static_cast<int>(size), 0,
               reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return sent == static_cast<int>(size);
  }

  bool SendBroadcastVia(SocketHandle handle, const NetworkInterface& via,
                        const uint8_t* data, std::size_t size,
                        uint16_t port) override {
    // IP_UNICAST_IF picks the interface a datagram leaves by, broadcasts
    // included; the index goes in network byte order.
    // Where the option is refused, the routing table picks the way out.
    const DWORD index = htonl(via.index);
    setsockopt(Unwrap(handle)->socket, IPPROTO_IP, IP_UNICAST_IF,
               reinterpret_cast<const char*>(&index), sizeof index);
    return SendTo(handle, data, size, {{255, 255, 255, 255}, port});
  }

  bool ListInterfaces(std::vector<NetworkInterface>& out) override {
    out.clear();
    ULONG length = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW;
         ++attempt) {
      buffer.resize(length);
      result = GetAdaptersAddresses(
          AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                       GAA_FLAG_SKIP_DNS_SERVER,
          nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
          &length);
    }
    if (result == ERROR_NO_DATA) return true;
    if (result != NO_ERROR) return false;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
         adapter != nullptr; adapter = adapter->Next) {
      NetworkInterface each;
      // The name users see ("Ethernet 2"), as UTF-8.
      char name[256] = {};
      WideCharToMultiByte(CP_UTF8, 0, adapter->FriendlyName, -1, name,
                          sizeof name - 1, nullptr, nullptr);
      each.name = name;
      each.index = adapter->IfIndex;
      each.up = adapter->OperStatus == IfOperStatusUp;
      each.loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
      each.broadcast = !each.loopback;
      for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
           unicast = unicast->Next) {
        const sockaddr* address = unicast->Address.lpSockaddr;
        if (address == nullptr || address->sa_family != AF_INET) continue;
        std::memcpy(each.address,
                    &reinterpret_cast<const sockaddr_in*>(address)->sin_addr,
                    4);
        each.has_ipv4 = true;
        break;
      }
      if (each.index != 0) out.push_back(each);
    }
    return true;
  }

  // No change notification here: the engine reads the list again when it
  // has aged.
  InterfaceWatchHandle OpenInterfaceWatch() override { return kNoHandle; }
  bool TakeInterfaceChanges(InterfaceWatchHandle) override { return false; }
  void CloseInterfaceWatch(InterfaceWatchHandle) override {}

  WaitResult WaitForDatagramOrStop(SocketHandle handle, StopSignalHandle stop,
                                   InterfaceWatchHandle) override {
    Win32Socket& s = *Unwrap(handle);
    const HANDLE events[2] = {EventOf(stop), s.readable};
    const DWORD woke = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0) return WaitResult::kStopped;
    if (woke != WAIT_OBJECT_0 + 1) return WaitResult::kError;
    // Clears the readiness event; Winsock sets it again for anything that
    // arrives after the receives that follow.
    WSANETWORKEVENTS happened;
    WSAEnumNetworkEvents(s.socket, s.readable, &happened);
    return WaitResult::kReadable;
  }

  ReceiveResult ReceiveNext(SocketHandle handle, uint8_t* buffer,
                            std::size_t capacity, std::size_t& size,
                            DatagramOrigin& origin) override {
    // The event selection made the socket non-blocking.  A datagram longer
    // than the buffer fails with WSAEMSGSIZE and is discarded whole.  The
    // receiving interface is not asked for: the origin has the source only.
    sockaddr_in from{};
    int from_length = sizeof from;
    const int got =
        recvfrom(Unwrap(handle)->socket, reinterpret_cast<char*>(buffer),
                 static_cast<int>(capacity), 0,
                 reinterpret_cast<sockaddr*>(&from), &from_length);
    if (got == SOCKET_ERROR) {
      switch (WSAGetLastError()) {
        case WSAEWOULDBLOCK:
          return ReceiveResult::kDrained;
        case WSAEMSGSIZE:
          return ReceiveResult::kTruncated;
        default:
          return ReceiveResult::kError;
      }
    }
    size = static_cast<std::size_t>(got);
    origin = DatagramOrigin{};
    std::memcpy(origin.address, &from.sin_addr.s_addr, 4);
    origin.port = ntohs(from.sin_port);
    return ReceiveResult::kDatagram;
  }

  void CloseSocket(SocketHandle handle) override {
    Win32Socket* s = Unwrap(handle);
    if (s == nullptr || handle == kNoHandle) return;
    closesocket(s->socket);
    WSACloseEvent(s->readable);
    delete s;
  }

  StopSignalHandle CreateStopSignal() override {
    // Auto-reset, not signalled, unnamed.
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event == nullptr ? kNoHandle : reinterpret_cast<intptr_t>(event);
  }
  void RaiseStopSignal(StopSignalHandle stop) override {
    SetEvent(EventOf(stop));
  }
  void DestroyStopSignal(StopSignalHandle stop) override {
    CloseHandle(EventOf(stop));
  }

  bool StartThread(ThreadHandle& thread, void (*body)(void*),
                   void* argument) override {
    auto* start = new (std::nothrow) ThreadStart{body, argument};
    if (start == nullptr) return false;
    const uintptr_t handle =
        _beginthreadex(nullptr, 0, RunThread, start, 0, nullptr);
    if (handle == 0) {
      delete start;
      return false;
    }
    thread.native = reinterpret_cast<void*>(handle);
    return true;
  }

  void JoinThread(ThreadHandle& thread) override {
    if (thread.native == nullptr) return;
    const HANDLE handle = static_cast<HANDLE>(thread.native);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
    thread.native = nullptr;
  }
};

}  // namespace

Platform& NativePlatform() {
  static Win32Platform platform;
  return platform;
}

}  // namespace tvn::platform
