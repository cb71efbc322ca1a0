#pragma once
// The control port: the accept loop, one thread per connection, probe and
// authentication, and the server's start and stop. One instance, owned by
// CMonitor. The session that an accepted viewer runs on its connection's
// thread is ORLODoRun (session_run.cpp).
#include <array>
#include <atomic>
#include <memory>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/wire_control_port.h"
#include "deskhost/server/connection_table.h"
#include "deskhost/server/guess_limiter.h"
#include "deskhost/server/pending_requests.h"
#include "deskhost/server/repeated_records.h"
#include "deskhost/server/session_sockets.h"
#include "deskhost/server/netbridge_manager.h"
#include "platform/net_adapter.h"
#include "platform/socket.h"

namespace cv::deskhost {

class MediaManager;

// What the core tells the user interface when a viewer came (state 1) or
// went (state 0; device type and mandatory word 0 then).
struct SessionState {
  int32_t state = 0;
  uint16_t device_type = 0;
  int32_t mandatory_features = 0;
};

// What the control port tells its owner (the window, or the driver) and asks
// of it. Set before Start; the defaults report nothing and know no password.
// Neither may call ControlManager::Stop, nor CMonitor's Stop or Shutdown:
// those wait for the very threads that call them.
class ControlEvents {
 public:
  virtual ~ControlEvents() = default;
  // Runs on the session's connection thread with the session lock held, or
  // on the caller's thread of ControlManager::Stop; must not call back into
  // the ControlManager operations that take the lock.
  virtual void OnSessionState(const SessionState& /*state*/) {}
  // Fills the stored 20-byte password hash; false when no password is stored.
  virtual bool GetPasswordHash(uint8_t /*hash*/[20]) { return false; }
};

class ControlManager {
 public:
  static constexpr const char* kLogClass = "ControlManager";
  static constexpr int kMaxConnections = ConnectionTable::kMaxConnections;
  static constexpr int kDefaultPort = 6783;
  static constexpr uint16_t kLocalBasePort = 16784;
  // A connection must deliver its whole request within this time, and a
  // request that may be answered finds a place within this time; else it is
  // closed unanswered.
  static constexpr int kRequestTimeoutMs = 5000;
  // The probe and auth replies are small; a peer that does not take them
  // within this time is given up.
  static constexpr int kReplyTimeoutMs = 5000;
  // How often a peer that has guessed nothing may go first to have its
  // password compared.
  static constexpr uint64_t kNewcomerFirstMs = 1000;
  static constexpr const char* kDefaultHostName = "SVR Server (auto)";
  // An accepted viewer must open its session connections, and the
  // companions theirs, within this time; else the session ends.
  static constexpr int kSessionAcceptTimeoutMs = 15000;
  // How often blocked session waits look at the stop flags.
  static constexpr int kSessionWakeMs = 200;
  // How long Start waits for a session of the last start to end.
  static constexpr int kSessionEndWaitMs = 10000;

  explicit ControlManager(MediaManager* media);
  virtual ~ControlManager();
  ControlManager(const ControlManager&) = delete;
  ControlManager& operator=(const ControlManager&) = delete;

  // Lifecycle (server_lifecycle.cpp).
  int Init();
  int Start(int first);
  int Stop();
  void Cleanup();
  int SocketInit();
  // The trial start of the companions on the very first server start.
  int ORLOServerFirstTimeLaunch();
  // Wakes every connection thread and waits until all have ended. Called by
  // the destructor; a subclass that overrides ORLODoRun calls it first in its own.
  void WaitForConnections();

  // Set by the user interface before Start.
  void SetPort(int port) { port_ = port; }
  int port() const { return port_; }
  // Not owned; must outlive the server's run. Null: nothing is reported.
  void SetEvents(ControlEvents* events) { events_ = events; }

  // Read by the user interface from OnSessionState (state 1), where the
  // session lock is already held.
  const char* client_name() const { return client_name_; }
  const char* launch_target() const { return launch_target_; }
  // The viewer's name read under the session lock (never from inside
  // OnSessionState): up to its first NUL, never beyond the field.
  std::string ClientNameCopy() const {
    std::lock_guard<std::mutex> hold(session_lock_);
    return std::string(client_name_, strnlen(client_name_, sizeof client_name_));
  }

  // netbridge's account, link and lock.
  NetbridgeManager& netbridge() { return *netbridge_; }
  // The user interface changed the account: STOP to a running link, then a
  // new one with this account and port.
  void RestartNetbridge(const std::string& email, const std::string& password, int port);

