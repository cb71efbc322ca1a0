#include "deskhost/server/connection_table.h"

#include <algorithm>
#include <chrono>

namespace cv::deskhost {

using platform::Socket;

ConnectionSlot::ConnectionSlot(ConnectionSlot&& other) noexcept : table_(other.table_), entry_(other.entry_) {
  other.table_ = nullptr;
}

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& other) noexcept {
  if (this != &other) {
    Release();
    table_ = other.table_;
    entry_ = other.entry_;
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
uint32_t ConnectionSlot::address() const { return entry_->address; }
void ConnectionSlot::BeginSession() { table_->BeginSession(entry_); }

ConnectionTable::Refusal ConnectionTable::Take(Socket& s, uint32_t address, ConnectionSlot& slot) {
  std::lock_guard<std::mutex> lock(lock_);
  if (entries_.size() >= static_cast<size_t>(kMaxConnections)) return Refusal::kFull;
  const auto unauthenticated = std::count_if(entries_.begin(), entries_.end(), [&](const auto& e) {
    return !e.session && e.address == address;
  });
  if (address != 0 && unauthenticated >= kMaxUnauthenticatedPerAddress) return Refusal::kAddressBusy;
  entries_.push_back(ConnectionSlot::Entry{std::move(s), address, false});
  slot = ConnectionSlot(this, std::prev(entries_.end()));
  return Refusal::kNone;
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
