// smtp_platform.h - the operating-system services the mail sender needs: a
// TCP connection that can be upgraded to TLS, with a time limit on every
// wait, and a look at who may read the settings file.
//
// The POSIX + OpenSSL implementation lives in smtp_platform_posix.cpp; a
// Windows one goes beside it.  Tests may hand the session their own
// transport to inject faults.  Used on the console tool's main thread; one
// transport serves one dialogue.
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

// True when users other than the owner may read the file at `path` (false
// also when it cannot be examined).
bool FileReadableByOthers(const std::string& path);

}  // namespace tvn::mail

#endif  // TVN_MAIL_SMTP_PLATFORM_H
