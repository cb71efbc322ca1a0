#include "deskhost/server/connection_table.h"

#include <algorithm>
#include <chrono>

namespace cv::deskhost {

using platform::Socket;

ConnectionSlot::ConnectionSlot(ConnectionSlot&& other) noexcept
    : table_(other.table_), entry_(other.entry_), record_kind_(other.record_kind_) {
  other.table_ = nullptr;
}

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& other) noexcept {
  if (this != &other) {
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
  table_ = nullptr;
  table->Release(entry_);
}

// Only the slot's own thread uses the socket, and only that thread erases
// its entry; the table's lock guards the list and the counts.
Socket& ConnectionSlot::socket() { return entry_->socket; }
uint32_t ConnectionSlot::address() const { return PeerAddress(entry_->peer); }
uint64_t ConnectionSlot::peer() const { return entry_->peer; }
bool ConnectionSlot::evicted() const { return entry_->evicted; }

uint64_t PeerKey(uint32_t address, int other_local_user) {
  const uint64_t user = other_local_user < 0 ? 0 : static_cast<uint64_t>(other_local_user) + 1;
  return user << 32 | address;
}
uint32_t PeerAddress(uint64_t peer) { return static_cast<uint32_t>(peer); }
int PeerOtherUser(uint64_t peer) { return static_cast<int>(peer >> 32) - 1; }
void ConnectionSlot::BeginSession() { table_->BeginSession(entry_); }
void ConnectionSlot::SetAnswering(bool answering) { table_->SetAnswering(entry_, answering); }

ConnectionTable::Refusal ConnectionTable::Take(Socket& s, uint64_t peer, uint64_t now_ms, ConnectionSlot& slot,
                                               std::optional<uint64_t>* evicted) {
  std::lock_guard<std::mutex> lock(lock_);
  if (entries_.size() >= static_cast<size_t>(kMaxThreads)) return Refusal::kFull;
  // The places held: every connection whose place was not given away.
  size_t held = 0;
  int unauthenticated = 0;
  ConnectionSlot::Entry* oldest = nullptr;
  for (auto& e : entries_) {
    if (e.evicted) continue;
    ++held;
    if (e.session) continue;
    if (e.peer == peer) ++unauthenticated;
    if (!e.answering && (!oldest || e.since_ms < oldest->since_ms)) oldest = &e;
  }
  if (PeerAddress(peer) != 0 && unauthenticated >= kMaxUnauthenticatedPerAddress) return Refusal::kAddressBusy;
  if (held >= static_cast<size_t>(kMaxConnections)) {
    if (!oldest) return Refusal::kFull;
    // The oldest that has not authenticated gives its place up; its thread
    // wakes, ends and gives the slot back.
    oldest->evicted = true;
    oldest->socket.Shutdown();
    if (evicted) *evicted = oldest->peer;
  }
  entries_.emplace_back(std::move(s), peer, now_ms);
  slot = ConnectionSlot(this, std::prev(entries_.end()));
  return Refusal::kNone;
}

void ConnectionTable::BeginSession(std::list<ConnectionSlot::Entry>::iterator entry) {
  std::lock_guard<std::mutex> lock(lock_);
  entry->session = true;
}

void ConnectionTable::SetAnswering(std::list<ConnectionSlot::Entry>::iterator entry, bool answering) {
  std::lock_guard<std::mutex> lock(lock_);
  entry->answering = answering;
}

void ConnectionTable::Release(std::list<ConnectionSlot::Entry>::iterator entry) {
  // The last touch of the table: once the list is empty its owner may be
  // destroyed, so nothing follows the notification but the unlock.
  std::lock_guard<std::mutex> lock(lock_);
  entry->socket.Shutdown();
  entries_.erase(entry);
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
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] {
    return std::none_of(entries_.begin(), entries_.end(), [](const auto& e) { return e.session; });
  });
}

}  // namespace cv::deskhost
