#pragma once
// Starting the server program as the console user: who that is, with what
// environment, what the user's hive asks for, and whether the server runs.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bootwatch/sessions.h"

namespace cv::bootwatch {

// The server program, in bootwatch's own folder; also the name that counts
// as "the server runs".
inline constexpr const char* kServerProgram = "deskhost";

// The user a server start runs as, with that session's environment.
struct ConsoleUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::vector<gid_t> groups;
  std::string home;
  std::vector<std::string> environment;  // NAME=value
};

// The session's user from the password database, and the environment a
// server start gets: HOME, USER, LOGNAME, SHELL, PATH, XDG_RUNTIME_DIR,
// XDG_SESSION_ID, DBUS_SESSION_BUS_ADDRESS, DISPLAY, XAUTHORITY, LANG,
// LANGUAGE and LC_* from a process of that session owned by the user (one
// with DISPLAY set preferred), USER and LOGNAME from the password database,
// XDG_SESSION_ID and DISPLAY from logind, missing ones from the password
// database or defaults; nothing from the service's own environment.
// nullopt for root (the server never runs as root) or a user unknown to the
// password database.
std::optional<ConsoleUser> ConsoleUserOf(const LoginSession& session, SessionProvider& sessions);

// Whether a process owned by `uid` runs whose executable's file name
// contains `kServerProgram` (case-sensitive); the processes in `ignore` do
// not count.
int IsServerRunning(uid_t uid, const std::vector<pid_t>& ignore = {});
bool ExecutableNameMatches(std::string_view exe_path, std::string_view name);

// `HideWidnow` of the user's hive as a four-byte read: 1 only when it reads 1.
int ReadHideWindow(const ConsoleUser& user);
// "/" and `ExecPath` when that is a bare file name of a regular file in
// `dir`, else "/deskhost".
std::string ReadExecPath(const ConsoleUser& user, const std::string& dir);
// A file name without any directory part: not empty, no '/', not "." or "..".
bool IsBareFileName(std::string_view name);

// The user's hive (<home>/.config/corvantel-vuruze/user.hive), read as root:
// not through a final symbolic link, owned by the user, a regular file within
// the size cap. nullopt when any of that fails or it does not parse.
std::optional<std::string> ReadUserHiveText(const ConsoleUser& user);

// fork, setsid, supplementary groups, gid, uid, then exec `path` with
// `argv` in `cwd`; never execs when dropping privileges fails. The pid, or
// -1 with `*error` the errno of the failed step.
pid_t StartAsUser(const std::string& path, const std::vector<std::string>& argv, const ConsoleUser& user,
                  const std::string& cwd, int* error);

}  // namespace cv::bootwatch
