// Authentication of a viewer on the control port.
#include <cstring>
#include <string>

#include "deskhost/server/account_cipher.h"
#include "deskhost/server/control_manager.h"
#include "deskhost/server/server_log.h"
#include "deskhost/server/server_uuid.h"
#include "deskhost/server/sha1.h"
#include "platform/screen_size.h"

namespace cv::deskhost {

using platform::Socket;

namespace {

constexpr uint32_t kFallbackDisplaySize = 1024u << 16 | 768u;

// Up to cap - 1 bytes of text, the rest of the field zero.
template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The session id: SHA-1 of 16 fresh random bytes (a new GUID's worth).
std::array<uint8_t, 20> NewSessionId() {
  const auto guid = NewGuid();
  std::array<uint8_t, 20> id{};
  Sha1Digest(guid.data(), guid.size(), id.data());
  return id;
}

}  // namespace

int ControlManager::ORLOCheckClientFeatRequest(uint32_t optional_word, uint32_t mandatory_word) {
  DH_LOGC(LOG_INFO, "client feat opt:  0x%08X", optional_word);
  DH_LOGC(LOG_INFO, "client feat must: 0x%08X", mandatory_word);
  if (mandatory_word == 0 || mandatory_word == FEATURE_ORLC_MODE) return 0;
  DH_LOGC(LOG_WARNING, "client feat must is not supported");
  return -1;
}

void ControlManager::NotifySession(int32_t state, uint16_t device_type, uint32_t mandatory_word) {
  busy_ = true;
  const SessionState s{state, device_type, static_cast<int32_t>(mandatory_word)};
  if (session_cb_) session_cb_(session_cb_user_, &s);
}

void ControlManager::EndSessionLocked() {
  busy_ = false;
  const SessionState ended{0, 0, 0};
  if (session_cb_) session_cb_(session_cb_user_, &ended);
  session_id_.fill(0);
  std::memset(client_name_, 0, sizeof client_name_);
  std::memset(launch_target_, 0, sizeof launch_target_);
}

void ControlManager::ORLODoAuth(const MessageRecord& msg, Socket& s) {
  // 1.
  DumpORLOMsg(msg.data(), msg.size());
  AuthRequest request = *AuthRequest::Decode(wire::Bytes(msg.data(), msg.size()));
  const uint32_t opt = request.optional_features;
  const uint32_t must = request.mandatory_features;
  AuthReply reply;

  // 2.
  if (ORLOCheckClientFeatRequest(opt, must) != 0) {
    reply.result = AUTH_RESULT_UNSUPPORTED_FEATURE;
    reply.feature_reply = must & ~FEATURE_ORLC_MODE;
  } else {
    // 3.
    reply.feature_reply = opt & kServerOptionalFeatures;
    bool busy_now;
    {
      std::lock_guard<std::mutex> lock(session_lock_);
      busy_now = busy_;
    }
    if (busy_now) {
      reply.result = AUTH_RESULT_BUSY;
    } else {
      // 4.
      std::optional<PasswordHash> stored;
      PasswordHash hash{};
      if (hash_provider_ && hash_provider_(hash_provider_user_, hash.data())) stored = hash;
      if (stored) DumpSHA1SumToHex(stored->data());
      DumpSHA1SumToHex(request.password_hash.data());
      // 5.
      if (!PasswordHashMatches(stored, request.password_hash)) {
        reply.result = AUTH_RESULT_WRONG_PASSWORD;
        DH_LOGC(LOG_WARNING, "sha1sum not match, reject client");
      } else {
        // 6.
        DH_LOGC(LOG_INFO, "sha1sum match, accept client");
        std::lock_guard<std::mutex> lock(session_lock_);
        if (busy_ || stop_) {
          reply.result = AUTH_RESULT_BUSY;
          DH_LOGC(LOG_WARNING, "someone is connected, AV server is busy now");
        } else {
          reply.result = AUTH_RESULT_ACCEPTED;
          CopyField(client_name_, request.client_name);
          CopyField(launch_target_, request.launch_target);
          DH_LOGC(LOG_INFO, "ok, client (%s) can connect to AV server", PrintableText(client_name_).c_str());
          NotifySession(1, request.device_type, must);
          std::lock_guard<std::mutex> counted(connections_lock_);
          ++live_sessions_;
        }
      }
      // 7.
      DH_LOGC(LOG_INFO, "send ack back to client");
    }
  }

  // 8.
  if (request.use_host_resolution) {
    DH_LOGC(LOG_INFO, "Using server resolution");
    uint32_t size_word = kFallbackDisplaySize;
    if (auto screen = platform::PrimaryScreenSize()) {
      size_word = uint32_t{screen->width} << 16 | screen->height;
    }
    reply.display_size = size_word;
    request.width = static_cast<uint16_t>(size_word >> 16);
    request.height = static_cast<uint16_t>(size_word & 0xFFFF);
    DH_LOGC(LOG_INFO, "send server resolution: 0x%08X (%d x %d)", size_word, request.width,
            request.height);
  }
  reply.file_version_ms = file_version_ms_;
  reply.file_version_ls = file_version_ls_;

  // 9.
  if (reply.result == AUTH_RESULT_ACCEPTED) {
    const auto id = NewSessionId();
    reply.session_id = id;
    std::lock_guard<std::mutex> lock(session_lock_);
    session_id_ = id;
  }

  // 10.
  const auto bytes = reply.Encode();
  DumpORLOMsg(bytes.data(), bytes.size());
  if (stop_) {
    // The server stops: no reply. A session accepted in step 6 will never
    // run, so its start is undone here and reported as ended.
    if (reply.result == AUTH_RESULT_ACCEPTED) {
      {
        std::lock_guard<std::mutex> lock(session_lock_);
        EndSessionLocked();
      }
      SessionThreadEnded();
    }
    return;
  }

  // The session's listeners on Port+1 and Port+2 are up before the viewer
  // learns it was accepted: a viewer that connects at once is not refused.
  const bool audio_video = (must & FEATURE_ORLC_MODE) == 0;
  if (reply.result == AUTH_RESULT_ACCEPTED && audio_video) OpenViewerListeners();

  // 11.
  SendAll(s, bytes.data(), static_cast<int>(bytes.size()));
  if (reply.result != AUTH_RESULT_ACCEPTED) return;

  // 12.
  ORLODoRun(request, s);
  CloseViewerListeners();  // when the run did not take them over

  // 13.
  {
    std::lock_guard<std::mutex> lock(session_lock_);
    EndSessionLocked();
  }
  SessionThreadEnded();
}

}  // namespace cv::deskhost
