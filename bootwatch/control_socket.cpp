/*
 * Holds the service's side of the control socket: judging and decoding control codes, opening the
 * listening socket, reading a peer's uid, and throttling the log of refusals. The dispatcher
 * listens with ListenControlSocket and learns each sender through PeerUid. It decodes the single
 * record with DecodeControlRecord and answers with ControlVerdict. RefusalLog keeps one window per
 * uid in a map: Refused opens a window or counts into it, Close drains expired windows, and
 * NextClose tells the dispatcher when to wake.
 */
#include "bootwatch/control_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cv::bootwatch {

// The range check comes before the uid check, so code 0 is invalid even from root. For example,
// uid 1000 with a seat session gets code 130 accepted and code 5 denied.
uint32_t ControlVerdict(uid_t sender, uint32_t code, const SessionSnapshot& sessions) {
  if (code == 0 || code > 255) return kControlInvalid;
  if (sender == 0) return kControlAccepted;
  if (code >= 128 && sessions.HasSeatSession(sender)) return kControlAccepted;
  return kControlAccessDenied;
}

// Assembles the code little-endian: bytes 01 02 00 00 give 0x0201. The top byte is cast to
// uint32_t before its shift by 24.
std::optional<uint32_t> DecodeControlRecord(const uint8_t* record, size_t length) {
  if (length != 4) return std::nullopt;
  return record[0] | record[1] << 8 | record[2] << 16 | static_cast<uint32_t>(record[3]) << 24;
}

namespace {

// EEXIST from mkdir is accepted. lstat makes a symlink fail the S_ISDIR test, and any group or
// other write bit (022) is refused with EPERM.
platform::Status CheckDirectory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return platform::Status{errno};
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return platform::Status{errno};
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    return platform::Status{EPERM};
  }
  return platform::Status{};
}

}  // namespace

platform::Result<platform::UniqueFd> ListenControlSocket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must be absolute and must fit with its terminator in sun_path.
  if (path.empty() || path[0] != '/' || path.size() >= sizeof addr.sun_path) {
    return platform::Result<platform::UniqueFd>::Error(ENAMETOOLONG);
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // The directory is everything before the last '/', kept at least one character long, so "/sock"
  // checks "/".
  if (auto dir = CheckDirectory(path.substr(0, std::max<size_t>(1, path.rfind('/')))); !dir) {
    return platform::Result<platform::UniqueFd>::Error(dir.error);
  }
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return platform::Result<platform::UniqueFd>::Error(errno);

  struct stat st {};
  // An existing non-socket is refused. An existing socket is unlinked only when a probe connect
  // fails; if the probe succeeds, EADDRINUSE is returned.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return platform::Result<platform::UniqueFd>::Error(EEXIST);
    // Replace it only when no one answers there.
    platform::UniqueFd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      return platform::Result<platform::UniqueFd>::Error(EADDRINUSE);
    }
    ::unlink(path.c_str());
  }
  // Bound with a private mode first, opened to everyone once it is ours.
  const mode_t old_mask = ::umask(0177);
  // Binding under umask 0177 creates the socket file as 0600. errno is saved before umask is
  // restored.
  const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int bind_error = errno;
  ::umask(old_mask);
  if (bound != 0) return platform::Result<platform::UniqueFd>::Error(bind_error);
  // If chmod or listen fails, the bound path is unlinked, so no stale socket file is left behind.
  if (::chmod(path.c_str(), 0666) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return platform::Result<platform::UniqueFd>::Error(error);
  }
  return fd;
}

// SO_PEERCRED yields the credentials the peer had when it connected.
std::optional<uid_t> PeerUid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

// try_emplace inserts only when the uid has no open window, so only the first refusal returns
// true; later ones add to unlogged.
bool RefusalLog::Refused(uid_t sender, uint64_t now_ms) {
  auto [it, first] = windows_.try_emplace(sender, Window{now_ms, 0});
  if (first) return true;
  ++it->second.unlogged;
  return false;
}

// A window closes once now_ms - start_ms >= window_ms_; with a 10000 ms window started at 5000, it
// closes at 15000. Every closed window is erased, but only those with unlogged refusals are
// reported, so the uid's next refusal is logged whole again.
std::vector<std::pair<uid_t, uint64_t>> RefusalLog::Close(uint64_t now_ms, bool everything) {
  std::vector<std::pair<uid_t, uint64_t>> closed;
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (everything || now_ms - it->second.start_ms >= window_ms_) {
      if (it->second.unlogged) closed.emplace_back(it->first, it->second.unlogged);
      it = windows_.erase(it);
    } else {
      ++it;
    }
  }
  return closed;
}

// The earliest start_ms + window_ms_ among the open windows, or nullopt when none are open.
std::optional<uint64_t> RefusalLog::NextClose() const {
  std::optional<uint64_t> next;
  for (const auto& [uid, window] : windows_) {
    if (!next || window.start_ms + window_ms_ < *next) next = window.start_ms + window_ms_;
  }
  return next;
}

}  // namespace cv::bootwatch
