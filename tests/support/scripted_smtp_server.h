// scripted_smtp_server.h - an SMTP server on 127.0.0.1 that answers one
// connection from a script, for the mail dialogue's tests: a reply per
// command verb, with "AUTH-NAME", "AUTH-PASSWORD" and "END-OF-DATA" for the
// lines that are not commands; a reply keyed by a whole command line
// ("RCPT TO:<b@example.test>") answers that line only.  An empty reply drops the connection
// instead.  Tests that use it open sockets: register them with NETWORK.
//
// Serves on a thread of its own; what it received is read after Join().
#ifndef TVN_TESTS_SUPPORT_SCRIPTED_SMTP_SERVER_H
#define TVN_TESTS_SUPPORT_SCRIPTED_SMTP_SERVER_H

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace tvn::testing {

class ScriptedSmtpServer {
 public:
  struct Script {
    std::string greeting = "220 scripted.test ESMTP ready\r\n";
    std::chrono::milliseconds greeting_delay{0};
    bool silent = false;  // reads everything, never says anything
    std::map<std::string, std::string> replies;
  };

  // Listens on a free loopback port; port() is 0 when that failed.
  explicit ScriptedSmtpServer(Script script);
  ~ScriptedSmtpServer();
  ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
  ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;

  int port() const { return port_; }
  // Waits until the one connection has ended (or none came in time).
  void Join();

  std::string transcript;             // every byte received
  std::vector<std::string> commands;  // the lines outside DATA
  std::vector<std::string> messages;  // each message's lines, as sent
  bool talked_before_greeting = false;

 private:
  std::string Reply(const std::string& key) const;
  void Serve();
  void Send(int client, const std::string& reply);
  void Converse(int client);
  // Sends the reply for `key`; false when the script drops the connection.
  bool Answer(int client, const std::string& key);

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tvn::testing

#endif  // TVN_TESTS_SUPPORT_SCRIPTED_SMTP_SERVER_H
