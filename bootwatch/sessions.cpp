/*
 * Turns logind-style runtime records into session snapshots and compares two snapshots to get the
 * session-change events the service handles. ParseKeyValues and SessionFromRecords make one
 * LoginSession from a sessions/<id> file. SetConsole sorts a snapshot and picks its console
 * session, and SessionChanges diffs a before and an after snapshot. DirectoryProvider reads the
 * same layout from a directory and watches sessions/ and seats/ with one inotify descriptor, which
 * ChangeFd exposes and Flush drains. MakeSessionProvider picks it or the logind provider from the
 * environment.
 */
#include "bootwatch/sessions.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>

#include "common/program_util.h"
#include "platform/unique_fd.h"

namespace cv::bootwatch {

// x11, wayland and mir all count here, though SetConsole only lets x11 be the console, so a
// Wayland session still yields logon and logoff events.
bool LoginSession::IsConsoleGraphical() const {
  return seat == kConsoleSeat && session_class == "user" && (type == "x11" || type == "wayland" || type == "mir");
}

// A linear scan; with duplicate ids the earliest session in the vector wins.
const LoginSession* SessionSnapshot::Find(const std::string& id) const {
  for (const auto& s : sessions) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

// Any seat0 session of the uid counts, whatever its class or type, for example a text-console
// login.
bool SessionSnapshot::HasSeatSession(uid_t uid) const {
  for (const auto& s : sessions) {
    if (s.uid == uid && s.seat == kConsoleSeat) return true;
  }
  return false;
}

void SetConsole(SessionSnapshot& snapshot, const std::string& seat0_active) {
  // Sorting here keeps the snapshot sorted by id whatever order the records were listed in;
  // readdir gives no order.
  std::sort(snapshot.sessions.begin(), snapshot.sessions.end(),
            [](const LoginSession& a, const LoginSession& b) { return a.id < b.id; });
  // If seat0_active is "" or names no session, console stays "".
  snapshot.console.clear();
  const LoginSession* s = snapshot.Find(seat0_active);
  // Only X11 is served; a Wayland session has no console session here.
  if (s && s->seat == kConsoleSeat && s->session_class == "user" && s->type == "x11") {
    snapshot.console = s->id;
  }
}

std::vector<uint32_t> SessionChanges(const SessionSnapshot& before, const SessionSnapshot& after) {
  std::vector<uint32_t> events;
  // A disconnect is reported only while the old console session still exists; if it ended, the
  // logoff loop reports it instead. Example: the console moves from c1 to c2 and both exist before
  // and after, which gives disconnect and then connect.
  if (!before.console.empty() && before.console != after.console && after.Find(before.console)) {
    events.push_back(kConsoleDisconnect);
  }
  for (const auto& s : before.sessions) {
    if (s.IsConsoleGraphical() && !after.Find(s.id)) events.push_back(kSessionLogoff);
  }
  // A connect is reported only for a session that already existed; a new session that is the
  // console at once shows as a logon.
  if (!after.console.empty() && after.console != before.console && before.Find(after.console)) {
    events.push_back(kConsoleConnect);
  }
  for (const auto& s : after.sessions) {
    if (s.IsConsoleGraphical() && !before.Find(s.id)) events.push_back(kSessionLogon);
  }
  return events;
}

std::map<std::string, std::string> ParseKeyValues(std::istream& in) {
  std::map<std::string, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    // The '=' test comes first, so an empty line never reaches line[0]. Keys are not trimmed, and
    // a later duplicate overwrites an earlier one.
    if (eq == std::string::npos || line[0] == '#') continue;
    out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

std::optional<LoginSession> SessionFromRecords(const std::string& id,
                                               const std::map<std::string, std::string>& records) {
  const auto get = [&](const char* key) {
    auto it = records.find(key);
    return it == records.end() ? std::string() : it->second;
  };
  long uid = 0, leader = 0;
  // Without a UID that ParseInt accepts in 0..0x7fffffff the whole session is dropped. LEADER is
  // optional, and a missing or rejected value becomes 0, which means not known.
  if (!ParseInt(get("UID").c_str(), 0, 0x7fffffff, &uid)) return std::nullopt;
  if (!ParseInt(get("LEADER").c_str(), 1, 0x7fffffff, &leader)) leader = 0;
  return LoginSession{
      id, static_cast<uid_t>(uid), get("SEAT"), get("TYPE"), get("CLASS"), get("DISPLAY"), static_cast<pid_t>(leader)};
}

namespace {

std::map<std::string, std::string> ReadKeyValues(const std::string& path) {
  std::ifstream in(path);
  return ParseKeyValues(in);
}

std::vector<std::string> ListRecords(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  // An unreadable directory gives no names, so the snapshot has no sessions.
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    // Dot files are half-written records; ".ref" files are logind's FIFOs.
    if (name.empty() || name[0] == '.' || name.ends_with(".ref")) continue;
    names.push_back(name);
  }
  ::closedir(d);
  return names;
}

class DirectoryProvider : public SessionProvider {
 public:
  DirectoryProvider(std::string dir, platform::UniqueFd inotify) : dir_(std::move(dir)), inotify_(std::move(inotify)) {}

  SessionSnapshot Snapshot() override {
    SessionSnapshot snap;
    for (const auto& id : ListRecords(dir_ + "/sessions")) {
      if (auto session = SessionFromRecords(id, ReadKeyValues(dir_ + "/sessions/" + id))) {
        snap.sessions.push_back(std::move(*session));
      }
    }
    // A missing seats/seat0 file gives an empty ACTIVE and so no console.
    SetConsole(snap, ReadKeyValues(dir_ + "/seats/" + kConsoleSeat)["ACTIVE"]);
    return snap;
  }
  int ChangeFd() const override { return inotify_.get(); }
  void Flush() override {
    char buf[4096];
    // The descriptor is non-blocking, so once the queue is drained read fails instead of waiting,
    // and the loop ends.
    while (::read(inotify_.get(), buf, sizeof buf) > 0) {
    }
  }
  bool InSession(pid_t pid, const LoginSession& session) override {
    // Only the leader pid itself matches, not its descendants, and a leader of 0 matches nothing.
    return session.leader != 0 && pid == session.leader;
  }

 private:
  std::string dir_;
  platform::UniqueFd inotify_;
};

}  // namespace

std::unique_ptr<SessionProvider> MakeDirectoryProvider(const std::string& dir) {
  platform::UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd.valid()) return nullptr;
  // IN_CLOSE_WRITE and IN_MOVED_TO catch records that are finished or renamed into place; the
  // other bits catch records that appear or are removed.
  const uint32_t mask = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;
  for (const char* sub : {"/sessions", "/seats"}) {
    // If either directory cannot be watched, no provider is returned.
    if (::inotify_add_watch(fd.get(), (dir + sub).c_str(), mask) < 0) return nullptr;
  }
  return std::make_unique<DirectoryProvider>(dir, std::move(fd));
}

std::unique_ptr<SessionProvider> MakeSessionProvider() {
  const char* dir = std::getenv("BOOTWATCH_SESSIONS");
  // Only an absolute path selects the directory provider; a relative or empty value falls back to
  // logind.
  if (dir && dir[0] == '/') return MakeDirectoryProvider(dir);
  return MakeLogindProvider();
}

}  // namespace cv::bootwatch
