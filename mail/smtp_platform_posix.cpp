// smtp_platform_posix.cpp - the mail sender's platform services on POSIX
// systems: a non-blocking BSD socket waited on with poll(), TLS by OpenSSL
// over a small BIO that sends with MSG_NOSIGNAL (a server that hangs up
// must not kill the program with SIGPIPE), the host name from the C
// library.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "mail/smtp_platform.h"

namespace tvn::mail {
namespace {

TransportStatus Fail(TransportError error, std::string detail) {
  return {error, std::move(detail)};
}

TransportStatus SystemFailure(TransportError error, int code) {
  return Fail(error, std::strerror(code));
}

// Waits until `fd` is ready for `events` or the deadline passes.
TransportStatus WaitFor(int fd, short events, SmtpDeadline deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - SmtpClock::now());
    if (left.count() <= 0) return Fail(TransportError::kTimedOut, "timed out");
    pollfd entry{fd, events, 0};
    // poll() takes an int. A wait longer than INT_MAX ms (about 24.8 days) is cut to that and
    // carried on by the next round.
    const int timeout_ms =
        static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    const int ready = poll(&entry, 1, timeout_ms);
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) {
      return SystemFailure(TransportError::kIo, errno);
    }
  }
}

// The text of the TLS library's oldest queued error, or `fallback`.
std::string TlsErrorText(const char* fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// A BIO over the non-blocking socket whose descriptor it carries as data.
int BioWrite(BIO* bio, const char* data, int size) {
  const int fd =
      static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  BIO_clear_retry_flags(bio);
  const ssize_t sent = send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    BIO_set_retry_write(bio);
  }
  return static_cast<int>(sent);
}

// The receiving twin of BioWrite: "nothing there yet" becomes a read retry. A return of 0, the
// peer's end of the stream, sets no retry flag and leaves errno alone, which is how
// HandshakeFailure can tell a hang-up from a system error.
int BioRead(BIO* bio, char* buffer, int size) {
  const int fd =
      static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  BIO_clear_retry_flags(bio);
  const ssize_t got = recv(fd, buffer, static_cast<size_t>(size), 0);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    BIO_set_retry_read(bio);
  }
  return static_cast<int>(got);
}

// The handshake flushes its BIO after writing and needs a positive answer to go on. Nothing is
// buffered here, so there is no work behind the 1; other commands are answered 0, meaning
// unsupported.
long BioControl(BIO*, int command, long, void*) {
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

// Built on the first call and shared by later connections for the life of the process, so it is
// not freed. When BIO_meth_new fails, the null result is kept as well, and StartTls checks for it
// before it makes a BIO.
const BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made =
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "smtp socket");
    if (made != nullptr) {
      BIO_meth_set_write(made, BioWrite);
      BIO_meth_set_read(made, BioRead);
      BIO_meth_set_ctrl(made, BioControl);
    }
    return made;
  }();
  return method;
}

bool IsIpv4Text(const std::string& host) {
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

// Why this program refused the server's certificate, in plain words.
std::string CertificateWords(long verified, const std::string& host,
                             const std::string& ca_file) {
  switch (verified) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
      return "the server's certificate is made out to another name than \"" +
             host + "\"";
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "the server's certificate is made out to another address than " +
             host;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "the server's certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "the server's certificate is not valid yet (is this PC's clock "
             "right?)";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      // The same test as in StartTls, so the message names the store that was really searched.
      return ca_file.empty()
                 ? "the server's certificate is not trusted: no CA of the "
                   "system's store signed it"
                 : "the server's certificate is not trusted: no CA in \"" +
                       ca_file + "\" signed it";
    default:
      return "the server's certificate is not trusted";
  }
}

