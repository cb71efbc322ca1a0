#pragma once
// A real XMPP server for tests: prosody on 127.0.0.1 on a port of the tests'
// range, with a CA and a "localhost" certificate made for it, its data in a
// private folder, accounts registered by the test. Runs as root too (CI).
// Every wait is bounded; the server is ended with the object.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace cv::test {

class ProsodyServer {
 public:
  // Makes the folder, the certificates and the configuration, and starts it.
  ProsodyServer();
  ~ProsodyServer();
  ProsodyServer(const ProsodyServer&) = delete;
  ProsodyServer& operator=(const ProsodyServer&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  uint16_t port() const { return port_; }
  const std::string& domain() const { return domain_; }
  // The CA that signed the server's certificate (PEM).
  std::string ca_file() const { return dir_ + "/ca.crt"; }
  // Another CA, which signed nothing this server shows.
  std::string other_ca_file() const { return dir_ + "/other-ca.crt"; }
  const std::string& dir() const { return dir_; }
  std::string log_file() const { return dir_ + "/prosody.log"; }

  bool Register(const std::string& user, const std::string& password);
  // Starts the server (again, after Kill or Stop) and waits until it listens.
  bool Start();
  // SIGTERM, then SIGKILL after a grace; reaped.
  void Stop();
  // SIGKILL at once, as a crash.
  void Kill();

 private:
  bool Run(const std::string& command);
  bool WaitListening(int timeout_ms);

  std::string dir_;
  std::string config_;
  std::string domain_ = "localhost";
  std::string error_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace cv::test
