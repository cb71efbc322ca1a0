// The service's dispatcher: what the service manager's control dispatcher
// does elsewhere. ServiceMain runs on a service thread; this thread waits on
// every source of controls and calls HandlerEx: SIGTERM (stop), logind's
// PrepareForShutdown (shutdown), logind's session and seat changes (session
// change events) and the control socket (user-defined controls).
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "bootwatch/control_socket.h"
#include "bootwatch/service.h"
#include "platform/clock.h"
#include "platform/service_control.h"
#include "platform/unique_fd.h"

namespace cv::bootwatch {

namespace {

// Not started by the service manager.
constexpr int kErrorFailedServiceControllerConnect = 1063;
// A sender has this long to send its control once connected.
constexpr int kControlReadMs = 2000;
// Connections waiting for their record: a few per uid, so one user's silent
// connections make room among themselves and never push out another's.
constexpr size_t kMaxPendingPerUid = 4;
constexpr size_t kMaxPendingControls = 64;
// Connections taken per wait, so a flood cannot hold up the other sources.
constexpr int kMaxAcceptsPerWait = 64;
// A uid's refusals after the first are summed up once per window.
constexpr uint64_t kRefusalWindowMs = 10000;

struct PendingControl {
  platform::UniqueFd fd;
  uid_t sender;
  uint64_t deadline;
};

int OnPrepareForShutdown(sd_bus_message* m, void* userdata, sd_bus_error*) {
  int starting = 0;
  if (sd_bus_message_read(m, "b", &starting) >= 0 && starting) {
    static_cast<CWindowsService*>(userdata)->HandlerEx(kControlShutdown, 0);
  }
  return 0;
}

class Dispatcher {
 public:
  explicit Dispatcher(CWindowsService& service) : service_(service) {}
  ~Dispatcher() {
    if (slot_) sd_bus_slot_unref(slot_);
    if (bus_) sd_bus_flush_close_unref(bus_);
    if (listener_.valid()) ::unlink(socket_path_.c_str());
  }

  // The error of the first source that cannot be opened, else 0.
  int Open() {
    const char* notify = std::getenv("NOTIFY_SOCKET");
    if (!notify || !notify[0]) return kErrorFailedServiceControllerConnect;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGCHLD);
    // Blocked before any thread starts, so only the signalfd takes them.
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    signals_.reset(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    stopped_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!signals_.valid() || !stopped_.valid()) return errno;
    sessions_ = MakeSessionProvider();
    if (!sessions_) return errno ? errno : EIO;
    socket_path_ = platform::ServiceControlSocketPath();
    auto listener = ListenControlSocket(socket_path_);
    if (!listener) return listener.error();
    listener_ = std::move(*listener);
    OpenBus();
    return 0;
  }

  void Run() {
    service_.set_sessions(sessions_.get());
    snapshot_ = sessions_->Snapshot();
    std::thread service_thread([this] {
      service_.ServiceMain();
      const uint64_t one = 1;
      (void)!::write(stopped_.get(), &one, sizeof one);
    });
    while (!Step()) {
    }
    LogRefusalSummaries(platform::MonotonicMs(), true);
    service_thread.join();
    service_.set_sessions(nullptr);
  }

 private:
  void OpenBus() {
    // Where the system bus is reachable; without it there is no shutdown
    // notice and systemd's SIGTERM at shutdown still stops the service.
    int r = sd_bus_open_system(&bus_);
    if (r >= 0) {
      r = sd_bus_match_signal(bus_, &slot_, "org.freedesktop.login1", "/org/freedesktop/login1",
                              "org.freedesktop.login1.Manager", "PrepareForShutdown", OnPrepareForShutdown, &service_);
    }
    if (r < 0) {
      errno = -r;
      service_.DebugLog("No shutdown notice: the system bus is not reachable");
      if (slot_) slot_ = sd_bus_slot_unref(slot_);
      if (bus_) bus_ = sd_bus_flush_close_unref(bus_);
    }
  }

