/*
 * Runs netbridge links, each on a thread of its own. Start copies the account, port and directory
 * into a new Link under lock_ and starts a thread that, through LinkRun, serves the named pipe,
 * spawns netbridge, accepts only that child's connection, sends START and reads STATUS records,
 * then ends the child. Other threads reach a link only through RequestStop, which sets its flags
 * and writes its eventfd so the link's poll wakes. A finished thread stays in links_ until
 * JoinEndedLinks or Shutdown joins it. A watchdog thread starts a link with the server's account
 * whenever none runs; account_lock_ is always taken before lock_.
 */
#include "deskhost/server/netbridge_manager.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "deskhost/server/server_log.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/message_pipe.h"
#include "platform/unique_fd.h"

namespace cv::deskhost {

namespace {

constexpr const char* kLaunch = "LaunchNetbridge";
constexpr const char* kMonitor = "NetbridgeMonitorThread";
// A restart's new link waits this long for the last link to give the pipe's
// name up.
constexpr int kListenRetryMs = 3000;
// Listen's retry step: within kListenRetryMs that is about 60 attempts.
constexpr int kListenRetrySliceMs = 50;
// How long a child told STOP may take to exit by itself before End terminates it.
constexpr int kExitGraceMs = 3000;

// Keeps at most field - 1 bytes, leaving room for the NUL of a fixed field: a 70-byte email with
// field 64 keeps its first 63 bytes.
std::string Cut(const std::string& text, size_t field) { return text.substr(0, std::min(text.size(), field - 1)); }

}  // namespace

// Shared by the manager and the link's thread. running is what running() reports, stop asks the
// thread to stop, and ended tells JoinEndedLinks that the thread has finished its work and can be
// joined.
struct NetbridgeManager::Link {
  std::string email;
  std::string password;
  int port = 0;
  std::string program_dir;
  std::atomic<bool> running{true};
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  // A non-blocking counter: each write adds to it, and poll reports it readable until it is read.
  platform::UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

  // Another thread's "write STOP": running is cleared at once, the link's
  // own thread writes the record.
  void RequestStop() {
    // running is cleared first, so running() is false at once and Start may begin a new link while
    // this one is still ending.
    running = false;
    stop = true;
    const uint64_t one = 1;
    if (wake.valid()) {
      ssize_t n = ::write(wake.get(), &one, sizeof one);
      (void)n;
    }
  }
  // Reading an eventfd returns its count and resets it to zero, so poll stops reporting it; being
  // non-blocking, a read with nothing pending returns at once.
  void DrainWake() {
    uint64_t count = 0;
    ssize_t n = ::read(wake.get(), &count, sizeof count);
    (void)n;
  }
};

NetbridgeManager::~NetbridgeManager() { Shutdown(); }

void NetbridgeManager::SetStatusCallback(NetbridgeStatusCallback cb, void* user) {
  std::lock_guard<std::mutex> lock(lock_);
  callback_ = cb;
  callback_user_ = user;
}

void NetbridgeManager::SetProgramDir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(lock_);
  program_dir_ = dir;
}

void NetbridgeManager::SetServerAccount(const std::string& email, const std::string& password) {
  std::lock_guard<std::mutex> lock(account_lock_);
  server_email_ = Cut(email, kEmailLength);
  server_password_ = Cut(password, kPasswordLength);
}

void NetbridgeManager::SetAccount(const std::string& email, const std::string& password, int port) {
  std::lock_guard<std::mutex> lock(lock_);
  email_ = Cut(email, kEmailLength);
  password_ = Cut(password, kPasswordLength);
  port_ = port;
}

bool NetbridgeManager::running() const {
  std::lock_guard<std::mutex> lock(lock_);
  return current_ && current_->running;
}

// The callback is copied under lock_ and called outside it, so a callback that calls back into the
// manager does not deadlock on the non-recursive mutex.
void NetbridgeManager::Report(int32_t status, int32_t value, const char* text) {
  NetbridgeStatusCallback cb;
  void* user;
  {
    std::lock_guard<std::mutex> lock(lock_);
    cb = callback_;
    user = callback_user_;
  }
  if (!cb) return;
  PipeStatusRecord record;
  record.status = status;
  record.value = value;
  record.text = text;
  cb(user, record);
}

// Runs with lock_ held. Only threads that have set ended are joined, and End sets it as its last
// step, so the join waits for little more than the thread's return.
void NetbridgeManager::JoinEndedLinks() {
  for (auto it = links_.begin(); it != links_.end();) {
    if (it->first->ended) {
      it->second.join();
      it = links_.erase(it);
    } else {
      ++it;
    }
  }
}

