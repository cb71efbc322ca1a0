/*
 * Runs one address watch on a thread of its own and turns each change into a queued
 * AddressesChanged on the object's thread. Start and stop share watch_ and thread_ under lock_;
 * each thread holds its own reference to the watch and the run_ value at its start, so the
 * increment in a stop makes every report that thread already queued stale. The destructor stops
 * and joins.
 */
#include "deskhost/ui/address_watcher.h"

#include <QMetaObject>

#include "deskhost/server/server_log.h"
#include "platform/address_watch.h"

namespace cv::ui {

namespace {

constexpr const char* kLogName = "CORLOServDlg";

}  // namespace

AddressWatcher::AddressWatcher(std::function<bool()> serving, std::function<void()> rebuild)
    : serving_(std::move(serving)), rebuild_(std::move(rebuild)) {}

AddressWatcher::~AddressWatcher() { StopAddressWatch(); }

void AddressWatcher::StartAddressWatch() {
  std::lock_guard<std::mutex> hold(lock_);
  if (thread_.joinable()) return;
  auto watch = platform::AddressWatch::Open();
  if (!watch) {
    DH_LOGF(kLogName, LOG_WARNING, "address changes cannot be watched: %d", watch.error());
    return;
  }
  watch_ = std::make_shared<platform::AddressWatch>(std::move(*watch));
  // The captured shared_ptr keeps the watch alive for the thread after StopAddressWatch resets
  // watch_.
  thread_ = std::thread([this, w = watch_, run = run_.load()] { AddressChangeThread(w, run); });
}

void AddressWatcher::AddressChangeThread(const std::shared_ptr<platform::AddressWatch>& watch, uint64_t run) {
  // Until the server stops: each change rebuilds the list, then reports it.
  while (watch->Wait() && serving_()) {
    rebuild_();
    QMetaObject::invokeMethod(
        this,
        [this, run] {
          // run is compared on delivery, not when queued, so a stop in between drops the report.
          if (run == run_) emit AddressesChanged();
        },
        Qt::QueuedConnection);
  }
}

void AddressWatcher::StopAddressWatch() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ++run_;
    if (watch_) watch_->Cancel();
    thread = std::move(thread_);
    watch_.reset();
  }
  if (thread.joinable()) thread.join();
}

}  // namespace cv::ui
