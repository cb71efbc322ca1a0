#include "tests/support/test_ports.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace cv::test {
namespace {

// Clear of the system's fixed ports (6783-6794, 16784-16785) and below the
// usual ephemeral range (32768 up).
constexpr uint32_t kFirst = 20000;
constexpr uint32_t kEnd = 32000;

uint32_t EphemeralLow() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  uint32_t low = 0;
  // A lower bound at or below 21000 is not trusted; 65536 then leaves kEnd as the limit through
  // std::min, as does the common 32768.
  if (in >> low && low > kFirst + 1000) return low;
  return 65536;  // unknown: the range is still better than port 0
}

// Hands out the next `count` ports from the shared counter file.
uint32_t NextBlock(int count, uint32_t end) {
  const std::string path = "/tmp/cv-test-ports-" + std::to_string(::getuid());
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  // A pid-based start is used when the file can't be opened or holds nothing usable, e.g. pid
  // 12345 gives 20000 + 12345 % 12000 = 20345.
  uint32_t next = kFirst + static_cast<uint32_t>(::getpid()) % (end - kFirst);
  if (fd < 0) return next;  // no shared file: a per-process start is still spread out
  ::flock(fd, LOCK_EX);
  char text[16] = {};
  // The lock spans this read and the write below, so two processes never take the same block.
  if (::pread(fd, text, sizeof text - 1, 0) > 0) {
    const unsigned long stored = std::strtoul(text, nullptr, 10);
    if (stored >= kFirst && stored < end) next = static_cast<uint32_t>(stored);
  }
  // A block that would cross the end wraps to the start, e.g. next 31998 with count 4 gives 32002
  // > 32000, so 20000.
  if (next + count > end) next = kFirst;
  const std::string after = std::to_string(next + count);
  // Stores the first port after this block, so the next caller, in any process, starts there.
  if (::ftruncate(fd, 0) == 0) (void)::pwrite(fd, after.data(), after.size(), 0);
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return next;
}

// The socket inodes bound to `port` in one of /proc/net's tables.
void SocketInodes(const std::string& table, uint16_t port, std::vector<std::string>* inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    // The port is the hex field after the last colon of the local address, e.g. "0100007F:0BB8" is
    // port 3000.
    const size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port) inodes->push_back(inode);
  }
}

// "pid N (name)" of every process with one of `inodes` open.
std::string Owners(const std::vector<std::string>& inodes) {
  std::string out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    // Only numeric entries of /proc are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string fds = "/proc/" + pid + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (!dir) continue;
    bool holds = false;
    while (dirent* fd = ::readdir(dir)) {
      char target[64] = {};
      // readlink does not terminate the text, so the buffer is zeroed and one byte is kept back
      // for the terminator.
      if (::readlink((fds + "/" + fd->d_name).c_str(), target, sizeof target - 1) <= 0) continue;
      for (const std::string& inode : inodes) holds = holds || std::string(target) == "socket:[" + inode + "]";
    }
    ::closedir(dir);
    if (!holds) continue;
    std::string name;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::getline(comm, name);
    out += (out.empty() ? "pid " : ", pid ") + pid + " (" + name + ")";
  }
  ::closedir(proc);
  return out;
}

}  // namespace

std::string PortHolders(bool udp, std::initializer_list<uint16_t> ports) {
  const std::string kind = udp ? "udp" : "tcp";
  std::string report;
  for (uint16_t port : ports) {
    std::vector<std::string> inodes;
    SocketInodes("/proc/net/" + kind, port, &inodes);
    SocketInodes("/proc/net/" + kind + "6", port, &inodes);
    if (inodes.empty()) continue;
    std::string owners = Owners(inodes);
    // A socket can be found in /proc/net while no fd link this user can read points at it.
    if (owners.empty()) owners = "a process this user cannot see";
    report += (udp ? "UDP " : "TCP ") + std::to_string(port) + " is held by " + owners + "\n";
  }
  return report;
}

uint16_t ReservePortBlock(int count) {
  if (count < 1 || count > 16) throw std::invalid_argument("port block of 1-16");
  const uint32_t end = std::min(kEnd, EphemeralLow());
  // Each attempt takes a fresh block from the counter, so a taken block is passed over rather than
  // retried.
  for (int attempt = 0; attempt < 500; ++attempt) {
    const uint32_t base = NextBlock(count, end);
    bool all = true;
    for (int i = 0; i < count && all; ++i) {
      // The listening socket is a temporary closed at once: this only checks the port can be bound
      // now; the loop stops at the first failure.
      all = platform::Socket::Listen("0.0.0.0", static_cast<uint16_t>(base + i)).ok();
    }
    if (all) return static_cast<uint16_t>(base);
  }
  throw std::runtime_error("no free block of test ports");
}

}  // namespace cv::test
