#pragma once
// The control port's connections. At most kMaxConnections are served at once
// (the connection semaphore), and at most kMaxUnauthenticatedPerAddress of
// them from one peer until they authenticate, so that one peer without
// the password cannot keep every viewer out. When every place is taken and
// some are held by connections that have not authenticated, a new one takes
// the place of the oldest of them that is not being answered: peers with
// many addresses cannot keep viewers out either. Each connection's socket lives here, not on its
// thread's stack, so that the owner can wake them all; the thread holds a
// ConnectionSlot, whose destructor gives everything back.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>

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
  // While its request is answered its place is not given away; before
  // that, and while the answer waits out a guessing delay, it may be.
  void SetAnswering(bool answering);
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
  bool answering = false;
  std::atomic<bool> evicted{false};
};

// The peer of a connection for the per-peer limits: its IPv4 address
// (network order) and, for a loopback connection made by another local
// user, that user, so that other users' loopback connections never count
// against this user's own (netbridge's handshakes come from 127.0.0.1).
uint64_t PeerKey(uint32_t address, int other_local_user = -1);
uint32_t PeerAddress(uint64_t peer);
// The other local user of PeerKey, -1 for none.
int PeerOtherUser(uint64_t peer);

class ConnectionTable {
 public:
  static constexpr int kMaxConnections = 5;
  static constexpr int kMaxUnauthenticatedPerAddress = 2;

  // Connections whose places were given away but whose threads have not
  // ended yet count against this bound, which no new one passes.
  static constexpr int kMaxThreads = 4 * kMaxConnections;

  enum class Refusal { kNone, kFull, kAddressBusy };

  // Takes a slot for `s` from `peer` (PeerKey) at now_ms without waiting.
  // When refused, `s` is left with the caller and `slot` stays empty. When
  // it took the place of an older connection, *evicted is that one's peer.
  Refusal Take(platform::Socket& s, uint64_t peer, uint64_t now_ms, ConnectionSlot& slot,
               std::optional<uint64_t>* evicted = nullptr);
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
  void SetAnswering(std::list<ConnectionSlot::Entry>::iterator entry, bool answering);

  std::mutex lock_;
  std::condition_variable changed_;
  std::list<ConnectionSlot::Entry> entries_;
};

}  // namespace cv::deskhost
