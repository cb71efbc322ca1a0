// libFuzzer target: one control-port connection's bytes, framing and message
// handling included, through the accept loop's reader and the real
// connection thread body. The input is
// what the peer sends before it closes its side; the reply must be one of
// the replies the protocol has, or nothing.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/wire_control_port.h"
#include "deskhost/server/control_manager.h"
#include "deskhost/server/media_manager.h"
#include "deskhost/server/sha1.h"
#include "platform/socket.h"
#include "platform/unique_fd.h"
#include "tests/support/fuzz_check.h"

namespace {

using cv::deskhost::ControlManager;

// The server with its session replaced by nothing: an accepted viewer's
// session ends at once.
class Harness : public ControlManager {
 public:
  using ControlManager::ForgetGuesses;
  using ControlManager::TakePlace;
  Harness() : ControlManager(&media_) {
    SetEvents(&events_);
    // An accepted viewer's listeners (Port+1, Port+2) go on a port that was
    // free just now rather than on the default's neighbours.
    if (auto probe = cv::platform::Socket::Listen("127.0.0.1", 0)) SetPort(probe->LocalPort() - 1);
  }
  ~Harness() override { WaitForConnections(); }

 protected:
  int ORLODoRun(cv::AuthRequest&, cv::platform::Socket&) override { return 0; }
  bool StartInputOnlyRun(cv::AuthRequest&, cv::platform::Socket&) override { return true; }

 private:
  // "secret" is the password.
  struct Events : cv::deskhost::ControlEvents {
    bool GetPasswordHash(uint8_t hash[20]) override {
      cv::deskhost::Sha1Digest(reinterpret_cast<const uint8_t*>("secret"), 6, hash);
      return true;
    }
  };
  Events events_;
  cv::deskhost::MediaManager media_;
};

using cv::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* server = new Harness();
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  cv::platform::UniqueFd peer(sv[0]);
  // The whole input fits the socket's buffer (inputs are capped below it).
  int buffer = 1 << 20;
  ::setsockopt(peer.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(peer.get(), data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(peer.get(), SHUT_WR);

  cv::platform::Socket connection{cv::platform::UniqueFd(sv[1])};
  // The whole input has arrived: one read takes what there is of the request.
  cv::deskhost::RequestReader request;
  if (request.ReadAvailable(connection) == cv::deskhost::RequestReader::State::kWhole) {
    auto slot = server->TakePlace(connection);
    Check(slot.valid());
    server->ForgetGuesses(slot.address());
    cv::deskhost::PacketHandleThread(server, std::move(slot), request.record());
  }

  std::vector<uint8_t> reply;
  uint8_t buf[512];
  for (;;) {
    const ssize_t n = ::recv(peer.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    reply.insert(reply.end(), buf, buf + n);
  }

  // Only the replies the protocol has, each with its own header.
  const size_t r = reply.size();
  Check(r == 0 || r == cv::AuthReply::kSize || r == cv::ProbeReply::kSize || r == cv::ProbeReply::kExtendedSize);
  if (r > 0) {
    Check(reply[0] == 0 && reply[1] == 0);
    Check(size >= cv::ORLOMsgHeader::kSize);
    const uint16_t type = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const uint16_t length = static_cast<uint16_t>(data[2] << 8 | data[3]);
    // A reply only to a whole request of a known type.
    Check(size >= cv::ORLOMsgHeader::kSize + length);
    Check(type == cv::ORLO_MSG_PROBE_REQUEST || type == cv::ORLO_MSG_AUTH_REQUEST);
    if (type == cv::ORLO_MSG_AUTH_REQUEST) {
      Check(r == cv::AuthReply::kSize && reply[3] == 40 && reply[4] <= 3);
    } else {
      Check(r != cv::AuthReply::kSize && reply[3] == 72);
    }
  }
  // Nothing is left behind: the session is over, the slot given back.
  Check(!server->busy());
  return 0;
}
