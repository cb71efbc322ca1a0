/*
 * Keeps a bounded list of open connections, each owned by a move-only ConnectionSlot that erases
 * its entry when released or destroyed. Take admits a socket up to kMaxConnections, and
 * BeginSession marks an entry as a session. Release shuts the socket down, erases the entry, runs
 * the hook and wakes waiters. ShutdownAll lets a stopping owner unblock every slot's thread;
 * WaitEmpty or WaitNoSessions then waits on the same condition variable. Peer keys hold an IPv4
 * address in the low 32 bits and, for a local user, the user number plus one in the high 32.
 */
#include "deskhost/server/connection_table.h"

#include <netinet/in.h>

#include <algorithm>
#include <chrono>


namespace cv::deskhost {

using platform::Socket;

ConnectionSlot::ConnectionSlot(ConnectionSlot&& other) noexcept
    : table_(other.table_), entry_(other.entry_), record_kind_(other.record_kind_) {
  // The moved-from slot loses its table, so only this one releases the entry.
  other.table_ = nullptr;
}

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& other) noexcept {
  if (this != &other) {
    // Gives up the entry this slot held before taking over the other's.
    Release();
    table_ = other.table_;
    entry_ = other.entry_;
    record_kind_ = other.record_kind_;
    other.table_ = nullptr;
  }
  return *this;
}

ConnectionSlot::~ConnectionSlot() { Release(); }

void ConnectionSlot::Release() {
  if (!table_) return;
  ConnectionTable* table = table_;
  // Cleared before calling the table, so a second Release or the destructor does nothing.
  table_ = nullptr;
  table->Release(entry_);
}

// Only the slot's own thread uses the socket, and only that thread erases
// its entry; the table's lock guards the list and the counts.
Socket& ConnectionSlot::socket() { return entry_->socket; }
uint32_t ConnectionSlot::address() const { return PeerAddress(entry_->peer); }
uint64_t ConnectionSlot::peer() const { return entry_->peer; }

uint64_t PeerKey(uint32_t address) { return address; }
uint64_t LocalUserPeerKey(int user) {
  // User 0, for example, gives high word 1 with the loopback address below it. The +1 keeps user
  // keys apart from plain address keys, whose high word is 0.
  return (static_cast<uint64_t>(static_cast<uint32_t>(user)) + 1) << 32 | htonl(INADDR_LOOPBACK);
}
uint32_t PeerAddress(uint64_t peer) { return static_cast<uint32_t>(peer); }
// High word 0 is a plain address key and gives -1; otherwise the +1 is undone, so high word 1
// gives user 0.
int PeerOtherUser(uint64_t peer) { return (peer >> 32) == 0 ? -1 : static_cast<int>((peer >> 32) - 1); }
void ConnectionSlot::BeginSession() { table_->BeginSession(entry_); }

bool ConnectionTable::Take(Socket& s, uint64_t peer, ConnectionSlot& slot) {
  std::lock_guard<std::mutex> lock(lock_);
  // A full table refuses before the socket is moved, so the caller still owns s when the result is
  // false.
  if (entries_.size() >= static_cast<size_t>(kMaxConnections)) return false;
  entries_.emplace_back(std::move(s), peer);
  // List iterators stay valid while other entries are erased, so the slot's iterator is usable
  // until its own Release.
  slot = ConnectionSlot(this, std::prev(entries_.end()));
  return true;
}

bool ConnectionTable::HasRoom() {
  std::lock_guard<std::mutex> lock(lock_);
  return entries_.size() < static_cast<size_t>(kMaxConnections);
}

// Counts the entries from this peer that have not begun a session.
int ConnectionTable::Unauthenticated(uint64_t peer) {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<int>(
      std::count_if(entries_.begin(), entries_.end(), [peer](const auto& e) { return !e.session && e.peer == peer; }));
}

void ConnectionTable::SetOnRelease(std::function<void()> on_release) {
  std::lock_guard<std::mutex> lock(lock_);
  on_release_ = std::move(on_release);
}

void ConnectionTable::BeginSession(std::list<ConnectionSlot::Entry>::iterator entry) {
  std::lock_guard<std::mutex> lock(lock_);
  entry->session = true;
}

void ConnectionTable::Release(std::list<ConnectionSlot::Entry>::iterator entry) {
  // The last touch of the table: once the list is empty its owner may be
  // destroyed, so nothing follows the notification but the unlock.
  std::lock_guard<std::mutex> lock(lock_);
  entry->socket.Shutdown();
  entries_.erase(entry);
  // The hook runs with the lock held, so it must not call back into the table.
  if (on_release_) on_release_();
  changed_.notify_all();
}

void ConnectionTable::ShutdownAll() {
  std::lock_guard<std::mutex> lock(lock_);
  for (auto& e : entries_) e.socket.Shutdown();
}

void ConnectionTable::WaitEmpty() {
  std::unique_lock<std::mutex> lock(lock_);
  changed_.wait(lock, [this] { return entries_.empty(); });
}

bool ConnectionTable::WaitNoSessions(int timeout_ms) {
  std::unique_lock<std::mutex> lock(lock_);
  // wait_for returns the predicate's value, so false means some entry was still a session after
  // timeout_ms.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] {
    return std::none_of(entries_.begin(), entries_.end(), [](const auto& e) { return e.session; });
  });
}

}  // namespace cv::deskhost
