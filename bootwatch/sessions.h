#pragma once
// Login sessions as the launcher service sees them: snapshots of logind's
// sessions and seats, the console session, and the session-change events the
// service reacts to.
#include <sys/types.h>

#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv::bootwatch {

inline constexpr const char* kConsoleSeat = "seat0";

struct LoginSession {
  std::string id;
  uid_t uid = 0;
  std::string seat;           // "" for sessions without a seat (ssh, cron)
  std::string type;           // "x11", "wayland", "tty", ...
  std::string session_class;  // "user", "greeter", "lock-screen", ...
  std::string display;        // X display of an x11 session, else ""
  pid_t leader = 0;           // 0 when not known

  // A user's graphical session on the console seat.
  bool IsConsoleGraphical() const;
};

struct SessionSnapshot {
  std::vector<LoginSession> sessions;  // sorted by id
  // The console session: the active session on seat0 when it is a user's
  // X11 session; "" when there is none (greeter, text console, Wayland).
  std::string console;

  const LoginSession* Find(const std::string& id) const;
  const LoginSession* Console() const { return console.empty() ? nullptr : Find(console); }
  // Whether `uid` has any session on the console seat.
  bool HasSeatSession(uid_t uid) const;
};

// Fills `console` from the id of seat0's active session ("" for none).
void SetConsole(SessionSnapshot& snapshot, const std::string& seat0_active);

// logind's runtime files (seats/<seat>, sessions/<id>): KEY=VALUE lines;
// other lines and '#' comments are passed over, a later key wins.
std::map<std::string, std::string> ParseKeyValues(std::istream& in);
// The session that the records of sessions/<id> describe; nullopt without
// a valid UID.
std::optional<LoginSession> SessionFromRecords(const std::string& id,
                                               const std::map<std::string, std::string>& records);

// Session-change events, numbered as the service's handler knows them.
enum SessionEvent : uint32_t {
  kConsoleConnect = 1,
  kConsoleDisconnect = 2,
  kSessionLogon = 5,
  kSessionLogoff = 6,
};

// What changed between two snapshots, in the order the handler gets them:
// the old console session left the console while it still exists
// (disconnect); graphical user sessions on seat0 that ended (logoff); a
// session that already existed became the console (connect); graphical user
// sessions on seat0 that began (logon).
std::vector<uint32_t> SessionChanges(const SessionSnapshot& before, const SessionSnapshot& after);

// Where the sessions come from. Every call may come from any thread.
class SessionProvider {
 public:
  virtual ~SessionProvider() = default;
  virtual SessionSnapshot Snapshot() = 0;
  // Becomes readable when sessions or seats may have changed; Flush() after.
  virtual int ChangeFd() const = 0;
  virtual void Flush() = 0;
  // Whether process `pid` belongs to `session`.
  virtual bool InSession(pid_t pid, const LoginSession& session) = 0;
};

// logind through sd-login; nullptr (with errno set) when it cannot watch.
std::unique_ptr<SessionProvider> MakeLogindProvider();

// The same records read from a directory laid out as logind's runtime
// directory (seats/<seat>, sessions/<id>: KEY=VALUE lines); for tests.
std::unique_ptr<SessionProvider> MakeDirectoryProvider(const std::string& dir);

// The provider a service run uses: $BOOTWATCH_SESSIONS names a directory for
// MakeDirectoryProvider, else logind.
std::unique_ptr<SessionProvider> MakeSessionProvider();

}  // namespace cv::bootwatch
