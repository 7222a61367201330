// smtp_platform_win32.cpp - the mail sender's platform services on Windows:
// a non-blocking Winsock connection waited on with select() and the host
// name from the system.  This build has no TLS: StartTls fails with a plain
// reason, and the settings reader refuses tls= at start; a dialogue asked to
// be encrypted never goes out in the clear.  Windows guards files by ACLs
// and keeps other users' programs out of a process, so the file and dump
// checks find nothing.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "mail/smtp_platform.h"

namespace tvn::mail {
namespace {

TransportStatus Fail(TransportError error, std::string detail) {
  return {error, std::move(detail)};
}

// The system's English words for a Winsock error code.
std::string ErrorText(int code) {
  char text[256] = {};
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
      text, sizeof text, nullptr);
  std::string words(text, length);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' ||
                            words.back() == ' ' || words.back() == '.'))
    words.pop_back();
  return words.empty() ? "Winsock error " + std::to_string(code) : words;
}

TransportStatus SystemFailure(TransportError error, int code) {
  return Fail(error, ErrorText(code));
}

// Waits until `socket` can be written (or has failed to connect) or read,
// or the deadline passes.
TransportStatus WaitFor(SOCKET socket, bool for_writing,
                        SmtpDeadline deadline) {
  // Rounded up, so a remainder below one millisecond still waits and is not taken for a passed
  // deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      deadline - SmtpClock::now());
  if (left.count() <= 0) return Fail(TransportError::kTimedOut, "timed out");
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(socket, &ready);
  // Winsock reports a failed non-blocking connect in the exception set, not in the write set.
  // Without this a refused connection would look like silence until the deadline.
  FD_SET(socket, &failed);
  const long long ms = std::min<long long>(left.count(), INT_MAX);
  // Split into seconds and microseconds: 2500 ms becomes 2 s and 500,000 us.
  timeval timeout{static_cast<long>(ms / 1000),
                  static_cast<long>((ms % 1000) * 1000)};
  // Winsock ignores the first argument, which is why it is 0 and not a highest descriptor plus
  // one.
  const int count = select(0, for_writing ? nullptr : &ready,
                           for_writing ? &ready : nullptr, &failed, &timeout);
  if (count < 0) return SystemFailure(TransportError::kIo, WSAGetLastError());
  if (count == 0) return Fail(TransportError::kTimedOut, "timed out");
  return {};
}

// Holds one socket and its own Winsock start-up. The socket is non-blocking, so sending and
// receiving try the call first and go to WaitFor on WSAEWOULDBLOCK. With no TLS session to keep,
// the methods have a single path each.
class Win32Transport final : public SmtpTransport {
 public:
  // Winsock counts start-ups per process, so each successful one here needs the WSACleanup in the
  // destructor. A failure is remembered and reported by Connect, as a constructor has no status to
  // return.
  Win32Transport() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~Win32Transport() override {
    // The socket has to be closed while Winsock is still up, hence before WSACleanup.
    Close();
    if (started_) WSACleanup();
  }

  TransportStatus Connect(const std::string& host, uint16_t port,
                          SmtpDeadline deadline) override {
    Close();
    if (!started_) return Fail(TransportError::kConnect, "no Winsock 2.2");
    if (host.empty()) return Fail(TransportError::kResolve, "no server name");
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    // On Windows getaddrinfo() returns a Winsock error code, so ErrorText can word it directly.
    if (resolved != 0 || found == nullptr)
      return SystemFailure(TransportError::kResolve, resolved);
    sockaddr_in address{};
    // The lookup asked for AF_INET alone, so the first result is a sockaddr_in.
    std::memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);
    address.sin_port = htons(port);

