#pragma once
// The control port's connections. At most kMaxConnections are served at once
// (the connection semaphore), and at most kMaxUnauthenticatedPerAddress of
// them from one peer until they authenticate, so that one peer without
// the password cannot keep every viewer out. When every place is taken, a
// new connection takes one from a peer that holds more of them than its own
// peer does (the most first, then the oldest), so that peers share the places
// and a flood from a few addresses cannot swing them back and forth: a place
// whose request is being answered, or has arrived and waits to be read, is
// never taken; one waiting out the bound on wrong passwords of all peers
// only by a newcomer that ControlManager lets take it (see HeldAnswers). Each
// connection's socket lives here, not on its thread's stack, so that the
// owner can wake them all; the thread holds a ConnectionSlot, whose
// destructor gives everything back.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/socket.h"

namespace cv::deskhost {

class ConnectionTable;

// One taken slot: its connection's socket, and whether it authenticated and
// runs a session. Move-only; the destructor shuts the socket down, closes it
// and gives the slot back.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  ConnectionSlot(ConnectionSlot&& other) noexcept;
  ConnectionSlot& operator=(ConnectionSlot&& other) noexcept;
  ~ConnectionSlot();

  bool valid() const { return table_ != nullptr; }
  platform::Socket& socket();
  // The peer's IPv4 address in network order (0 when unknown).
  uint32_t address() const;
  // Who the peer is for the per-peer limits (PeerKey).
  uint64_t peer() const;
  // Its place was given to a newer connection: the thread ends without
  // answering (its socket was shut down).
  bool evicted() const;
  // What it is doing, which decides whether its place may go to a newer
  // connection (ConnectionTable). False, and nothing changed, when the
  // place was given away already.
  enum class Stage {
    kWaiting,     // its request has not been read, or waits for its peer's guessing delay
    kAnswering,   // its request is being answered
    kHeldAnswer,  // a wrong password's answer waits out the bound on all peers
  };
  bool SetStage(Stage stage);
  // What its records are counted as (RepeatedRecords::Kind), set on its
  // own thread as its request is answered.
  int record_kind() const { return record_kind_; }
  void set_record_kind(int kind) { record_kind_ = kind; }
  // An accepted viewer: no longer counted against its address, and counted
  // as a session until the slot is given back.
  void BeginSession();

 private:
  friend class ConnectionTable;
  struct Entry;
  ConnectionSlot(ConnectionTable* table, std::list<Entry>::iterator entry) : table_(table), entry_(entry) {}
  void Release();

  ConnectionTable* table_ = nullptr;
  std::list<Entry>::iterator entry_;
  int record_kind_ = 3;  // RepeatedRecords::kOther
};

struct ConnectionSlot::Entry {
  Entry(platform::Socket s, uint64_t peer_key, uint64_t at_ms)
      : socket(std::move(s)), peer(peer_key), since_ms(at_ms) {}
  platform::Socket socket;
  uint64_t peer = 0;
  uint64_t since_ms = 0;  // accepted at (platform MonotonicMs)
  bool session = false;
  ConnectionSlot::Stage stage = ConnectionSlot::Stage::kWaiting;
  std::atomic<bool> evicted{false};
};

// The peer of a connection for the per-peer limits: its IPv4 address
// (network order), or another local user. Every local user may connect
// from any of the 16 million loopback addresses, so another user's loopback
// connections count as that user's, whatever the address, and never
// against this user's own (netbridge's handshakes come from 127.0.0.1).
uint64_t PeerKey(uint32_t address);
// kUnknownLocalUser: the kernel no longer knows who made the connection.
uint64_t LocalUserPeerKey(int user);
inline constexpr int kUnknownLocalUser = 0x7FFFFFFF;
// The address of PeerKey; INADDR_LOOPBACK for a local user's.
uint32_t PeerAddress(uint64_t peer);
// The other local user of LocalUserPeerKey, -1 for an address's key.
int PeerOtherUser(uint64_t peer);

class ConnectionTable {
 public:
  static constexpr int kMaxConnections = 5;
  static constexpr int kMaxUnauthenticatedPerAddress = 2;

  // Connections whose places were given away but whose threads have not
  // ended yet count against this bound, which no new one passes.
  static constexpr int kMaxThreads = 4 * kMaxConnections;

  // A place whose wrong answer waits out the bound on all peers is given to
  // a newcomer that ControlManager names: this user's own loopback
  // connections always; a peer that has guessed nothing one such place every
  // kHeldAnswerTakeMs, unless it floods (kFloodRefusals refusals within
  // kFloodWindowMs mark it for kFloodMemoryMs; a flood's addresses are
  // refused again and again, a viewer's retries are not that fast), so that
  // many addresses add few guesses and keep no viewer out for long.
  enum class HeldAnswers { kKeep, kTakeRarely, kTake };
  static constexpr uint64_t kHeldAnswerTakeMs = 1000;
  // A flooding peer does not take a place younger than this that waits for
  // its request: among ever-new addresses a viewer's request would not
  // arrive before its place was gone.
  static constexpr uint64_t kYoungPlaceMs = 2000;
  static constexpr int kFloodRefusals = 3;
  static constexpr uint64_t kFloodWindowMs = 1000;
  static constexpr uint64_t kFloodMemoryMs = 60000;
  // Peers refused lately that are remembered at most; past that, newer ones
  // are not (and those that neither flood nor were refused lately are
  // forgotten once a second).
  static constexpr size_t kRefusedPeers = 4096;

  enum class Refusal { kNone, kFull, kAddressBusy };
  // The connection whose place a newcomer took.
  struct Taken {
    uint64_t peer = 0;
    bool held_answer = false;  // its wrong answer will not be sent
  };

  // Takes a slot for `s` from `peer` (PeerKey) at now_ms without waiting.
  // When refused, `s` is left with the caller and `slot` stays empty. When
  // it took the place of an older connection, *taken tells whose.
  Refusal Take(platform::Socket& s, uint64_t peer, uint64_t now_ms, ConnectionSlot& slot,
               std::optional<Taken>* taken = nullptr, HeldAnswers held = HeldAnswers::kKeep);
  // Wakes every connection's blocked calls; the threads then end.
  void ShutdownAll();
  // Waits until every slot was given back.
  void WaitEmpty();
  // Waits up to timeout_ms until no session runs; false on time-out.
  bool WaitNoSessions(int timeout_ms);

 private:
  friend class ConnectionSlot;
  void Release(std::list<ConnectionSlot::Entry>::iterator entry);
  void BeginSession(std::list<ConnectionSlot::Entry>::iterator entry);
  bool SetStage(std::list<ConnectionSlot::Entry>::iterator entry, ConnectionSlot::Stage stage);
  struct Refused {
    uint64_t window_ms = 0;  // its refusals counted since
    int count = 0;
    uint64_t flooding_until_ms = 0;
  };
  bool Flooding(uint64_t peer, uint64_t now_ms) const;
  Refusal Refuse(uint64_t peer, uint64_t now_ms, Refusal why);

  std::mutex lock_;
  std::condition_variable changed_;
  std::list<ConnectionSlot::Entry> entries_;
  // When a held answer's place last went to a peer that has guessed nothing.
  std::optional<uint64_t> held_answer_taken_ms_;
  std::unordered_map<uint64_t, Refused> refused_;
  uint64_t refused_swept_ms_ = 0;
};

}  // namespace cv::deskhost