// Plain words for a handshake that ended with the TLS library's error
// `reason`, where the cause is known; empty where it is not.
std::string HandshakeWords(int reason, const std::string& host) {
  if (reason > SSL_AD_REASON_OFFSET) {  // an alert the server sent
    switch (reason - SSL_AD_REASON_OFFSET) {
      case SSL_AD_HANDSHAKE_FAILURE:
      case SSL_AD_PROTOCOL_VERSION:
      case SSL_AD_INSUFFICIENT_SECURITY:
        return "the server aborted the handshake: it accepts none of the TLS "
               "versions and ciphers this program offers (TLS 1.2 or later)";
      case SSL_AD_UNRECOGNIZED_NAME:
        return "the server aborted the handshake: it does not know the name "
               "\"" + host + "\"";
      case SSL_AD_CERTIFICATE_REQUIRED:
        return "the server aborted the handshake: it wants a client "
               "certificate, which this program does not have";
      default:
        return "the server aborted the handshake";
    }
  }
  switch (reason) {
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_PACKET_LENGTH_TOO_LONG:
    case SSL_R_UNKNOWN_PROTOCOL:
    case SSL_R_HTTP_REQUEST:
      return "the server does not answer in TLS (tls=smtps on a port for "
             "plain SMTP or STARTTLS?)";
    // Raised on this side when the server picks a version below the minimum set in StartTls; the
    // two must change together.
    case SSL_R_UNSUPPORTED_PROTOCOL:
      return "this program gave up: the server offers only TLS versions "
             "older than 1.2";
    case SSL_R_UNEXPECTED_EOF_WHILE_READING:
      return "the server closed the connection during the handshake";
    default:
      return {};
  }
}

// One connection at a time, held in three handles: the socket, the TLS context and the TLS
// session. The order of use is Connect, optionally StartTls, then SendAll and Receive, then Close.
// A non-null ssl_ switches sending and receiving from the plain socket to OpenSSL. The socket is
// non-blocking, so the transfer methods try the operation first and call WaitFor when it cannot
// proceed.
class PosixTransport final : public SmtpTransport {
 public:
  ~PosixTransport() override { Close(); }

  TransportStatus Connect(const std::string& host, uint16_t port,
                          SmtpDeadline deadline) override {
    // Drops an earlier connection together with its TLS session; otherwise the new socket would be
    // used through the old ssl_.
    Close();
    if (host.empty()) return Fail(TransportError::kResolve, "no server name");
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what lets the result be copied into a sockaddr_in below.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (resolved != 0 || found == nullptr) {
      // EAI_SYSTEM means that the real cause is in errno; other codes have their text in
      // gai_strerror().
      return Fail(TransportError::kResolve, resolved == EAI_SYSTEM
                                                ? std::strerror(errno)
                                                : gai_strerror(resolved));
    }
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);
    // The lookup was made without a service name, so the port is filled in here, in network byte
    // order.
    address.sin_port = htons(port);

    // Non-blocking from the start, so that connect() returns at once and the wait for the peer is
    // bounded by WaitFor. SOCK_CLOEXEC keeps the descriptor out of programs this process might
    // execute.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return SystemFailure(TransportError::kConnect, errno);
    // Lines go out one by one and the server waits for each; no coalescing.
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    int result;
    do {
      result = connect(fd_, reinterpret_cast<const sockaddr*>(&address),
                       sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno != EINPROGRESS) {
      // Saved first, because close() may overwrite errno.
      const int code = errno;
      Close();
      return SystemFailure(TransportError::kConnect, code);
    }
    // EINPROGRESS: the attempt is still running. The socket becomes writable when it ends, whether
    // it succeeded or not, so SO_ERROR has to be read for the outcome: 0 for connected,
    // ECONNREFUSED for a refused attempt. After a timeout `code` is still 0 and the wait's own
    // status is returned.
    if (result != 0) {
      TransportStatus waited = WaitFor(fd_, POLLOUT, deadline);
      int code = 0;
      socklen_t size = sizeof code;
      if (waited.ok() &&
          getsockopt(fd_, SOL_SOCKET, SO_ERROR, &code, &size) != 0) {
        code = errno;
      }
      if (!waited.ok() || code != 0) {
        Close();
        return waited.ok() ? SystemFailure(TransportError::kConnect, code)
                           : waited;
      }
    }
    return {};
  }