    // The flag against handle inheritance keeps the connection from passing to child processes.
    socket_ = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                         WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket_ == INVALID_SOCKET)
      return SystemFailure(TransportError::kConnect, WSAGetLastError());
    // Needed for the deadlines: a blocking connect, send or recv would not come back to WaitFor.
    u_long non_blocking = 1;
    ioctlsocket(socket_, FIONBIO, &non_blocking);
    // Lines go out one by one and the server waits for each; no coalescing.
    const BOOL one = TRUE;
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY,
               reinterpret_cast<const char*>(&one), sizeof one);

    if (connect(socket_, reinterpret_cast<const sockaddr*>(&address),
                sizeof address) != 0) {
      // Read before Close, whose closesocket() may replace the last error.
      const int code = WSAGetLastError();
      // WSAEWOULDBLOCK is the normal answer here: the attempt goes on in the background, and
      // WaitFor waits for its end.
      if (code != WSAEWOULDBLOCK) {
        Close();
        return SystemFailure(TransportError::kConnect, code);
      }
      TransportStatus waited = WaitFor(socket_, true, deadline);
      int error = 0;
      int size = sizeof error;
      // Readiness does not tell success from failure; SO_ERROR does, with 0 for connected and
      // 10061 (WSAECONNREFUSED) for a refusal.
      if (waited.ok())
        getsockopt(socket_, SOL_SOCKET, SO_ERROR,
                   reinterpret_cast<char*>(&error), &size);
      if (!waited.ok() || error != 0) {
        Close();
        return waited.ok() ? SystemFailure(TransportError::kConnect, error)
                           : waited;
      }
    }
    return {};
  }

  // Leaves the socket as it was, still connected and still plain, so the caller must not go on as
  // if the dialogue were encrypted.
  TransportStatus StartTls(const std::string&, const std::string&,
                           SmtpDeadline) override {
    return Fail(TransportError::kTls, "this Windows build has no TLS");
  }

  bool UsesTls() const override { return false; }

  // Empty without a socket or when the system cannot name its address. The buffers are large
  // enough for both address families.
  std::string LocalAddress() const override {
    sockaddr_storage address{};
    int size = sizeof address;
    if (socket_ == INVALID_SOCKET ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return {};
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes =
        address.ss_family == AF_INET6
            ? static_cast<const void*>(
                  &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr)
            : static_cast<const void*>(
                  &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr);
    if (inet_ntop(address.ss_family, bytes, text, sizeof text) == nullptr)
      return {};
    return text;
  }

  // A send may take part of the data; the rest stays in `data` for the next round, and a full send
  // buffer leads to a wait for writability. On a failure the server may already have received the
  // beginning.
  TransportStatus SendAll(std::string_view data,
                          SmtpDeadline deadline) override {
    if (socket_ == INVALID_SOCKET)
      return Fail(TransportError::kIo, "not connected");
    while (!data.empty()) {
      const int chunk =
          static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX));
      const int sent = send(socket_, data.data(), chunk, 0);
      if (sent > 0) {
        data.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      // Fetched straight after send(), before another Winsock call can change it.
      const int code = WSAGetLastError();
      if (code == WSAECONNRESET || code == WSAECONNABORTED ||
          code == WSAESHUTDOWN)
        return Fail(TransportError::kClosed, "connection closed");
      if (code != WSAEWOULDBLOCK) return SystemFailure(TransportError::kIo, code);
      TransportStatus waited = WaitFor(socket_, true, deadline);
      if (!waited.ok()) return waited;
    }
    return {};
  }

  TransportStatus Receive(char* buffer, std::size_t capacity,
                          std::size_t& received,
                          SmtpDeadline deadline) override {
    received = 0;
    if (socket_ == INVALID_SOCKET)
      return Fail(TransportError::kIo, "not connected");
    const int room = static_cast<int>(std::min<std::size_t>(capacity, INT_MAX));
    // Tries recv() before it waits, so bytes that have already arrived are returned without a look
    // at the deadline.
    for (;;) {
      const int got = recv(socket_, buffer, room, 0);
      if (got > 0) {
        received = static_cast<std::size_t>(got);
        return {};
      }
      // Zero bytes is the peer's orderly end of the stream, not an error, so WSAGetLastError()
      // would have nothing to say about it.
      if (got == 0) return Fail(TransportError::kClosed, "connection closed");
      const int code = WSAGetLastError();
      if (code == WSAECONNRESET || code == WSAECONNABORTED)
        return Fail(TransportError::kClosed, "connection reset");
      if (code != WSAEWOULDBLOCK) return SystemFailure(TransportError::kIo, code);
      TransportStatus waited = WaitFor(socket_, false, deadline);
      if (!waited.ok()) return waited;
    }
  }

  // The reset to INVALID_SOCKET lets Connect, the failure paths and the destructor call this
  // repeatedly without closing a handle twice.
  void Close() override {
    if (socket_ != INVALID_SOCKET) {
      closesocket(socket_);
      socket_ = INVALID_SOCKET;
    }
  }

 private:
  // True after a successful WSAStartup; decides both whether Connect may proceed and whether the
  // destructor owes a WSACleanup.
  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
};

}  // namespace

std::unique_ptr<SmtpTransport> MakeNativeSmtpTransport() {
  return std::make_unique<Win32Transport>();
}

bool NativeTransportHasTls() { return false; }

std::string HostDomainName() {
  char name[256] = {};
  // Goes in as the buffer's size and comes back, on success, as the name's length without the
  // final zero: 15 for "pc7.example.org". A computer without a DNS suffix yields its short name.
  DWORD size = sizeof name;
  if (GetComputerNameExA(ComputerNameDnsFullyQualified, name, &size))
    return std::string(name, size);
  return {};
}

}  // namespace tvn::mail