void NetbridgeManager::Start() {
  std::unique_lock<std::mutex> lock(lock_);
  // 1. A link runs already: report it logged in.
  if (current_ && current_->running) {
    lock.unlock();
    Report(kNetbridgeStatusLoggedIn, 0, "Google Account logged");
    return;
  }
  // 2. No account.
  if (email_.empty()) {
    lock.unlock();
    DH_LOGC(LOG_INFO, "gaccount is null");
    Report(kNetbridgeStatusFailed, 15, "Google Account is null");
    return;
  }
  // 3. No password.
  if (password_.empty()) {
    lock.unlock();
    DH_LOGC(LOG_INFO, "gaccount password is null");
    Report(kNetbridgeStatusFailed, 16, "Google Account Password is null");
    return;
  }
  // 4. A new link on a thread of its own.
  auto link = std::make_shared<Link>();
  link->email = email_;
  link->password = password_;
  link->port = port_;
  link->program_dir = program_dir_;
  current_ = link;
  JoinEndedLinks();
  links_.emplace_back(link, std::thread(&NetbridgeManager::LaunchNetbridge, this, link));
}

void NetbridgeManager::WriteStop() {
  std::lock_guard<std::mutex> lock(lock_);
  if (current_) current_->RequestStop();
}

// One link's pipe and process, owned by the link's thread alone.
struct NetbridgeManager::LinkRun {
  explicit LinkRun(Link& l) : link(l) {}
  Link& link;
  platform::MessagePipeServer server;
  platform::MessagePipe pipe;
  // Empty until Spawn succeeds; End acts only on a child that exists.
  std::optional<platform::ChildProcess> child;
  bool stop_written = false;
  uint64_t grace_deadline = 0;

  bool Listen();
  bool Spawn();
  bool AcceptNetbridge();
  bool SendStart();
  std::optional<size_t> NextRecord(std::vector<uint8_t>& record);
  void WriteStop();
  void End();
};

// The last link may still be giving the name up.
bool NetbridgeManager::LinkRun::Listen() {
  // Only EADDRINUSE is retried, every 50 ms, while no stop is asked and the deadline has not
  // passed; any other error fails at once.
  const uint64_t listen_deadline = platform::MonotonicMs() + kListenRetryMs;
  for (;;) {
    auto listening = platform::MessagePipeServer::Listen(kNetbridgePipeName);
    if (listening) {
      server = std::move(*listening);
      return true;
    }
    if (listening.error() != EADDRINUSE || link.stop || platform::MonotonicMs() >= listen_deadline) {
      DH_LOGF(kLaunch, LOG_ERROR, "netbridge ConnectNamedPipe error... (%s)", std::strerror(listening.error()));
      return false;
    }
    platform::SleepMs(kListenRetrySliceMs);
  }
}

bool NetbridgeManager::LinkRun::Spawn() {
  // Started from program_dir with no arguments.
  auto spawned = platform::ChildProcess::Spawn(kNetbridgeProgram, {}, link.program_dir);
  if (!spawned) {
    DH_LOGF(kLaunch, LOG_ERROR, "failed to locate server... Are proxy located in the same directory?");
    return false;
  }
  child = std::move(*spawned);
  return true;
}

// Only the netbridge started here may take the pipe: START carries the
// password. The wait looks at the child and the stop request as it goes.
bool NetbridgeManager::LinkRun::AcceptNetbridge() {
  // Each Accept waits at most kLinkWakeMs, so the stop request, the child's Poll and the deadline
  // are checked again about five times a second. A client whose peer process is not the spawned
  // child is dropped when client goes out of scope, and the wait goes on.
  const uint64_t connect_deadline = platform::MonotonicMs() + kConnectTimeoutMs;
  for (;;) {
    if (link.stop || child->Poll() || platform::MonotonicMs() >= connect_deadline) {
      DH_LOGF(kLaunch, LOG_ERROR, "netbridge ConnectNamedPipe error...");
      return false;
    }
    auto client = server.Accept(kLinkWakeMs);
    if (!client) {
      if (client.error() == ETIMEDOUT) continue;
      DH_LOGF(kLaunch, LOG_ERROR, "netbridge ConnectNamedPipe error... (%s)", std::strerror(client.error()));
      return false;
    }
    auto peer = client->PeerPid();
    if (!peer || *peer != child->pid()) {
      DH_LOGF(kLaunch, LOG_WARNING, "pipe client (pid %d) is not the netbridge started here (pid %d); closed",
              peer ? static_cast<int>(*peer) : -1, static_cast<int>(child->pid()));
      continue;
    }
    pipe = std::move(*client);
    // One client per link: the name is free for the next one.
    server = platform::MessagePipeServer();
    return true;
  }
}

