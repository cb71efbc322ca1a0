// The control port's accept loop, the requests read before they have a
// place, and each connection's answering thread.
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "deskhost/server/control_manager.h"
#include "deskhost/server/server_log.h"
#include "platform/clock.h"
#include "platform/socket_options.h"
#include "platform/socket_owner.h"

namespace cv::deskhost {

using platform::Socket;

namespace {
constexpr int kSocketSendBuffer = 65536;
// Connections accepted at most in one round, before the waiting ones are
// looked at again.
constexpr int kAcceptBurst = 64;
}  // namespace

int SendAll(Socket& s, const void* data, int n) { return s.SendAll(data, static_cast<size_t>(n)) ? n : -1; }

void DumpORLOMsg(const uint8_t* msg, size_t kept) {
  const unsigned type = msg[0] << 8 | msg[1];
  const unsigned size = msg[2] << 8 | msg[3];
  DH_LOG(LOG_DEBUG, "msg type: %u, size: %u", type, size);
  // An AuthRequest's first 20 payload bytes are the password hash.
  const size_t hidden = type == ORLO_MSG_AUTH_REQUEST ? 20 : 0;
  const size_t payload = std::min<size_t>(size, kept > 4 ? kept - 4 : 0);
  for (size_t line = 0; line < payload; line += 16) {
    char text[16 * 3 + 1] = {};
    const size_t end = std::min(payload, line + 16);
    for (size_t i = line; i < end; ++i) {
      if (i < hidden) {
        std::memcpy(text + 3 * (i - line), "** ", 4);
      } else {
        std::snprintf(text + 3 * (i - line), 4, "%02x ", msg[4 + i]);
      }
    }
    DH_LOG(LOG_DEBUG, "%04zx: %s", line, text);
  }
}

std::string PeerText(uint64_t peer) {
  const int user = PeerOtherUser(peer);
  if (user == kUnknownLocalUser) return "an unknown local user";
  if (user >= 0) return "local user " + std::to_string(user);
  sockaddr_in a{};
  a.sin_addr.s_addr = PeerAddress(peer);
  return DottedAddress(a);
}

uint64_t ControlManager::PeerOf(Socket& s, bool* own, bool* gone) {
  *own = false;
  *gone = false;
  // A connection reset before it is looked at names no peer any more, and
  // whoever made it reads no answer.
  const auto address = s.PeerAddress();
  if (!address) {
    *gone = true;
    return PeerKey(0);
  }
  uint64_t peer = PeerKey(address->sin_addr.s_addr);
  // Every local user shares the loopback addresses with netbridge's
  // handshakes: another user's connections count as that user's, from
  // whichever of them they come, half-closed ones too.
  if (platform::IsLoopbackAddress(address->sin_addr.s_addr)) {
    auto owner = platform::ConnectingPeerOwner(s);
    if (owner && owner->uid == ::getuid()) {
      *own = true;
    } else if (owner) {
      peer = LocalUserPeerKey(static_cast<int>(owner->uid));
    } else {
      *gone = owner.error() == ENOENT;
      peer = LocalUserPeerKey(kUnknownLocalUser);
    }
  }
  return peer;
}

ConnectionSlot ControlManager::TakePlace(Socket& s) {
  bool own = false, gone = false;
  const uint64_t peer = PeerOf(s, &own, &gone);
  ConnectionSlot slot;
  connections_.Take(s, peer, slot);
  return slot;
}

bool ControlManager::LogRefusal(uint64_t peer) {
  // A flood of refusals is summarised like any other.
  if (repeated_.Admit(RepeatedRecords::kRefused, peer, platform::MonotonicMs())) return true;
  WriteRecordSummaries();
  return false;
}

void ControlManager::AdmitConnection(Socket s) {
  s.SetNoDelay(true);
  platform::SetSendBufferSize(s, kSocketSendBuffer);
  PendingRequests::Connection c;
  bool gone = false;
  c.peer = PeerOf(s, &c.own, &gone);
  c.accepted_ms = platform::MonotonicMs();
  // A connection reset, or one from this machine that no process holds any
  // more, cannot read an answer: its password is not compared, and no
  // peer's delays go to it.
  if (gone) {
    if (repeated_.Admit(RepeatedRecords::kGone, RepeatedRecords::kNoPeer, c.accepted_ms)) {
      DH_LOG(LOG_WARNING, "a connection ended by its maker before it was looked at, closed unanswered");
    } else {
      WriteRecordSummaries();
    }
    s.Shutdown();
    return;
  }
  c.socket = std::move(s);
  // A request sent with the connection is often here already: read now, so
  // that it counts as whole when too many wait.
  ReadRequest(c, c.accepted_ms);
  if (GivesUp(c, 0, c.accepted_ms)) {
    c.socket.Shutdown();
    return;
  }
  if (!MakeRoomFor(c)) {
    c.socket.Shutdown();
    return;
  }
  const uint64_t peer = c.peer;
  if (auto dropped = pending_.Add(std::move(c))) {
    if (LogRefusal(dropped->peer)) {
      DH_LOG(LOG_WARNING, "%zu connections wait for a place, one of %s is closed for %s", PendingRequests::kMaxWaiting,
             PeerText(dropped->peer).c_str(), PeerText(peer).c_str());
    }
    dropped->socket.Shutdown();
  }
}

bool ControlManager::MakeRoomFor(const PendingRequests::Connection& c) {
  // One peer without the password holds at most two connections, waiting
  // or answered, so that it cannot take every place.
  if (pending_.Count(c.peer) + connections_.Unauthenticated(c.peer) < ConnectionTable::kMaxUnauthenticatedPerAddress) {
    return true;
  }
  // At the cap, one of the peer's connections whose request has not come
  // goes rather than the newcomer, so that connections that stay silent
  // (a browser's preconnects, an idle client) keep out none of the peer's
  // requests (PendingRequests::MakeWayFor). What has arrived of them is
  // read first.
  for (auto& waiting : pending_.connections()) {
    if (waiting.peer == c.peer && !waiting.whole()) ReadRequest(waiting, c.accepted_ms);
  }
  const auto goes = pending_.MakeWayFor(c);
  const bool newcomer_goes = goes == pending_.connections().end();
  if (LogRefusal(c.peer)) {
    DH_LOG(LOG_WARNING, "%s holds %d connections that have not authenticated, %s", PeerText(c.peer).c_str(),
           ConnectionTable::kMaxUnauthenticatedPerAddress,
           newcomer_goes ? "kick client out!"
           : goes->request.state() != RequestReader::State::kReading
               ? "one that its peer ended or that sent a header of no message the port takes is closed"
               : "its oldest whose request has not come is closed");
  }
  if (newcomer_goes) return false;
  pending_.Remove(goes).socket.Shutdown();
  return true;
}

void ControlManager::ReadRequest(PendingRequests::Connection& c, uint64_t now_ms) {
  if (c.request.ReadAvailable(c.socket) != RequestReader::State::kWhole) return;
  c.ready_ms = now_ms;
  UpdateTurn(c, now_ms);
}

void ControlManager::UpdateTurn(PendingRequests::Connection& c, uint64_t now_ms) {
  if (!c.takes_turn()) return;
  // Too many wrong passwords from this peer: it waits for its turn, holding
  // no place and reserving nothing.
  const GuessLimiter::Wait wait = guesses_.Due(c.peer, now_ms);
  c.ready_ms = std::max(c.ready_ms, wait.due_ms);
  // One record a wait, and a flood of them summarised like any other.
  if (wait.new_wait) {
    if (repeated_.Admit(RepeatedRecords::kDelayed, c.peer, now_ms)) {
      DH_LOGC(LOG_WARNING, "%d wrong passwords from %s, its next answer waits %llu ms", wait.failures,
              PeerText(c.peer).c_str(), static_cast<unsigned long long>(wait.due_ms - now_ms));
    } else {
      WriteRecordSummaries();
    }
  }
}

bool ControlManager::StartAnswering(PendingRequests::List::iterator it, uint64_t now_ms) {
  ConnectionSlot slot;
  if (!connections_.Take(it->socket, it->peer, slot)) return false;
  // Its peer's turn is taken until the verdict (DecideAuth).
  if (it->takes_turn()) guesses_.TakeTurn(it->peer, now_ms);
  if (it->compares()) guesses_.Comparing(now_ms);
  const PendingRequests::Connection c = pending_.Serve(it, now_ms);
  // A thread that cannot start gives the slot back as its arguments go.
  try {
    std::thread(PacketHandleThread, this, std::move(slot), c.request.record()).detach();
  } catch (const std::system_error&) {
    if (c.takes_turn()) guesses_.NotCompared(c.peer);
    if (LogRefusal(c.peer)) DH_LOG(LOG_ERROR, "cannot start a connection thread");
  }
  return true;
}

void ControlManager::ServeReady(uint64_t now_ms) {
  // Once stopping, nothing more is answered, so nothing is compared either.
  if (stop_) return;
  const auto none = pending_.connections().end();
  // A password is compared only in its peer's turn.
  const auto in_turn = [this, now_ms](const PendingRequests::Connection& c) {
    return !c.takes_turn() || guesses_.MayCompare(c.peer, now_ms);
  };
  while (connections_.HasRoom()) {
    // A password is compared only when the bound on all peers lets it.
    const bool may_compare = guesses_.ComparisonDueMs(now_ms) <= now_ms;
    // This user's own go first (Next's rule 2); then, once a second, the
    // comparison goes to a peer that has guessed nothing, so that a viewer
    // among many guessing addresses gets its turn; else whoever is next.
    auto next = pending_.Next(now_ms, [&](const auto& c) { return c.goes_first() && in_turn(c); });
    if (next == none && may_compare && now_ms >= newcomer_first_ms_) {
      next =
          pending_.Next(now_ms, [&](const auto& c) { return c.compares() && !guesses_.Guessed(c.peer) && in_turn(c); });
      if (next != none) newcomer_first_ms_ = now_ms + kNewcomerFirstMs;
    }
    if (next == none) {
      next = pending_.Next(now_ms, [&](const auto& c) { return (may_compare || !c.compares()) && in_turn(c); });
    }
    if (next == none || !StartAnswering(next, now_ms)) return;
  }
}

void ControlManager::ReadPending(PendingRequests::List::iterator it, short revents, uint64_t now_ms) {
  auto& c = *it;
  if (c.request.state() == RequestReader::State::kReading && (revents & (POLLIN | POLLHUP | POLLERR))) {
    ReadRequest(c, now_ms);
  } else if (c.whole()) {
    // Another of its peer's passwords may have been compared meanwhile.
    UpdateTurn(c, now_ms);
  }
  if (GivesUp(c, revents, now_ms)) pending_.Remove(it).socket.Shutdown();
}

bool ControlManager::GivesUp(const PendingRequests::Connection& c, short revents, uint64_t now_ms) {
  using State = RequestReader::State;
  const bool whole = c.whole();
  // A request that never came whole, or one the port does not take; or a
  // peer that went while it waited its turn, which needs no answer and no
  // longer counts as one of its peer's connections.
  const bool failed = c.request.state() == State::kFailed || c.request.state() == State::kRefused ||
                      (!whole && now_ms >= c.accepted_ms + kRequestTimeoutMs) ||
                      (whole && (revents & (POLLHUP | POLLERR))) ||
                      (whole && (revents & POLLRDHUP) && now_ms < c.ready_ms);
  // A ready request that found no place, or no turn to be compared, in time
  // is given up as well.
  const bool expired = whole && now_ms >= std::max(c.ready_ms, c.accepted_ms) + kRequestTimeoutMs;
  if (!failed && !expired) return false;
  if (LogRefusal(c.peer)) {
    if (c.request.state() == State::kRefused) {
      if (c.request.type() == ORLO_MSG_REPLY) {
        DH_LOG(LOG_INFO, "not handle (%d) type msg at present", c.request.type());
      } else {
        DH_LOG(LOG_WARNING, "Get a unknow type msg: %d", c.request.type());
      }
    } else if (!c.request.header_read()) {
      DH_LOG(LOG_ERROR, "Read msg hdr error");
    } else if (!whole) {
      DH_LOG(LOG_ERROR, "Read msg data error");
    } else if (failed) {
      DH_LOG(LOG_WARNING, "%s closed its connection while its answer waited", PeerText(c.peer).c_str());
    } else {
      DH_LOG(LOG_WARNING, "the request of %s was not served in time, closed", PeerText(c.peer).c_str());
    }
  }
  return true;
}

int ControlManager::NextWakeMs(uint64_t now_ms) {
  uint64_t at = now_ms + 1000;
  bool compares_ready = false;
  for (const auto& c : pending_.connections()) {
    if (!c.whole()) {
      at = std::min(at, c.accepted_ms + kRequestTimeoutMs);
    } else if (now_ms < c.ready_ms) {
      at = std::min(at, c.ready_ms);
    } else {
      compares_ready = compares_ready || c.compares();
      at = std::min(at, std::max(c.ready_ms, c.accepted_ms) + kRequestTimeoutMs);
    }
  }
  // A password waits for its turn to be compared. (A place given back wakes
  // the loop.)
  const uint64_t due = guesses_.ComparisonDueMs(now_ms);
  if (compares_ready && due > now_ms) at = std::min(at, due);
  return static_cast<int>(at > now_ms ? at - now_ms : 0);
}

int ControlManager::ServeConnections() {
  // Accepting never waits: poll says when.
  ::fcntl(listen_.fd(), F_SETFL, ::fcntl(listen_.fd(), F_GETFL) | O_NONBLOCK);
  connections_.SetOnRelease([this] { pending_.Wake(); });
  // A slow log must not hold up every waiting connection.
  DeferRecords();
  std::vector<pollfd> fds;
  std::vector<PendingRequests::List::iterator> polled;
  int error = 0;
  while (error == 0) {
    uint64_t now = platform::MonotonicMs();
    fds.assign({{listen_.fd(), POLLIN, 0}, {pending_.wake_fd(), POLLIN, 0}});
    polled.clear();
    for (auto it = pending_.connections().begin(); it != pending_.connections().end(); ++it) {
      // Bytes after a whole request are not read: only its peer's going
      // matters while it waits its turn. (One that only shut its sending
      // side down may still want the answer once its turn has come.)
      short events = 0;
      if (!it->whole()) {
        events = POLLIN;
      } else if (now < it->ready_ms) {
        events = POLLRDHUP;
      }
      fds.push_back({it->socket.fd(), events, 0});
      polled.push_back(it);
    }
    if (::poll(fds.data(), fds.size(), NextWakeMs(now)) < 0 && errno != EINTR) {
      error = errno;
      break;
    }
    now = platform::MonotonicMs();
    if (fds[1].revents) pending_.ClearWake();
    for (size_t i = 0; i < polled.size(); ++i) ReadPending(polled[i], fds[2 + i].revents, now);
    // Accept what is queued; a failure (the listener shut) ends the loop.
    if (fds[0].revents) {
      for (int n = 0; n < kAcceptBurst; ++n) {
        auto accepted = listen_.Accept();
        if (accepted) {
          AdmitConnection(std::move(*accepted));
          continue;
        }
        if (accepted.error() != EAGAIN && accepted.error() != EWOULDBLOCK) error = accepted.error();
        break;
      }
    }
    if (error == 0) ServeReady(platform::MonotonicMs());
  }
  connections_.SetOnRelease(nullptr);
  // What still waits is closed unanswered.
  while (!pending_.connections().empty()) pending_.Remove(pending_.connections().begin()).socket.Shutdown();
  EndDeferring();
  return error;
}

void MonitorThread(ControlManager* cm) {
  DH_LOG(LOG_INFO, "enter MonitorThread thread....");
  // The stop flag was cleared by ControlManager::Start before this thread
  // was started, so that a Stop racing with the start is never forgotten.
  const int error = cm->ServeConnections();
  const int wsa = platform::ToWsaError(error);
  DH_LOG(LOG_ERROR, "accept fail: %d(%x)", wsa, wsa);
  if (cm->stop_) {
    DH_LOG(LOG_INFO, "get exit MonitorThread signal");
  } else {
    DH_LOG(LOG_ERROR, "does not get exit MonitorThread signal, go exit");
  }
  DH_LOG(LOG_INFO, "exit monitor thread");
}

void PacketHandleThread(ControlManager* cm, ConnectionSlot connection, MessageRecord record) {
  connection.socket().SetSendTimeout(ControlManager::kReplyTimeoutMs);
  // The connection's records wait for its outcome (an accepted viewer's are
  // written when it is accepted).
  HoldRecords();
  // 4. Answer the request that was read before the connection had a place.
  cm->ORLOMsgHandler(record, connection);
  cm->SettleRecords(static_cast<RepeatedRecords::Kind>(connection.record_kind()), connection.peer());
  // 5. The slot's end shuts the socket down, closes it and gives the slot back.
}

void ControlManager::SettleRecords(RepeatedRecords::Kind kind, uint64_t peer) {
  if (repeated_.Admit(kind, peer, platform::MonotonicMs())) {
    ReleaseRecords();
  } else {
    DropRecords();
  }
  WriteRecordSummaries();
}

void ControlManager::WriteRecordSummaries(bool all) {
  for (const std::string& line : repeated_.Due(platform::MonotonicMs(), all)) {
    DH_LOG(LOG_WARNING, "%s", line.c_str());
  }
}

void ControlManager::ORLOMsgHandler(const MessageRecord& msg, ConnectionSlot& connection) {
  const auto hdr = *ORLOMsgHeader::Decode(wire::Bytes(msg.data(), msg.size()));
  DH_LOGC(LOG_DEBUG, "Get (%d) type msg", hdr.type);
  // Only a probe or an authentication is ever whole: the accept loop closes
  // any other at its header, with its record (GivesUp).
  switch (hdr.type) {
    case ORLO_MSG_PROBE_REQUEST:
      connection.set_record_kind(RepeatedRecords::kProbe);
      ORLOMsgProbeHandler(msg, connection.socket());
      break;
    case ORLO_MSG_AUTH_REQUEST:
      ORLODoAuth(msg, connection);
      break;
    default:
      break;
  }
}

}  // namespace cv::deskhost
