#pragma once
// The control port's places: at most kMaxConnections requests are answered
// at once (the connection semaphore), each on a thread of its own. A place
// goes only to a request that has arrived whole and may be answered now
// (PendingRequests reads them first, and the waits for guessing happen
// there), so a connection that sends nothing, or slowly, holds none, and a
// place is never taken from its request.
//
// Each connection's socket lives here, not on its thread's stack, so that
// the owner can wake them all; the thread holds a ConnectionSlot, whose
// destructor gives everything back.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

#include "platform/socket.h"

namespace cv::deskhost {

class ConnectionTable;

// One taken place: its connection's socket, and whether it authenticated and
// runs a session. Move-only; the destructor shuts the socket down, closes it
// and gives the place back.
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
  // What its records are counted as (RepeatedRecords::Kind), set on its
  // own thread as its request is answered.
  int record_kind() const { return record_kind_; }
  void set_record_kind(int kind) { record_kind_ = kind; }
  // An accepted viewer: no longer counted against its peer, and counted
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
  Entry(platform::Socket s, uint64_t peer_key) : socket(std::move(s)), peer(peer_key) {}
  platform::Socket socket;
  uint64_t peer = 0;
  bool session = false;
};

// The peer of a connection for the per-peer limits: its IPv4 address
// (network order), or another local user. Every local user may connect
// from any of the 16 million loopback addresses, so another user's loopback
// connections count as that user's, whatever the address, and never
// against this user's own (netbridge's handshakes come from 127.0.0.1).
uint64_t PeerKey(uint32_t address);
// kUnknownLocalUser: who made a live loopback connection could not be
// looked up (the lookup failed); every such connection shares it.
uint64_t LocalUserPeerKey(int user);
inline constexpr int kUnknownLocalUser = 0x7FFFFFFF;
// The address of PeerKey; INADDR_LOOPBACK for a local user's.
uint32_t PeerAddress(uint64_t peer);
// The other local user of LocalUserPeerKey, -1 for an address's key.
int PeerOtherUser(uint64_t peer);

class ConnectionTable {
 public:
  static constexpr int kMaxConnections = 5;
  // Connections of one peer that have not authenticated, waiting for a
  // place (PendingRequests) or holding one.
  static constexpr int kMaxUnauthenticatedPerAddress = 2;

  // A free place for the request of `peer` (PeerKey) that arrived on `s`:
  // `s` moves into the slot. False, `s` left alone, when none is free.
  bool Take(platform::Socket& s, uint64_t peer, ConnectionSlot& slot);
  bool HasRoom();
  // The places of `peer` that have not authenticated.
  int Unauthenticated(uint64_t peer);
  // Called, with the table's lock held, whenever a place is given back.
  void SetOnRelease(std::function<void()> on_release);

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

  std::mutex lock_;
  std::condition_variable changed_;
  std::list<ConnectionSlot::Entry> entries_;
  std::function<void()> on_release_;
};

}  // namespace cv::deskhost