bool NetbridgeManager::LinkRun::SendStart() {
  PipeStartRecord start;
  start.account = link.email;
  start.password = link.password;
  char host[PipeStartRecord::kHostNameLength] = {};
  // sizeof host - 1 leaves the zero-filled last byte in place as the terminator, even if the name
  // is cut.
  if (::gethostname(host, sizeof host - 1) == 0) start.host_name = host;
  start.endpoints = PipeStartRecord::EndpointsFor(link.port);
  auto bytes = start.Encode();
  // The encoded bytes and the password copy are wiped whether or not the send succeeded.
  const bool sent = pipe.Send(bytes.data(), bytes.size()).ok();
  ::explicit_bzero(bytes.data(), bytes.size());
  ::explicit_bzero(start.password.data(), start.password.size());
  if (!sent) DH_LOGF(kLaunch, LOG_ERROR, "netbridge login error...");
  return sent;
}

// One record's length, or nullopt at the link's end. A stop request writes
// STOP here, on the link's own thread, and starts netbridge's grace.
std::optional<size_t> NetbridgeManager::LinkRun::NextRecord(std::vector<uint8_t>& record) {
  for (;;) {
    // STOP is written only once. From then on the link ends at grace_deadline even if netbridge
    // keeps its end open: asked at time T, NextRecord returns nullopt at T + 5000 at the latest.
    if (link.stop && !stop_written) {
      DH_LOGF(kLaunch, LOG_INFO, "netbridge stop");
      WriteStop();
      grace_deadline = platform::MonotonicMs() + kStopGraceMs;
    }
    if (stop_written && platform::MonotonicMs() >= grace_deadline) return std::nullopt;
    pollfd fds[2] = {{pipe.fd(), POLLIN, 0}, {link.wake.get(), POLLIN, 0}};
    const int r = ::poll(fds, 2, kLinkWakeMs);
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (r <= 0) continue;
    // Draining the eventfd keeps later polls from returning at once.
    if (fds[1].revents) link.DrainWake();
    if (!fds[0].revents) continue;
    // The buffer is zeroed before each receive, so a short record leaves zeros behind it rather
    // than old bytes.
    std::fill(record.begin(), record.end(), 0);
    auto n = pipe.Receive(record.data(), record.size(), 0);
    // A zero-length receive means netbridge closed its end.
    if (!n || *n == 0) return std::nullopt;
    return *n;
  }
}

// The send's result is not checked; stop_written is set either way, so End still grants the exit
// grace.
void NetbridgeManager::LinkRun::WriteStop() {
  const auto stop = PipeStopRecord{}.Encode();
  pipe.Send(stop.data(), stop.size());
  stop_written = true;
}

// The end of the link: only this link's pipe and process.
void NetbridgeManager::LinkRun::End() {
  // The pipe and the listening server are closed before the child is waited for or terminated.
  pipe.Close();
  server = platform::MessagePipeServer();
  if (child) {
    // Told STOP (or reporting its own end), netbridge is logging out:
    // it gets a moment to end by itself before it is ended.
    if (stop_written) child->Wait(kExitGraceMs);
    const int code = child->Terminate();
    if (code < 0) DH_LOGF(kLaunch, LOG_WARNING, "Failed to kill process (netbridge), last error = %d", code);
    DH_LOGF(kLaunch, LOG_INFO, "netbridge ended with %d", code);
  }
  link.running = false;
  link.ended = true;
}

void NetbridgeManager::LaunchNetbridge(std::shared_ptr<Link> link) {
  // The shared_ptr keeps the Link alive after current_ points to a newer one. The && chain stops
  // at the first step that fails, and End runs in every case.
  LinkRun run(*link);
  // 1. Serve the pipe, 2. start netbridge beside deskhost, 3. take its
  // connection, 4. send START; then 5. read its statuses until the link ends.
  if (run.Listen() && run.Spawn() && run.AcceptNetbridge() && run.SendStart()) ReadStatuses(run);
  // 6. End the link.
  run.End();
}

void NetbridgeManager::ReadStatuses(LinkRun& run) {
  std::vector<uint8_t> record(kRecordBufferSize);
  for (;;) {
    DH_LOGF(kLaunch, LOG_DEBUG, "netbridge while...");
    const auto length = run.NextRecord(record);
    if (!length) return;
    // After STOP only the pipe's end is waited for.
    if (run.stop_written) continue;
    // A record of the wrong size ends the link without writing STOP.
    if (*length != PipeStatusRecord::kSize) {
      DH_LOGF(kLaunch, LOG_ERROR, "wrong status message");
      return;
    }
    auto status = PipeStatusRecord::Decode(wire::Bytes(record.data(), *length));
    DH_LOGF(kLaunch, LOG_INFO, "netbridge status is %d", status->status);
    if (!TakeStatus(*status)) {
      run.WriteStop();
      return;
    }
  }
}

