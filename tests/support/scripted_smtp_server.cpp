// scripted_smtp_server.cpp - the scripted server's thread: accept one
// connection, greet, pair each line with the script's reply.
#include "tests/support/scripted_smtp_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

namespace tvn::testing {
namespace {

using std::chrono::milliseconds;

// Bounds the wait for the connection and each wait for more bytes, not the whole dialogue, so
// Join() returns even when a client stalls or never comes.
constexpr milliseconds kPatience{20'000};

// True also when the peer has hung up: the next accept or recv will not block, but bytes need not
// be there. A timeout and a failed poll both give false.
bool Readable(int fd, milliseconds wait) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, static_cast<int>(wait.count())) > 0;
}

}  // namespace

ScriptedSmtpServer::ScriptedSmtpServer(Script script)
    : script_(std::move(script)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The zeroed address asks for port 0, so the kernel picks a free port and getsockname writes it
  // back into `address`.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener_, 1) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) !=
          0) {
    // Port 0 makes the test's connection fail, and the test with it.
    std::fprintf(stderr, "scripted SMTP server: cannot listen on loopback\n");
    return;
  }
  port_ = ntohs(address.sin_port);
  // Started last, since Serve() uses the listening socket at once. A client that connects before
  // accept runs waits in the backlog.
  thread_ = std::thread([this] { Serve(); });
}

ScriptedSmtpServer::~ScriptedSmtpServer() {
  // The thread may still be polling the listener, so it must end before the descriptor is closed.
  Join();
  if (listener_ >= 0) close(listener_);
}

void ScriptedSmtpServer::Join() {
  if (thread_.joinable()) thread_.join();
}

std::string ScriptedSmtpServer::Reply(const std::string& key) const {
  static const std::map<std::string, std::string> kDefaults = {
      {"EHLO",
       "250-scripted.test greets you\r\n250-AUTH LOGIN PLAIN\r\n"
       "250 8BITMIME\r\n"},
      {"HELO", "250 scripted.test\r\n"},
      {"AUTH", "334 VXNlcm5hbWU6\r\n"},
      {"AUTH-NAME", "334 UGFzc3dvcmQ6\r\n"},
      {"AUTH-PASSWORD", "235 2.7.0 Authentication successful\r\n"},
      {"MAIL", "250 2.1.0 Ok\r\n"},
      {"RCPT", "250 2.1.5 Ok\r\n"},
      {"DATA", "354 End data with <CR><LF>.<CR><LF>\r\n"},
      {"END-OF-DATA", "250 2.0.0 Ok: queued as 1\r\n"},
      {"QUIT", "221 2.0.0 Bye\r\n"},
  };
  // The script wins over the defaults, even with an empty reply, which Answer() takes as the order
  // to drop the connection.
  if (const auto found = script_.replies.find(key);
      found != script_.replies.end()) {
    return found->second;
  }
  const auto found = kDefaults.find(key);
  return found != kDefaults.end() ? found->second
                                  : "502 5.5.2 command not recognized\r\n";
}

void ScriptedSmtpServer::Serve() {
  if (!Readable(listener_, kPatience)) return;
  const int client = accept(listener_, nullptr, nullptr);
  if (client < 0) return;
  if (script_.greeting_delay.count() > 0) {
    std::this_thread::sleep_for(script_.greeting_delay);
    // A zero wait only looks: true if the client sent something, or hung up, during the delay.
    talked_before_greeting = Readable(client, milliseconds(0));
  }
  if (!script_.silent) Send(client, script_.greeting);
  Converse(client);
  close(client);
}

void ScriptedSmtpServer::Send(int client, const std::string& reply) {
  // Without MSG_NOSIGNAL, writing to a connection the client has closed could kill the test with
  // SIGPIPE.
  send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
}

void ScriptedSmtpServer::Converse(int client) {
  enum class State {
    kCommand,
    kAuthName,
    kAuthPassword,
    kData
  } state = State::kCommand;
  std::string buffer;
  std::string data;
  char chunk[4096];
  while (Readable(client, kPatience)) {
    const ssize_t got = recv(client, chunk, sizeof chunk, 0);
    if (got <= 0) return;
    transcript.append(chunk, static_cast<std::size_t>(got));
    buffer.append(chunk, static_cast<std::size_t>(got));
    // One recv may bring half a line or several. From "QUIT\r\nNO" this takes "QUIT" and leaves
    // "NO" in the buffer for the next chunk.
    for (std::size_t end; (end = buffer.find("\r\n")) != std::string::npos;) {
      const std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      // Silent mode still consumes lines, but they appear only in the transcript, not in
      // `commands`.
      if (script_.silent) continue;
      if (state == State::kData) {
        if (line != ".") {
          data += line + "\r\n";
          continue;
        }
        messages.push_back(std::move(data));
        // A moved-from string has no certain content, so it is emptied before the next message.
        data.clear();
        state = State::kCommand;
        if (!Answer(client, "END-OF-DATA")) return;
        continue;
      }
      commands.push_back(line);
      std::string key;
      if (state == State::kAuthName) {
        key = "AUTH-NAME";
      } else if (state == State::kAuthPassword) {
        key = "AUTH-PASSWORD";
      } else if (script_.replies.count(line) != 0) {
        key = line;  // a reply for this very line, such as one RCPT TO
      } else {
        // "mail FROM:<a>" gives "MAIL"; a line without a space is taken whole.
        key = line.substr(0, line.find(' '));
        for (char& c : key) c = static_cast<char>(std::toupper(c));
      }
      const std::string reply = Reply(key);
      if (!Answer(client, key)) return;
      const bool goes_on = reply.starts_with("334");
      // The reply decides, not the command alone: after "AUTH" answered with 535 the next line is
      // read as a command again, and DATA collects a message only after a 354.
      state = key == "AUTH" && goes_on        ? State::kAuthName
              : key == "AUTH-NAME" && goes_on ? State::kAuthPassword
              : key == "DATA" && reply.starts_with("354") ? State::kData
                                                          : State::kCommand;
      if (key == "QUIT") return;
    }
  }
}

// On false nothing was sent; Converse() returns and Serve() closes the connection.
bool ScriptedSmtpServer::Answer(int client, const std::string& key) {
  const std::string reply = Reply(key);
  if (reply.empty()) return false;
  Send(client, reply);
  return true;
}

}  // namespace tvn::testing
