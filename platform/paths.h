#pragma once
// Places of the system's files for the current user.
//   runtime dir: ${XDG_RUNTIME_DIR}/corvantel-vuruze/ (pipes, sockets, locks),
//                falling back to /tmp/corvantel-vuruze-<uid>/, or, when that
//                is not the user's private directory (any user may make it
//                first), to <state dir>/run/, which is said once on stderr
//   state dir:   ${XDG_STATE_HOME:-~/.local/state}/corvantel-vuruze/ (logs, dumps)
//   config dir:  ${XDG_CONFIG_HOME:-~/.config}/corvantel-vuruze/ (user.hive)
// Each directory is created 0700 when missing; an existing one must be a real
// directory (not a symlink), owned by the user, with no group/other access,
// otherwise the call fails with EPERM. Only the state directory, which holds
// the logs, is put right: an existing real directory of the user that others
// may open is narrowed to 0700 first. The others are never chmod-ed behind the
// user's back.
#include <string>

#include "platform/result.h"

namespace cv::platform {

Result<std::string> RuntimeDir();
// *narrowed_from, when given, gets the old mode of a state directory that was
// narrowed to 0700, else 0.
Result<std::string> StateDir(unsigned* narrowed_from = nullptr);
// Where StateDir looks, checked or made by nothing ("" without a home).
std::string StateDirPath();
Result<std::string> ConfigDir();

// Creates `path` (one level) 0700 or checks an existing one as above.
Status EnsurePrivateDir(const std::string& path);

// Full path of the running executable (/proc/self/exe); empty when unreadable.
std::string ExecutablePath();

// Directory of the running executable (/proc/self/exe), without trailing '/'.
// Companion programs are found here, never on PATH. Empty when unreadable.
std::string ExecutableDir();

}  // namespace cv::platform