bool NetbridgeManager::TakeStatus(const PipeStatusRecord& status) {
  NetbridgeStatusCallback cb;
  void* user;
  {
    std::lock_guard<std::mutex> lock(lock_);
    cb = callback_;
    user = callback_user_;
  }
  // Connecting and logging-in statuses are only logged, and statuses not named here are ignored;
  // reading goes on after each of them.
  if (status.status == kNetbridgeStatusConnecting) {
    DH_LOGF(kLaunch, LOG_INFO, "netbridge start...");
  } else if (status.status == kNetbridgeStatusLoggingIn) {
    DH_LOGF(kLaunch, LOG_INFO, "netbridge logging...");
  } else if (status.status == kNetbridgeStatusLoggedIn) {
    if (cb) cb(user, status);
    DH_LOGF(kLaunch, LOG_INFO, "netbridge logged...");
  } else if (status.status == kNetbridgeStatusFailed) {
    DH_LOGF(kLaunch, LOG_INFO, "netbridge error...");
    if (cb) cb(user, status);
    return false;
  }
  return true;
}

void NetbridgeManager::StartWithServerAccount(int port) {
  // account_lock_ is held across SetAccount and Start, which take lock_, so Restart cannot change
  // the account between the copy and the start.
  std::lock_guard<std::mutex> lock(account_lock_);
  SetAccount(server_email_, server_password_, port);
  Start();
}

void NetbridgeManager::StartMonitor(std::function<bool()> server_running, std::function<int()> port) {
  // Joining any earlier watchdog first leaves at most one running.
  StopMonitor();
  {
    std::lock_guard<std::mutex> lock(monitor_lock_);
    monitor_stop_ = false;
  }
  monitor_ = std::thread(&NetbridgeManager::MonitorThread, this, std::move(server_running), std::move(port));
}

void NetbridgeManager::StopMonitor() {
  {
    std::lock_guard<std::mutex> lock(monitor_lock_);
    // The flag is set under monitor_lock_ before notifying, so a watchdog that is about to wait
    // still sees it through the wait's predicate.
    monitor_stop_ = true;
  }
  monitor_wake_.notify_all();
  if (monitor_.joinable()) monitor_.join();
}

void NetbridgeManager::MonitorThread(std::function<bool()> server_running, std::function<int()> port) {
  while (server_running()) {
    const bool link_running = running();
    {
      std::unique_lock<std::mutex> lock(monitor_lock_);
      // The watchdog sleeps 10 s while a link runs and 5 s while none does, and returns at once
      // when StopMonitor is called.
      if (monitor_wake_.wait_for(lock, std::chrono::milliseconds(link_running ? kWatchRunningMs : kWatchIdleMs),
                                 [this] { return monitor_stop_; })) {
        return;
      }
    }
    // server_running is checked again because the server may have stopped during the sleep.
    if (link_running || !server_running()) continue;
    DH_LOGF(kMonitor, LOG_DEBUG, "netbridge is not running, start it");
    StartWithServerAccount(port());
  }
}

void NetbridgeManager::Restart(const std::string& email, const std::string& password, int port) {
  std::lock_guard<std::mutex> lock(account_lock_);
  // The server's account is replaced first, so later watchdog starts use the new one.
  server_email_ = Cut(email, kEmailLength);
  server_password_ = Cut(password, kPasswordLength);
  // Stopping the running link clears running at once, so Start does not just report "logged" but
  // starts a new link; that link's Listen retries while the old link still holds the pipe name.
  if (running()) WriteStop();
  SetAccount(email, password, port);
  Start();
}

void NetbridgeManager::Shutdown() {
  // The watchdog goes first so it cannot start a new link during the shutdown.
  StopMonitor();
  WriteStop();
  std::list<std::pair<std::shared_ptr<Link>, std::thread>> links;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // The threads are joined outside lock_, because a link thread takes lock_ in Report and
    // TakeStatus. Every link, not only the current one, is asked to stop; a second call, as from
    // the destructor, finds the list empty.
    links.swap(links_);
  }
  for (auto& [link, thread] : links) {
    link->RequestStop();
    thread.join();
  }
}

}  // namespace cv::deskhost