  // One wait and what it brought; true once the service has stopped.
  bool Step() {
    std::vector<pollfd> fds = {{stopped_.get(), POLLIN, 0},
                               {signals_.get(), POLLIN, 0},
                               {sessions_->ChangeFd(), POLLIN, 0},
                               {listener_.get(), POLLIN, 0}};
    int timeout = -1;
    const uint64_t now = platform::MonotonicMs();
    for (const auto& p : pending_) {
      fds.push_back({p.fd.get(), POLLIN, 0});
      const int left = p.deadline > now ? static_cast<int>(p.deadline - now) : 0;
      if (timeout < 0 || left < timeout) timeout = left;
    }
    if (auto close = refusals_.NextClose()) {
      const int left = *close > now ? static_cast<int>(*close - now) : 0;
      if (timeout < 0 || left < timeout) timeout = left;
    }
    const size_t bus_index = fds.size();
    if (bus_) {
      fds.push_back({sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0});
      uint64_t usec = 0;
      if (sd_bus_get_timeout(bus_, &usec) >= 0 && usec != UINT64_MAX) {
        uint64_t mono_usec = platform::MonotonicMs() * 1000;
        const int left = usec > mono_usec ? static_cast<int>((usec - mono_usec + 999) / 1000) : 0;
        if (timeout < 0 || left < timeout) timeout = left;
      }
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return true;

    if (fds[0].revents) return true;
    if (fds[1].revents) TakeSignals();
    if (fds[2].revents) TakeSessionChanges();
    if (fds[3].revents) AcceptControls();
    TakeControls(fds);
    LogRefusalSummaries(platform::MonotonicMs());
    if (bus_) {
      (void)fds[bus_index];
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
    }
    return false;
  }

  void TakeSignals() {
    signalfd_siginfo info;
    while (::read(signals_.get(), &info, sizeof info) == sizeof info) {
      if (info.ssi_signo == SIGTERM) service_.HandlerEx(kControlStop, 0);
    }
    // Every started program is reaped; none is watched.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  void TakeSessionChanges() {
    sessions_->Flush();
    SessionSnapshot now = sessions_->Snapshot();
    for (uint32_t event : SessionChanges(snapshot_, now)) {
      service_.HandlerEx(kControlSessionChange, event, &now);
    }
    snapshot_ = std::move(now);
  }

  void AcceptControls() {
    for (int i = 0; i < kMaxAcceptsPerWait; ++i) {
      platform::UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd.valid()) return;
      auto sender = PeerUid(fd.get());
      if (!sender) continue;
      PendingControl p{std::move(fd), *sender, platform::MonotonicMs() + kControlReadMs};
      // A sender's record is usually there already.
      if (TakeControl(p)) continue;
      MakeRoomFor(p.sender);
      pending_.push_back(std::move(p));
    }
  }

  // Senders that connect and say nothing cannot keep others out: the
  // sender's own longest waiting connection makes room, or, when all are
  // full, that of the uid holding the most.
  void MakeRoomFor(uid_t sender) {
    std::map<uid_t, size_t> held;
    for (const auto& p : pending_) ++held[p.sender];
    uid_t evict = sender;
    if (held[sender] < kMaxPendingPerUid) {
      if (pending_.size() < kMaxPendingControls) return;
      evict = std::max_element(held.begin(), held.end(), [](const auto& a, const auto& b) {
                return a.second < b.second;
              })->first;
    }
    pending_.erase(
        std::find_if(pending_.begin(), pending_.end(), [evict](const PendingControl& p) { return p.sender == evict; }));
  }

  void LogRefusalSummaries(uint64_t now, bool everything = false) {
    for (const auto& [uid, count] : refusals_.Close(now, everything)) {
      service_.DebugLog("%llu more refused from uid %u", static_cast<unsigned long long>(count),
                        static_cast<unsigned>(uid));
    }
  }

  void TakeControls(const std::vector<pollfd>& fds) {
    const uint64_t now = platform::MonotonicMs();
    std::vector<PendingControl> waiting;
    for (size_t i = 0; i < pending_.size(); ++i) {
      PendingControl& p = pending_[i];
      const bool ready = 4 + i < fds.size() && fds[4 + i].fd == p.fd.get() && fds[4 + i].revents;
      if ((!ready || !TakeControl(p)) && now < p.deadline) waiting.push_back(std::move(p));
    }
    pending_ = std::move(waiting);
  }

  // Reads, checks and answers one control; false while its record is not there yet.
  bool TakeControl(PendingControl& p) {
    uint8_t record[8];
    const ssize_t n = ::recv(p.fd.get(), record, sizeof record, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    const auto decoded = DecodeControlRecord(record, n < 0 ? 0 : static_cast<size_t>(n));
    if (!decoded) return true;  // not a control record: closed without an answer
    const uint32_t code = *decoded;
    const uint32_t verdict = ControlVerdict(p.sender, code, sessions_->Snapshot());
    if (verdict == kControlAccepted) {
      service_.HandlerEx(code, 0);
    } else if (refusals_.Refused(p.sender, platform::MonotonicMs())) {
      service_.DebugLog("Control %u from uid %u refused", code, static_cast<unsigned>(p.sender));
    }
    const uint8_t reply[4] = {static_cast<uint8_t>(verdict), static_cast<uint8_t>(verdict >> 8), 0, 0};
    ::send(p.fd.get(), reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
    return true;
  }

  CWindowsService& service_;
  platform::UniqueFd signals_;
  platform::UniqueFd stopped_;
  platform::UniqueFd listener_;
  std::string socket_path_;
  std::unique_ptr<SessionProvider> sessions_;
  SessionSnapshot snapshot_;
  std::vector<PendingControl> pending_;
  RefusalLog refusals_{kRefusalWindowMs};
  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
};

}  // namespace

bool CWindowsService::StartService() {
  DebugLog("Calling StartServiceCtrlDispatcher()");
  bool ok = false;
  {
    Dispatcher dispatcher(*this);
    const int error = dispatcher.Open();
    if (error) {
      errno = error;
      DebugLog("[CWindowsService] StartServiceCtrlDispatcher failed %d\n", error);
    } else {
      dispatcher.Run();
      ok = true;
    }
  }
  DebugLog("Returned from StartServiceCtrlDispatcher()");
  return ok;
}

}  // namespace cv::bootwatch
