// The control port's accept loop and per-connection framing.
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
}  // namespace

int ReceiveAll(Socket& s, void* buf, int n, uint64_t deadline_ms) {
  auto* p = static_cast<uint8_t*>(buf);
  int got = 0;
  while (got < n) {
    const uint64_t now = platform::MonotonicMs();
    if (now >= deadline_ms) return -1;
    auto ready = s.WaitReadable(static_cast<int>(deadline_ms - now));
    if (!ready) return -1;
    if (!*ready) return -1;  // the peer kept silent too long
    auto r = s.RecvSome(p + got, static_cast<size_t>(n - got));
    // A closed stream never delivers more: give up at once instead of
    // holding the slot.
    if (!r || *r == 0) return -1;
    got += static_cast<int>(*r);
  }
  return n;
}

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
  if (user == kUnknownLocalUser) return "a local user no longer known";
  if (user >= 0) return "local user " + std::to_string(user);
  sockaddr_in a{};
  a.sin_addr.s_addr = PeerAddress(peer);
  return DottedAddress(a);
}

ConnectionSlot ControlManager::TakeConnectionSlot(Socket& s) {
  const auto address = s.PeerAddress();
  uint64_t peer = PeerKey(address ? address->sin_addr.s_addr : 0);
  // Every local user shares the loopback addresses with netbridge's
  // handshakes: another user's connections count as that user's, from
  // whichever of them they come. This user's own may always have a place
  // that a wrong answer holds while it waits out the bound on all peers; a
  // peer that has guessed nothing now and then, so that a viewer gets in
  // while many addresses guess.
  ConnectionTable::HeldAnswers held = ConnectionTable::HeldAnswers::kKeep;
  int uid = -1;
  if (address && platform::IsLoopbackAddress(address->sin_addr.s_addr)) {
    if (platform::MadeByOwnUser(s, &uid)) {
      held = ConnectionTable::HeldAnswers::kTake;
    } else {
      peer = LocalUserPeerKey(uid >= 0 ? uid : kUnknownLocalUser);
    }
  }
  if (held == ConnectionTable::HeldAnswers::kKeep && !guesses_.Guessed(peer)) {
    held = ConnectionTable::HeldAnswers::kTakeRarely;
  }
  ConnectionSlot slot;
  std::optional<ConnectionTable::Taken> taken;
  const auto refusal = connections_.Take(s, peer, platform::MonotonicMs(), slot, &taken, held);
  // A flood of refusals is summarised like any other.
  if (refusal == ConnectionTable::Refusal::kNone && !taken) return slot;
  if (!repeated_.Admit(RepeatedRecords::kRefused, peer, platform::MonotonicMs())) {
    WriteRecordSummaries();
    return slot;
  }
  switch (refusal) {
    case ConnectionTable::Refusal::kNone:
      if (taken->held_answer) {
        DH_LOG(LOG_WARNING, "%d connections are taken, the waiting answer to %s gives its place to %s", kMaxConnections,
               PeerText(taken->peer).c_str(), PeerText(peer).c_str());
      } else {
        DH_LOG(LOG_WARNING, "%d connections have not authenticated, the oldest of %s gives its place to %s",
               kMaxConnections, PeerText(taken->peer).c_str(), PeerText(peer).c_str());
      }
      break;
    case ConnectionTable::Refusal::kFull:
      DH_LOG(LOG_WARNING, "%d thread now! kick client out!", kMaxConnections);
      break;
    case ConnectionTable::Refusal::kAddressBusy:
      DH_LOG(LOG_WARNING, "%s holds %d connections that have not authenticated, kick client out!",
             PeerText(peer).c_str(), ConnectionTable::kMaxUnauthenticatedPerAddress);
      break;
  }
  return slot;
}

