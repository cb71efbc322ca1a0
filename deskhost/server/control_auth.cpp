// Authentication of a viewer on the control port.
#include <cstring>
#include <string>

#include "deskhost/server/account_cipher.h"
#include "deskhost/server/control_manager.h"
#include "deskhost/server/media_manager.h"
#include "deskhost/server/server_log.h"
#include "deskhost/server/server_uuid.h"
#include "deskhost/server/sha1.h"
#include "platform/clock.h"
#include "platform/screen_size.h"

namespace cv::deskhost {

using platform::Socket;

namespace {

constexpr const char* kAuthName = "ControlManager::ORLODoAuth";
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

// The host's display size replaces the wanted one in the request and goes
// into the reply; 1024 x 768 when it cannot be read.
void UseHostResolution(AuthRequest& request, AuthReply& reply) {
  DH_LOGF(kAuthName, LOG_INFO, "Using server resolution");
  uint32_t size_word = kFallbackDisplaySize;
  if (auto screen = platform::PrimaryScreenSize()) size_word = uint32_t{screen->width} << 16 | screen->height;
  reply.display_size = size_word;
  request.width = static_cast<uint16_t>(size_word >> 16);
  request.height = static_cast<uint16_t>(size_word & 0xFFFF);
  DH_LOGF(kAuthName, LOG_INFO, "send server resolution: 0x%08X (%d x %d)", size_word, request.width, request.height);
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
  if (events_) events_->OnSessionState(s);
}

void ControlManager::EndSession() {
  std::lock_guard<std::mutex> lock(session_lock_);
  busy_ = false;
  const SessionState ended{0, 0, 0};
  if (events_) events_->OnSessionState(ended);
  session_id_.fill(0);
  std::memset(client_name_, 0, sizeof client_name_);
  std::memset(launch_target_, 0, sizeof launch_target_);
}

void ControlManager::AcceptLocked(const AuthRequest& request, ConnectionSlot& connection, AuthReply& reply) {
  // 6. Accept: the session's fields and id, the user interface told, the
  // connection counted as a session. (Busy and the stop flag were looked at
  // under this same taking of the lock.)
  reply.result = AUTH_RESULT_ACCEPTED;
  CopyField(client_name_, request.client_name);
  CopyField(launch_target_, request.launch_target);
  DH_LOGF(kAuthName, LOG_INFO, "ok, client (%s) can connect to AV server", PrintableText(client_name_).c_str());
  session_id_ = NewSessionId();
  reply.session_id = session_id_;
  NotifySession(1, request.device_type, request.mandatory_features);
  connection.BeginSession();
}

bool ControlManager::DecideAuth(AuthRequest& request, ConnectionSlot& connection, AuthReply& reply) {
  const uint32_t opt = request.optional_features;
  const uint32_t must = request.mandatory_features;
  // 2. A mandatory feature the server lacks is refused before anything else.
  if (ORLOCheckClientFeatRequest(opt, must) != 0) {
    reply.result = AUTH_RESULT_UNSUPPORTED_FEATURE;
    reply.feature_reply = must & ~FEATURE_ORLC_MODE;
    guesses_.NotCompared(connection.peer());
    return false;
  }
  reply.feature_reply = opt & kServerOptionalFeatures;
  std::lock_guard<std::mutex> lock(session_lock_);
  // 3. A running session makes the server busy; the password is not compared.
  // Nor is it once the server stops: no answer would go out (step 10).
  if (busy_ || stop_) {
    reply.result = AUTH_RESULT_BUSY;
    guesses_.NotCompared(connection.peer());
    return false;
  }
  // 4.-5. Compare the viewer's hash with the stored one (none stored: no match).
  std::optional<PasswordHash> stored;
  PasswordHash hash{};
  if (events_ && events_->GetPasswordHash(hash.data())) stored = hash;
  const bool matched = PasswordHashMatches(stored, request.password_hash);
  if (!matched) {
    reply.result = AUTH_RESULT_WRONG_PASSWORD;
    DH_LOGF(kAuthName, LOG_WARNING, "sha1sum not match, reject client");
    guesses_.Failed(connection.peer(), platform::MonotonicMs());
  } else {
    DH_LOGF(kAuthName, LOG_INFO, "sha1sum match, accept client");
    guesses_.Succeeded(connection.peer());
    // A viewer connects to its session ports (Port+1 and Port+2, or Port+3
    // for input only) as soon as it is told it was accepted: they must be
    // this server's own by then, or its input would go to whoever listens
    // there.
    const bool input_only = (must & FEATURE_ORLC_MODE) != 0;
    if (const int error = OpenSessionListeners(input_only)) {
      reply.result = AUTH_RESULT_BUSY;
      if (input_only) {
        DH_LOGF(kAuthName, LOG_ERROR, "session port %d cannot be listened on: %s, the viewer is told busy", port_ + 3,
                std::strerror(error));
      } else {
        DH_LOGF(kAuthName, LOG_ERROR, "session ports %d and %d cannot be listened on: %s, the viewer is told busy",
                port_ + 1, port_ + 2, std::strerror(error));
      }
    } else {
      AcceptLocked(request, connection, reply);
    }
  }
  // 7. Every verdict that looked at the password is logged as sent.
  DH_LOGF(kAuthName, LOG_INFO, "send ack back to client");
  return matched;
}

void ControlManager::ORLODoAuth(const MessageRecord& msg, ConnectionSlot& connection) {
  // 1. Dump the request and decode it.
  DumpORLOMsg(msg.data(), msg.size());
  AuthRequest request = *AuthRequest::Decode(wire::Bytes(msg.data(), msg.size()));

  // 2.-7. Decide.
  AuthReply reply;
  const bool matched = DecideAuth(request, connection, reply);
  bool accepted = reply.result == AUTH_RESULT_ACCEPTED;
  // The records of a right password are all written, from here on at once
  // (an accepted viewer's, or why its session could not start); a wrong
  // password's are counted with the other failed attempts.
  if (matched) ReleaseRecords();
  if (reply.result == AUTH_RESULT_WRONG_PASSWORD) connection.set_record_kind(RepeatedRecords::kWrongPassword);
  // 8. The reply's host size (which the session then uses) and version.
  if (request.use_host_resolution) UseHostResolution(request, reply);
  reply.file_version_ms = file_version_ms_;
  reply.file_version_ls = file_version_ls_;

  // An input-only viewer's keys go straight to whoever takes its connection
  // on Port+3: it is told it was accepted only once ctrlagent has said it
  // holds the listener. When it cannot start, ends first or says nothing in
  // time, the session ends before it began.
  bool run_started = false;
  if (accepted && !stop_ && (request.mandatory_features & FEATURE_ORLC_MODE) != 0) {
    run_started = StartInputOnlyRun(request, connection.socket());
    if (!run_started) {
      DH_LOGF(kAuthName, LOG_ERROR, "%s could not be started, the viewer is told busy", kCtrlagentProgram);
      reply.result = AUTH_RESULT_BUSY;
      reply.session_id.fill(0);
      accepted = false;
      CloseSessionListeners();
      EndSession();
    }
  }

  // 10. A stopping server sends nothing, and a session accepted while it
  // stopped will never run: its start is undone and reported as ended.
  const auto bytes = reply.Encode();
  DumpORLOMsg(bytes.data(), bytes.size());
  if (stop_) {
    if (accepted) {
      if (run_started) media_->Stop();
      CloseSessionListeners();
      EndSession();
    }
    return;
  }

  // 11. Send the verdict; the session's listeners are up (DecideAuth), and
  // an input-only session's ctrlagent holds Port+3, before the viewer learns
  // it was accepted.
  SendAll(connection.socket(), bytes.data(), static_cast<int>(bytes.size()));
  if (!accepted) return;

  // 12. Run the session on this thread.
  ORLODoRun(request, connection.socket());
  CloseSessionListeners();  // when the run did not take them over

  // 13. Report its end.
  EndSession();
}

}  // namespace cv::deskhost
