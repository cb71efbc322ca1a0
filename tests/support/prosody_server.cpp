/*
 * Runs a throwaway prosody for tests. The constructor makes a private temporary folder. Openssl
 * then makes a CA, a "localhost" certificate that CA signs, and an unrelated CA. It writes a
 * configuration that listens only on a reserved loopback port with encryption required, then
 * starts the server. Start spawns prosody in the foreground and polls until the port accepts a
 * connection. Stop and Kill end and reap it, and pid_ > 0 is the only sign that it runs. A failure
 * before the configuration is written leaves config_ empty, so Start refuses.
 */
#include "tests/support/prosody_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/clock.h"
#include "platform/socket.h"
#include "tests/support/test_ports.h"

extern char** environ;

namespace cv::test {

namespace {

// Start gives prosody up to 20 s to accept a connection; Stop waits 3 s after SIGTERM before
// SIGKILL.
constexpr int kStartTimeoutMs = 20000;
constexpr int kStopGraceMs = 3000;

}  // namespace

ProsodyServer::ProsodyServer() {
  std::string templ = "/tmp/cvtest-prosody-XXXXXX";
  if (!::mkdtemp(templ.data())) {
    error_ = "mkdtemp failed";
    return;
  }
  dir_ = templ;
  std::filesystem::create_directories(dir_ + "/data");
  std::filesystem::create_directories(dir_ + "/certs");
  // A CA, a "localhost" certificate it signs, and a CA that signs nothing.
  const std::string d = "'" + dir_ + "'";
  const std::string quiet = " >/dev/null 2>&1";
  if (!Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/ca.key -out " + d +
           "/ca.crt -days 2 -subj '/CN=cv test CA'" + quiet) ||
      !Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/other-ca.key -out " + d +
           "/other-ca.crt -days 2 -subj '/CN=cv other CA'" + quiet) ||
      !Run("openssl req -newkey rsa:2048 -nodes -keyout " + d + "/localhost.key -out " + d +
           "/localhost.csr -subj '/CN=localhost'" + quiet)) {
    error_ = "openssl cannot make the certificates";
    return;
  }
  // The subject alternative name lets clients that check host names match "localhost". The file
  // must exist before the signing step reads it through -extfile.
  std::ofstream(dir_ + "/ext.cnf") << "subjectAltName=DNS:localhost\n";
  if (!Run("openssl x509 -req -in " + d + "/localhost.csr -CA " + d + "/ca.crt -CAkey " + d +
           "/ca.key -CAcreateserial -out " + d + "/localhost.crt -days 2 -extfile " + d + "/ext.cnf" + quiet)) {
    error_ = "openssl cannot sign the certificate";
    return;
  }
  port_ = ReservePort();
  config_ = dir_ + "/prosody.cfg.lua";
  std::ofstream cfg(config_);
  // Only client connections on port_ are open; the direct TLS, s2s and HTTP port lists are emptied
  // and their modules disabled.
  cfg << "pidfile = \"" << dir_ << "/prosody.pid\"\n"
      << "data_path = \"" << dir_ << "/data\"\n"
      << "certificates = \"" << dir_ << "/certs\"\n"
      << "log = { { levels = { min = \"info\" }, to = \"file\", filename = \"" << dir_ << "/prosody.log\" } }\n"
      << "interfaces = { \"127.0.0.1\" }\n"
      << "local_interfaces = { \"127.0.0.1\" }\n"
      << "c2s_ports = { " << port_ << " }\n"
      << "c2s_direct_tls_ports = {}\n"
      << "s2s_ports = {}\nhttp_ports = {}\nhttps_ports = {}\n"
      << "run_as_root = true\n"
      << "modules_enabled = { \"roster\", \"saslauth\", \"tls\", \"disco\", \"presence\", \"ping\" }\n"
      << "modules_disabled = { \"s2s\", \"http\", \"offline\", \"c2s_direct_tls\" }\n"
      << "c2s_require_encryption = true\n"
      << "authentication = \"internal_hashed\"\n"
      << "VirtualHost \"localhost\"\n"
      << "  ssl = { key = \"" << dir_ << "/localhost.key\", certificate = \"" << dir_ << "/localhost.crt\" }\n";
  cfg.close();
  Start();
}

ProsodyServer::~ProsodyServer() {
  Stop();
  // dir_ stays empty when mkdtemp failed, so nothing is removed then. The error_code form keeps
  // remove_all from throwing in a destructor.
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

bool ProsodyServer::Run(const std::string& command) {
  const int status = std::system(command.c_str());
  // system gives -1 when no shell could run. Otherwise the status must show a normal exit with
  // code 0, so a command ended by a signal counts as failure.
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ProsodyServer::Register(const std::string& user, const std::string& password) {
  return Run("prosodyctl --config '" + config_ + "' register '" + user + "' " + domain_ + " '" + password +
             "' >/dev/null 2>&1");
}

bool ProsodyServer::Start() {
  // A running server counts as success, so each test's SetUp can call Start whatever state the
  // last test left.
  if (pid_ > 0) return true;
  if (config_.empty()) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = dir_ + "/prosody.out";
  // stdout is appended to prosody.out across restarts, and stderr is duplicated onto it.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // The child gets an empty signal mask and default handling for every signal. A mask or ignored
  // signal inherited from the test runner therefore cannot stop Stop's SIGTERM.
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const char* argv[] = {"prosody", "-F", "--config", config_.c_str(), nullptr};
  pid_t pid = -1;
  const int r = posix_spawnp(&pid, "prosody", &actions, &attr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (r != 0) {
    error_ = "prosody cannot be started";
    return false;
  }
  pid_ = pid;
  // After a time-out Stop ends the process, so no half-started server is left running.
  if (!WaitListening(kStartTimeoutMs)) {
    error_ = "prosody does not listen on its port";
    Stop();
    return false;
  }
  return true;
}

bool ProsodyServer::WaitListening(int timeout_ms) {
  const uint64_t deadline = platform::MonotonicMs() + timeout_ms;
  while (platform::MonotonicMs() < deadline) {
    int status = 0;
    // If prosody has exited, waitpid reaps it and pid_ is reset so started() turns false. The wait
    // then ends at once instead of at the deadline.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    // Each connection attempt is itself bounded to 500 ms.
    if (platform::Socket::Connect("127.0.0.1", port_, 500)) return true;
    platform::SleepMs(50);
  }
  return false;
}

void ProsodyServer::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const uint64_t deadline = platform::MonotonicMs() + kStopGraceMs;
  int status = 0;
  // waitpid returns 0 while the child still runs; a reaped child or an error ends the loop.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (platform::MonotonicMs() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    platform::SleepMs(20);
  }
  pid_ = -1;
}

void ProsodyServer::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace cv::test