void MonitorThread(ControlManager* cm) {
  DH_LOG(LOG_INFO, "enter MonitorThread thread....");
  // The stop flag was cleared by ControlManager::Start before this thread
  // was started, so that a Stop racing with the start is never forgotten.
  int error = 0;
  for (;;) {
    // Accept the next connection; a failure (the listener shut) ends the loop.
    auto accepted = cm->listen_.Accept();
    if (!accepted) {
      error = accepted.error();
      break;
    }
    Socket s = std::move(*accepted);
    s.SetNoDelay(true);
    platform::SetSendBufferSize(s, kSocketSendBuffer);
    // Take a slot without waiting; a connection without one is closed.
    ConnectionSlot slot = cm->TakeConnectionSlot(s);
    if (!slot.valid()) {
      s.Shutdown();
      s.Close();
      continue;
    }
    // A thread that cannot start gives the slot back as its arguments go.
    try {
      std::thread(PacketHandleThread, cm, std::move(slot)).detach();
    } catch (const std::system_error&) {
      DH_LOG(LOG_ERROR, "cannot start a connection thread");
    }
  }
  const int wsa = platform::ToWsaError(error);
  DH_LOG(LOG_ERROR, "accept fail: %d(%x)", wsa, wsa);
  if (cm->stop_) {
    DH_LOG(LOG_INFO, "get exit MonitorThread signal");
  } else {
    DH_LOG(LOG_ERROR, "does not get exit MonitorThread signal, go exit");
  }
  DH_LOG(LOG_INFO, "exit monitor thread");
}

namespace {

// The request as one record: the header, then what fits of the payload, the
// rest zero. false when it did not arrive whole in time.
bool ReadRequest(Socket& s, MessageRecord& record) {
  const uint64_t deadline = platform::MonotonicMs() + ControlManager::kRequestTimeoutMs;
  uint8_t header[ORLOMsgHeader::kSize];
  if (ReceiveAll(s, header, sizeof header, deadline) != static_cast<int>(sizeof header)) {
    DH_LOG(LOG_ERROR, "Read msg hdr error");
    return false;
  }
  const auto hdr = *ORLOMsgHeader::Decode(wire::Bytes(header, sizeof header));
  // The payload's size comes from the peer, at most 64 KB.
  std::vector<uint8_t> payload;
  try {
    payload.resize(hdr.size);
  } catch (const std::bad_alloc&) {
    DH_LOG(LOG_ERROR, "malloc error");
    return false;
  }
  if (hdr.size > 0 && ReceiveAll(s, payload.data(), hdr.size, deadline) != hdr.size) {
    DH_LOG(LOG_ERROR, "Read msg data error");
    return false;
  }
  record.fill(0);
  std::memcpy(record.data(), header, sizeof header);
  if (!payload.empty()) {
    std::memcpy(record.data() + sizeof header, payload.data(),
                std::min<size_t>(payload.size(), record.size() - sizeof header));
  }
  return true;
}

}  // namespace

void PacketHandleThread(ControlManager* cm, ConnectionSlot connection) {
  connection.socket().SetSendTimeout(ControlManager::kReplyTimeoutMs);
  // The connection's records wait for its outcome (an accepted viewer's are
  // written when it is accepted).
  HoldRecords();
  // 1.-3. Read the header and the payload into the message record.
  MessageRecord record{};
  if (ReadRequest(connection.socket(), record) && connection.SetStage(ConnectionSlot::Stage::kAnswering)) {
    // 4. Answer it.
    cm->ORLOMsgHandler(record, connection);
  }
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
  switch (hdr.type) {
    case ORLO_MSG_REPLY:
      DH_LOGC(LOG_INFO, "not handle (%d) type msg at present", hdr.type);
      break;
    case ORLO_MSG_PROBE_REQUEST:
      connection.set_record_kind(RepeatedRecords::kProbe);
      ORLOMsgProbeHandler(msg, connection.socket());
      break;
    case ORLO_MSG_AUTH_REQUEST:
      ORLODoAuth(msg, connection);
      break;
    default:
      DH_LOGC(LOG_WARNING, "Get a unknow type msg: %d", hdr.type);
      break;
  }
}

}  // namespace cv::deskhost