  bool running() const { return running_; }
  bool busy() const { return busy_; }
  bool stopping() const { return stop_; }
  const std::array<uint8_t, 16>& server_uuid() const { return server_uuid_; }
  const std::string& host_name() const { return host_name_; }
  uint16_t listening_port() const { return listen_.LocalPort(); }

  // The connection side (control_port.cpp, control_auth.cpp).
  void ORLOMsgHandler(const MessageRecord& msg, ConnectionSlot& connection);
  void ORLOMsgProbeHandler(const MessageRecord& msg, platform::Socket& s);
  void ORLODoAuth(const MessageRecord& msg, ConnectionSlot& connection);
  int ORLOCheckClientFeatRequest(uint32_t optional_word, uint32_t mandatory_word);
  // Called with the session lock held.
  void NotifySession(int32_t state, uint16_t device_type, uint32_t mandatory_word);
  // The held records of a connection of `kind` from `peer` are written or
  // counted (RepeatedRecords); then the summaries that are due.
  void SettleRecords(RepeatedRecords::Kind kind, uint64_t peer);
  // Writes the summaries that are due (all of them when `all`).
  void WriteRecordSummaries(bool all = false);

 protected:
  // Runs an accepted viewer's session on its connection thread; returns when
  // it is over. Virtual so that a test harness can run without companions.
  virtual int ORLODoRun(AuthRequest& request, platform::Socket& s);
  // Starts an input-only session's run before its viewer is answered:
  // ctrlagent with the Port+3 listener. Whether ctrlagent runs and has said
  // it holds the listener.
  virtual bool StartInputOnlyRun(AuthRequest& request, platform::Socket& s);
  // Forgets an address's wrong passwords as a right one does, ending one
  // turn of its when it holds any (a harness feeding many inputs from one
  // address must not be made to wait).
  void ForgetGuesses(uint32_t address) { guesses_.Succeeded(PeerKey(address)); }
  // A place for a connection whose request a harness read itself; empty
  // when none is free.
  ConnectionSlot TakePlace(platform::Socket& s);

 private:
  friend void MonitorThread(ControlManager* cm);

  void ReadFileVersion();
  int GetServerUuidFromReg();
  int GetCurrentUserIdFromReg();
  int SaveServerUuidToReg();

  // The authentication's decision: features, busy, password and acceptance
  // under one taking of the session lock. Fills the reply's result and
  // feature word (and the session id when accepted). A stopping server
  // compares nothing. A right password opens the session's listeners
  // (OpenSessionListeners) before it is accepted, and is answered busy when
  // they cannot be listened on. Whether the password was right.
  bool DecideAuth(AuthRequest& request, ConnectionSlot& connection, AuthReply& reply);
  // The decision's last step, for a matching password, with the lock held.
  void AcceptLocked(const AuthRequest& request, ConnectionSlot& connection, AuthReply& reply);
  // Ends a session whose end was not reported yet: busy cleared, state 0
  // reported, the session's fields cleared.
  void EndSession();

  // The accept loop (MonitorThread's body, control_port.cpp): accepts
  // connections, reads their requests and hands each whole one a place and
  // a thread (PendingRequests' rules). Returns the error that ended it (the
  // listener shut).
  int ServeConnections();
  // Who `s`'s peer is (PeerKey); *own: this user's own loopback connection;
  // *gone: a connection already reset (its peer cannot be read), or a
  // loopback one that no process holds any more.
  static uint64_t PeerOf(platform::Socket& s, bool* own, bool* gone);
  void AdmitConnection(platform::Socket s);
  // Keeps `c`'s peer within its connections that have not authenticated:
  // at the cap, a waiting connection of its whose request has not come is
  // closed (PendingRequests::MakeWayFor); false when there is none, and `c`
  // is to be closed.
  bool MakeRoomFor(const PendingRequests::Connection& c);
  // Reads what arrived of `it`'s request and closes it when it is given up.
  void ReadPending(PendingRequests::List::iterator it, short revents, uint64_t now_ms);
  // Reads what arrived of `c`'s request; once whole, it is ready at once or
  // when its peer's turn comes (UpdateTurn).
  void ReadRequest(PendingRequests::Connection& c, uint64_t now_ms);
  // When a whole password may be compared: its peer's turn, which another
  // of the peer's passwords may have moved on since.
  void UpdateTurn(PendingRequests::Connection& c, uint64_t now_ms);
  // Whether `c` is closed unanswered now (a request that failed or that the
  // port does not take, a peer that went, a time-out), and logs why.
  bool GivesUp(const PendingRequests::Connection& c, short revents, uint64_t now_ms);
  // Hands ready requests places while there are any for them, and passwords
  // only as the bound on comparisons of all peers lets them (GuessLimiter).
  void ServeReady(uint64_t now_ms);
  // A place for `it` and a thread that answers it; false when none is free.
  bool StartAnswering(PendingRequests::List::iterator it, uint64_t now_ms);
  // How long the accept loop may sleep.
  int NextWakeMs(uint64_t now_ms);
  // Whether a refusal's record is written (floods of them are summarised).
  bool LogRefusal(uint64_t peer);

