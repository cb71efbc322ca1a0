// The control port's accept loop and per-connection framing.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "deskhost/server/control_manager.h"
#include "deskhost/server/server_log.h"
#include "platform/clock.h"
#include "platform/socket_options.h"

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

int SendAll(Socket& s, const void* data, int n) {
  return s.SendAll(data, static_cast<size_t>(n)) ? n : -1;
}

// A password hash is as good as the password to whoever reads the log (and
// an unsalted SHA-1 gives the password to a dictionary): its bytes are never
// written, at any level.
void DumpSHA1SumToHex(const uint8_t hash[20]) {
  (void)hash;
  DH_LOG(LOG_DEBUG, "sha1sum: (20 bytes, not logged)");
}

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

bool ControlManager::TakeConnectionSlot() {
  if (!connection_slots_.try_acquire()) return false;
  std::lock_guard<std::mutex> lock(connections_lock_);
  ++live_connections_;
  return true;
}

void ControlManager::WatchConnection(Socket* s) {
  std::lock_guard<std::mutex> lock(connections_lock_);
  connections_.insert(s);
}

void ControlManager::ReleaseConnection(Socket* s) {
  // The slot goes back first: once the count reaches zero the destructor may
  // run, and this thread must not touch the object after that.
  connection_slots_.release();
  std::lock_guard<std::mutex> lock(connections_lock_);
  connections_.erase(s);
  --live_connections_;
  connections_done_.notify_all();
}

void ControlManager::SessionThreadEnded() {
  std::lock_guard<std::mutex> lock(connections_lock_);
  --live_sessions_;
  connections_done_.notify_all();
}

void MonitorThread(ControlManager* cm) {
  DH_LOG(LOG_INFO, "enter MonitorThread thread....");
  // The stop flag was cleared by ControlManager::Start before this thread
  // was started, so that a Stop racing with the start is never forgotten.
  int error = 0;
  for (;;) {
    auto accepted = cm->listen_.Accept();
    if (!accepted) {
      error = accepted.error();
      break;
    }
    Socket s = std::move(*accepted);
    s.SetNoDelay(true);
    platform::SetSendBufferSize(s, kSocketSendBuffer);
    if (!cm->TakeConnectionSlot()) {
      DH_LOG(LOG_WARNING, "%d thread now! kick client out!", ControlManager::kMaxConnections);
      s.Shutdown();
      s.Close();
      continue;
    }
    try {
      std::thread(PacketHandleThread, cm, std::move(s)).detach();
    } catch (const std::system_error&) {
      DH_LOG(LOG_ERROR, "cannot start a connection thread");
      cm->ReleaseConnection(nullptr);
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

void PacketHandleThread(ControlManager* cm, Socket s) {
  cm->WatchConnection(&s);
  s.SetSendTimeout(ControlManager::kReplyTimeoutMs);
  const uint64_t deadline = platform::MonotonicMs() + ControlManager::kRequestTimeoutMs;

  uint8_t header[ORLOMsgHeader::kSize];
  // 1. The header.
  if (ReceiveAll(s, header, sizeof header, deadline) != static_cast<int>(sizeof header)) {
    DH_LOG(LOG_ERROR, "Read msg hdr error");
  } else {
    const auto hdr = *ORLOMsgHeader::Decode(wire::Bytes(header, sizeof header));
    // 2. The payload: its size comes from the peer, at most 64 KB.
    std::vector<uint8_t> payload;
    bool ok = true;
    try {
      payload.resize(hdr.size);
    } catch (const std::bad_alloc&) {
      DH_LOG(LOG_ERROR, "malloc error");
      ok = false;
    }
    if (ok && hdr.size > 0 && ReceiveAll(s, payload.data(), hdr.size, deadline) != hdr.size) {
      DH_LOG(LOG_ERROR, "Read msg data error");
      ok = false;
    }
    if (ok) {
      // 3. The record: header, then what fits of the payload; the rest zero.
      MessageRecord record{};
      std::memcpy(record.data(), header, sizeof header);
      if (!payload.empty()) {
        std::memcpy(record.data() + sizeof header, payload.data(),
                    std::min<size_t>(payload.size(), record.size() - sizeof header));
      }
      // 4.
      cm->ORLOMsgHandler(record, s);
    }
  }
  // 5. In every case.
  s.Shutdown();
  cm->ReleaseConnection(&s);
  s.Close();
}

void ControlManager::ORLOMsgHandler(const MessageRecord& msg, Socket& s) {
  const auto hdr = *ORLOMsgHeader::Decode(wire::Bytes(msg.data(), msg.size()));
  DH_LOGC(LOG_DEBUG, "Get (%d) type msg", hdr.type);
  switch (hdr.type) {
    case ORLO_MSG_REPLY:
      DH_LOGC(LOG_INFO, "not handle (%d) type msg at present", hdr.type);
      break;
    case ORLO_MSG_PROBE_REQUEST:
      ORLOMsgProbeHandler(msg, s);
      break;
    case ORLO_MSG_AUTH_REQUEST:
      ORLODoAuth(msg, s);
      break;
    default:
      DH_LOGC(LOG_WARNING, "Get a unknow type msg: %d", hdr.type);
      break;
  }
}

}  // namespace cv::deskhost
