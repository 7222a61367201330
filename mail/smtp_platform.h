// smtp_platform.h - the operating-system services the mail sender needs: a
// TCP connection that can be upgraded to TLS, with a time limit on every
// wait; the host's name for the greeting and the header.
//
// The POSIX + OpenSSL implementation lives in smtp_platform_posix.cpp, the
// Windows one (Winsock, no TLS) in smtp_platform_win32.cpp; the message's
// local time comes from the PC's clock seam (local_clock/wall_clock.h).
// Tests may hand the session their own transport to inject faults.  Used on
// the console tool's main thread; one transport serves one dialogue.
#ifndef TVN_MAIL_SMTP_PLATFORM_H
#define TVN_MAIL_SMTP_PLATFORM_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tvn::mail {

using SmtpClock = std::chrono::steady_clock;
using SmtpDeadline = SmtpClock::time_point;

enum class TransportError {
  kNone,
  kResolve,   // the host name gives no IPv4 address
  kConnect,   // refused, unreachable or another connect failure
  kTimedOut,  // the deadline passed first
  kClosed,    // the peer ended the connection
  kTls,       // handshake or certificate check failed
  kIo,        // any other send or receive failure
};

struct TransportStatus {
  TransportError error = TransportError::kNone;
  std::string detail;  // the system's or the TLS library's words, English

  bool ok() const { return error == TransportError::kNone; }
};

class SmtpTransport {
 public:
  virtual ~SmtpTransport() = default;

  // Resolves `host` to its first IPv4 address and connects to `port`.
  virtual TransportStatus Connect(const std::string& host, uint16_t port,
                                  SmtpDeadline deadline) = 0;
  // Runs a TLS client handshake on the open connection.  The server's
  // certificate must chain to `ca_file` (PEM) or, when it is empty, to the
  // system's trust store, and must name `host` (a DNS name or an IPv4
  // address).  Afterwards every send and receive is encrypted.
  virtual TransportStatus StartTls(const std::string& host,
                                   const std::string& ca_file,
                                   SmtpDeadline deadline) = 0;
  virtual bool UsesTls() const = 0;
  // The connection's own address as text ("192.0.2.10", "2001:db8::1");
  // empty when not connected.
  virtual std::string LocalAddress() const = 0;
  // Sends all of `data`.
  virtual TransportStatus SendAll(std::string_view data,
                                  SmtpDeadline deadline) = 0;
  // Waits for data and takes what has arrived, at most `capacity` bytes;
  // `received` is at least 1 when the status is ok.
  virtual TransportStatus Receive(char* buffer, std::size_t capacity,
                                  std::size_t& received,
                                  SmtpDeadline deadline) = 0;
  // Ends the connection (a TLS close notify first, when TLS is up); safe to
  // call more than once.
  virtual void Close() = 0;
};

// The implementation for the platform the program is built for.
std::unique_ptr<SmtpTransport> MakeNativeSmtpTransport();
// Whether that implementation can run TLS (StartTls).
bool NativeTransportHasTls();

// The host's fully qualified domain name as the system knows it (its host
// name, or the canonical name the resolver gives for it); may be empty or
// not a valid domain, which the caller checks.
std::string HostDomainName();

}  // namespace tvn::mail

#endif  // TVN_MAIL_SMTP_PLATFORM_H
