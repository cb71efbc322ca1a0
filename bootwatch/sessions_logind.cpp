// Sessions from logind through sd-login.
#include <sys/epoll.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "bootwatch/sessions.h"

namespace cv::bootwatch {

namespace {

// A string sd-login hands over: copied, then freed.
template <class Getter>
std::string TakeString(Getter get) {
  char* s = nullptr;
  const int r = get(&s);
  // Gives "" when the getter fails or leaves the pointer null. The buffer is freed either way, and
  // free(nullptr) does nothing.
  std::string out = (r >= 0 && s) ? s : "";
  std::free(s);
  return out;
}

class LogindProvider : public SessionProvider {
 public:
  LogindProvider(sd_login_monitor* sessions, sd_login_monitor* seats) : sessions_(sessions), seats_(seats) {
    // One descriptor for both: an epoll set of the two monitors.
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    for (sd_login_monitor* m : {sessions_, seats_}) {
      epoll_event ev{};
      // Each monitor states the poll events it wants.
      ev.events = static_cast<uint32_t>(sd_login_monitor_get_events(m));
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, sd_login_monitor_get_fd(m), &ev);
    }
  }
  ~LogindProvider() override {
    if (epoll_ >= 0) ::close(epoll_);
    sd_login_monitor_unref(sessions_);
    sd_login_monitor_unref(seats_);
  }

  SessionSnapshot Snapshot() override {
    SessionSnapshot snap;
    char** ids = nullptr;
    // sd_get_sessions returns the count, or a negative error; on an error the loop does not run
    // and the snapshot is empty.
    const int n = sd_get_sessions(&ids);
    for (int i = 0; i < n; ++i) {
      LoginSession s;
      s.id = ids[i];
      // A session whose uid cannot be read is left out, but its id string is still freed below.
      // leader stays 0 for every logind session.
      if (sd_session_get_uid(ids[i], &s.uid) >= 0) {
        const char* id = ids[i];
        s.seat = TakeString([id](char** v) { return sd_session_get_seat(id, v); });
        s.type = TakeString([id](char** v) { return sd_session_get_type(id, v); });
        s.session_class = TakeString([id](char** v) { return sd_session_get_class(id, v); });
        s.display = TakeString([id](char** v) { return sd_session_get_display(id, v); });
        snap.sessions.push_back(std::move(s));
      }
      // sd-login allocates each id and the array with malloc; the caller frees both.
      std::free(ids[i]);
    }
    std::free(ids);
    SetConsole(snap, TakeString([](char** v) { return sd_seat_get_active(kConsoleSeat, v, nullptr); }));
    return snap;
  }
  int ChangeFd() const override { return epoll_; }
  void Flush() override {
    sd_login_monitor_flush(sessions_);
    sd_login_monitor_flush(seats_);
  }
  bool InSession(pid_t pid, const LoginSession& session) override {
    // Asks logind which session the pid belongs to, so any process of the session matches, not
    // only its leader.
    return TakeString([pid](char** v) { return sd_pid_get_session(pid, v); }) == session.id;
  }

 private:
  sd_login_monitor* sessions_;
  sd_login_monitor* seats_;
  int epoll_ = -1;
};

}  // namespace

std::unique_ptr<SessionProvider> MakeLogindProvider() {
  sd_login_monitor* sessions = nullptr;
  sd_login_monitor* seats = nullptr;
  int r = sd_login_monitor_new("session", &sessions);
  // The seat monitor is only tried once the session monitor was created.
  if (r >= 0) r = sd_login_monitor_new("seat", &seats);
  if (r < 0) {
    if (sessions) sd_login_monitor_unref(sessions);
    // sd-login returns negative errno values; errno gets the positive code.
    errno = -r;
    return nullptr;
  }
  auto provider = std::make_unique<LogindProvider>(sessions, seats);
  // If epoll_create1 failed, the provider is dropped, and its destructor releases both monitors.
  if (provider->ChangeFd() < 0) return nullptr;
  return provider;
}

}  // namespace cv::bootwatch