  // Needs a connected socket that has no TLS session yet. A failure leaves whatever was created in
  // context_ and ssl_, and Close frees it.
  TransportStatus StartTls(const std::string& host, const std::string& ca_file,
                           SmtpDeadline deadline) override {
    if (fd_ < 0) return Fail(TransportError::kIo, "not connected");
    ERR_clear_error();
    context_ = SSL_CTX_new(TLS_client_method());
    if (context_ == nullptr || SocketBioMethod() == nullptr) {
      return Fail(TransportError::kTls, TlsErrorText("no TLS context"));
    }
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    // Makes the client end the handshake when the certificate does not verify. Without it
    // OpenSSL's client would carry on with any certificate, and the CA and name settings below
    // would have no effect.
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    // A server that drops the connection without close_notify counts as a
    // plain end of the connection, as it does without TLS.
    SSL_CTX_set_options(context_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // The default paths count as loaded even when the system has no store there; verification then
    // fails later, in the handshake. A named file that cannot be read fails here.
    const int loaded =
        ca_file.empty()
            ? SSL_CTX_set_default_verify_paths(context_)
            : SSL_CTX_load_verify_locations(context_, ca_file.c_str(), nullptr);
    if (loaded != 1) {
      return Fail(TransportError::kTls,
                  "cannot load the CA file \"" + ca_file +
                      "\": " + TlsErrorText("unreadable"));
    }
    ssl_ = SSL_new(context_);
    BIO* bio = ssl_ == nullptr ? nullptr : BIO_new(SocketBioMethod());
    if (bio == nullptr) {
      return Fail(TransportError::kTls, TlsErrorText("no TLS session"));
    }
    // The descriptor itself, not a pointer to it, is stored in the BIO's data pointer, where
    // BioWrite and BioRead cast it back. The BIO does not own the socket; Close closes that
    // separately.
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd_)));
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    // The session takes over the BIO, one reference serving both directions, so it must not be
    // freed separately after this.
    SSL_set_bio(ssl_, bio, bio);

    // The certificate must name the server as the settings do; a name also
    // goes out as SNI so that a shared host picks the right certificate.
    // Only a subject alternative name counts: a certificate without one
    // cannot name the server by its common name.
    SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    // An address is compared with the certificate's IP entries and sent without SNI, which carries
    // DNS names and not literal addresses. A name needs both calls to succeed: the first sets what
    // is checked, the second what the server is told.
    const bool named =
        IsIpv4Text(host)
            ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_),
                                            host.c_str()) == 1
            : SSL_set1_host(ssl_, host.c_str()) == 1 &&
                  SSL_set_tlsext_host_name(ssl_, host.c_str()) == 1;
    if (!named) {
      return Fail(TransportError::kTls, TlsErrorText("bad server name"));
    }

    // SSL_connect() takes up the handshake where it stopped, so the loop repeats it after each
    // wait. A deadline that passes is reported as kTimedOut, not as kTls.
    for (;;) {
      // Lets HandshakeFailure read an errno of 0 as "the peer closed" and not as the remains of an
      // earlier call.
      errno = 0;
      const int result = SSL_connect(ssl_);
      if (result == 1) break;
      const int error = SSL_get_error(ssl_, result);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        TransportStatus waited = WaitFor(
            fd_, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
        if (!waited.ok()) return waited;
        continue;
      }
      return HandshakeFailure(error, host, ca_file);
    }
    return {};
  }

  bool UsesTls() const override { return ssl_ != nullptr; }

  // After connect() the system has chosen the local address by its route to the server, and
  // getsockname() reads it back. sockaddr_storage has room for either address family, and
  // INET6_ADDRSTRLEN for the longer text form.
  std::string LocalAddress() const override {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (fd_ < 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return {};
    }
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes =
        address.ss_family == AF_INET6
            ? static_cast<const void*>(
                  &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr)
            : static_cast<const void*>(
                  &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr);
    if (inet_ntop(address.ss_family, bytes, text, sizeof text) == nullptr) {
      return {};
    }
    return text;
  }

  // `data` shrinks from the front by what was accepted, until it is empty; an empty view succeeds
  // without a send. On a failure part of the data may already have gone out.
  TransportStatus SendAll(std::string_view data,
                          SmtpDeadline deadline) override {
    if (fd_ < 0) return Fail(TransportError::kIo, "not connected");
    while (!data.empty()) {
      // SSL_write() takes an int length. Of 3,000,000,000 bytes the first call offers
      // 2,147,483,647 and leaves at least 852,516,353 for later rounds.
      const std::size_t chunk = std::min<std::size_t>(data.size(), INT_MAX);
      short wait_for = POLLOUT;
      if (ssl_ != nullptr) {
        ERR_clear_error();
        errno = 0;
        // After a "want" result OpenSSL requires the call to be repeated with the same data and
        // length. This holds because `data` is changed only after a success.
        const int sent = SSL_write(ssl_, data.data(), static_cast<int>(chunk));
        if (sent > 0) {
          data.remove_prefix(static_cast<std::size_t>(sent));
          continue;
        }
        const int error = SSL_get_error(ssl_, sent);
        // TLS may have to read a protocol message before it can write; waiting for POLLOUT would
        // then return at once, again and again.
        if (error == SSL_ERROR_WANT_READ) {
          wait_for = POLLIN;
        } else if (error != SSL_ERROR_WANT_WRITE) {
          return TlsFailure(error);
        }
      } else {
        const ssize_t sent = send(fd_, data.data(), chunk, MSG_NOSIGNAL);
        if (sent > 0) {
          data.remove_prefix(static_cast<std::size_t>(sent));
          continue;
        }
        if (sent < 0 && errno == EPIPE) {
          return Fail(TransportError::kClosed, "connection closed");
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK &&
            errno != EINTR) {
          return SystemFailure(TransportError::kIo, errno);
        }
      }
      TransportStatus waited = WaitFor(fd_, wait_for, deadline);
      if (!waited.ok()) return waited;
    }
    return {};
  }

  TransportStatus Receive(char* buffer, std::size_t capacity,
                          std::size_t& received,
                          SmtpDeadline deadline) override {
    received = 0;
    if (fd_ < 0) return Fail(TransportError::kIo, "not connected");
    const int room = static_cast<int>(std::min<std::size_t>(capacity, INT_MAX));
    // Reading comes before waiting for a reason: OpenSSL may already hold decrypted bytes from an
    // earlier record while the socket is silent, and a poll() first would sleep until the
    // deadline. It also means that data already there is delivered even when the deadline has
    // passed.
    for (;;) {
      short wait_for = POLLIN;
      if (ssl_ != nullptr) {
        ERR_clear_error();
        errno = 0;
        const int got = SSL_read(ssl_, buffer, room);
        if (got > 0) {
          received = static_cast<std::size_t>(got);
          return {};
        }
        const int error = SSL_get_error(ssl_, got);
        if (error == SSL_ERROR_WANT_WRITE) {
          wait_for = POLLOUT;
        } else if (error != SSL_ERROR_WANT_READ) {
          return TlsFailure(error);
        }
      } else {
        const ssize_t got =
            recv(fd_, buffer, static_cast<std::size_t>(room), 0);
        if (got > 0) {
          received = static_cast<std::size_t>(got);
          return {};
        }
        if (got == 0) return Fail(TransportError::kClosed, "connection closed");
        if (errno == ECONNRESET) {
          return Fail(TransportError::kClosed, "connection reset");
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          return SystemFailure(TransportError::kIo, errno);
        }
      }
      TransportStatus waited = WaitFor(fd_, wait_for, deadline);
      if (!waited.ok()) return waited;
    }
  }

  // The order matters: SSL_shutdown() sends its close_notify through the BIO, so the descriptor
  // must still be open. Resetting the handles makes a second call do nothing, which Connect and
  // the destructor rely on.
  void Close() override {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);  // one try; the peer's answer is not awaited
      SSL_free(ssl_);      // frees the BIO too
      ssl_ = nullptr;
      ERR_clear_error();
    }
    if (context_ != nullptr) {
      SSL_CTX_free(context_);
      context_ = nullptr;
    }
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

 private:
  // A failed handshake: which side gave up and why where that is known,
  // the TLS library's own text after it for the expert.
  TransportStatus HandshakeFailure(int error, const std::string& host,
                                   const std::string& ca_file) {
    // Taken before any other call can change errno.
    const int system_error = errno;
    const long verified = SSL_get_verify_result(ssl_);
    if (verified != X509_V_OK) {
      ERR_clear_error();
      return Fail(TransportError::kTls,
                  CertificateWords(verified, host, ca_file) + " (OpenSSL: " +
                      X509_verify_cert_error_string(verified) + ")");
    }
    // Only peeked at, so that TlsErrorText below can still take the same entry from the queue for
    // its text.
    const unsigned long code = ERR_peek_error();
    if (code == 0 && error == SSL_ERROR_SYSCALL) {
      return Fail(TransportError::kTls,
                  system_error == 0
                      ? std::string("the server closed the connection during "
                                    "the handshake")
                      : "the connection failed during the handshake: " +
                            std::string(std::strerror(system_error)));
    }
    const std::string words = ERR_GET_LIB(code) == ERR_LIB_SSL
                                  ? HandshakeWords(ERR_GET_REASON(code), host)
                                  : std::string();
    const std::string library = TlsErrorText("handshake failed");
    return Fail(TransportError::kTls,
                words.empty() ? library
                              : words + " (OpenSSL: " + library + ")");
  }

  // Must follow SSL_get_error() directly, while errno still belongs to the failed read or write.
  // SSL_ERROR_ZERO_RETURN is the peer's orderly close_notify, reported like the end of a plain
  // connection.
  TransportStatus TlsFailure(int error) {
    if (error == SSL_ERROR_ZERO_RETURN) {
      return Fail(TransportError::kClosed, "connection closed");
    }
    if (error == SSL_ERROR_SYSCALL && errno != 0) {
      const int code = errno;
      if (code == EPIPE || code == ECONNRESET) {
        return Fail(TransportError::kClosed, "connection closed");
      }
      return SystemFailure(TransportError::kIo, code);
    }
    return Fail(TransportError::kTls, TlsErrorText("TLS failure"));
  }

  // -1 when there is no connection; the other methods test for it before they touch the socket.
  int fd_ = -1;
  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
};

}  // namespace

std::unique_ptr<SmtpTransport> MakeNativeSmtpTransport() {
  return std::make_unique<PosixTransport>();
}

bool NativeTransportHasTls() { return true; }

// A name with a dot, such as "mail.example.org", is returned without asking the resolver. A short
// one, such as "pc7", is looked up, and comes back unchanged when the lookup fails or gives no
// canonical name.
std::string HostDomainName() {
  char name[256] = {};
  // One byte less than the buffer, since gethostname() need not terminate a name it had to cut;
  // the last zero byte stays.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  if (std::strchr(name, '.') != nullptr) return name;
  // A short host name: the canonical name the resolver knows for it (the
  // hosts file first, as the system is set up).
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) {
    return name;
  }
  // Copied into a string before freeaddrinfo() releases the memory it points to.
  std::string canonical =
      found->ai_canonname != nullptr ? found->ai_canonname : name;
  freeaddrinfo(found);
  return canonical;
}

}  // namespace tvn::mail