  // The session (session_run.cpp).
  // Listens for a viewer's session connections before it is accepted: on
  // Port+1 and Port+2 for an audio-video viewer (ControlSocketInit takes
  // them over), on Port+3 for an input-only one (handed to its ctrlagent).
  // Its connections must find this server there (another local user may
  // listen first), and at once. 0, or the error of the listen that failed.
  int OpenSessionListeners(bool input_only);
  void CloseSessionListeners();
  int ControlSocketInit(const std::string& viewer_address);
  int LocalSocketInit(platform::Socket video_listener, platform::Socket audio_listener);
  platform::Result<platform::Socket> CreateSocket(int port, bool loopback);
  // A loopback listener on `port`, or on a free port when that is taken.
  platform::Socket CreateLocalListener(int port);
  // The deadline and wake-up of a session's accepts.
  SessionSockets::AcceptRule SessionAcceptRule(const char* control_label) const;
  void TranferData();

  // Fields in the order of the record the rest of the system knows.
  //
  // Lock order: session_lock_ may be held while ConnectionTable's or
  // GuessLimiter's lock is taken, never the other way.
  // SessionSockets' lock and MediaManager's lock are never held while
  // another is taken.
  bool initialised_ = false;
  mutable std::mutex session_lock_;  // busy, session id, client name, launch target
  ConnectionTable connections_;      // the connection semaphore, and each connection
  PendingRequests pending_;          // connections without a place (the accept loop's own)
  GuessLimiter guesses_;             // wrong passwords per address, comparisons of all
  RepeatedRecords repeated_;         // floods of one kind of record, summarised
  std::atomic<int> port_{kDefaultPort};
  platform::Socket listen_;
  std::atomic<bool> running_{false};
  std::atomic<bool> busy_{false};
  std::array<uint8_t, 20> session_id_{};
  std::atomic<bool> stop_{false};
  char client_name_[AuthRequest::kNameLength] = {};
  char launch_target_[AuthRequest::kTargetLength] = {};
  uint32_t file_version_ms_ = 0;
  uint32_t file_version_ls_ = 0;
  std::string host_name_;
  std::array<uint8_t, 16> server_uuid_{};
  std::atomic<bool> input_only_{false};
  uint16_t local_base_port_ = kLocalBasePort;
  std::string local_address_ = "127.0.0.1";
  // The viewer's listeners on Port+1 and Port+2 (or Port+3), from the
  // accepted AuthRequest until ControlSocketInit (or ctrlagent's start);
  // only the session's thread uses them.
  platform::Socket viewer_video_listener_, viewer_audio_listener_, viewer_input_listener_;
  SessionSockets session_sockets_;
  MediaManager* media_ = nullptr;  // not owned
  std::unique_ptr<NetbridgeManager> netbridge_ = std::make_unique<NetbridgeManager>();
  ControlEvents* events_ = nullptr;  // not owned

  std::thread monitor_thread_;
  // When a peer that has guessed nothing may next go first to be compared
  // (the accept loop's own).
  uint64_t newcomer_first_ms_ = 0;
};

// The accept loop, started by ControlManager::Start.
void MonitorThread(ControlManager* cm);
// One connection with a place: answers the request that was read before
// it had one. The slot is given back when the thread ends.
void PacketHandleThread(ControlManager* cm, ConnectionSlot connection, MessageRecord record);

// Sends exactly n bytes: n, or -1.
int SendAll(platform::Socket& s, const void* data, int n);

// The adapter that carries the local address `dotted`; nullopt when none does.
std::optional<platform::NetAdapter> GetAdapterAddressByIp(const std::string& dotted);

// A peer (PeerKey) as the log names it: "a.b.c.d", "local user N" for
// another local user's loopback connections, or "an unknown local user"
// when who made a live one could not be looked up.
std::string PeerText(uint64_t peer);

// Debug-level dump of a message: type, size and payload; an AuthRequest's
// password hash bytes are never written.
void DumpORLOMsg(const uint8_t* msg, size_t kept);

}  // namespace cv::deskhost
