#pragma once
// The control port's connections. At most kMaxConnections are served at once
// (the connection semaphore), and at most kMaxUnauthenticatedPerAddress of
// them from one address until they authenticate, so that one peer without
// the password cannot keep every viewer out. Each connection's socket lives
// here, not on its thread's stack, so that the owner can wake them all; the
// thread holds a ConnectionSlot, whose destructor gives everything back.
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>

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
};

struct ConnectionSlot::Entry {
  platform::Socket socket;
  uint32_t address = 0;
  bool session = false;
};

class ConnectionTable {
 public:
  static constexpr int kMaxConnections = 5;
  static constexpr int kMaxUnauthenticatedPerAddress = 2;

  enum class Refusal { kNone, kFull, kAddressBusy };

  // Takes a slot for `s` from `address` (network order) without waiting.
  // When refused, `s` is left with the caller and `slot` stays empty.
  Refusal Take(platform::Socket& s, uint32_t address, ConnectionSlot& slot);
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
};

}  // namespace cv::deskhost
