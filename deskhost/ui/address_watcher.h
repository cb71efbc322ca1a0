#pragma once
// Follows changes of the PC's IPv4 addresses while the server runs: a thread
// of its own waits for them, has the address list built again there, and
// reports each change on the UI thread. A change that a watch reported
// before it was stopped is dropped, so a stopped server's page and tray keep
// what the stop left.
#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace cv::platform {
class AddressWatch;
}

namespace cv::ui {

class AddressWatcher : public QObject {
  Q_OBJECT

 public:
  // `serving` (asked on the watch's thread): the watch ends at the first
  // change after it turns false. `rebuild` runs on the watch's thread after
  // each change while serving, before the change is reported.
  AddressWatcher(std::function<bool()> serving, std::function<void()> rebuild);
  ~AddressWatcher() override;

  // UI thread. Starts the thread unless one exists: it exists until the next
  // stop, also once it has ended on its own.
  void StartAddressWatch();
  // UI thread. Ends the wait and joins the thread.
  void StopAddressWatch();

 signals:
  // On the UI thread, after the list was built again.
  void AddressesChanged();

 private:
  void AddressChangeThread(const std::shared_ptr<platform::AddressWatch>& watch, uint64_t run);

  const std::function<bool()> serving_;
  const std::function<void()> rebuild_;
  // Counts the stops: a report of an earlier watch is stale.
  std::atomic<uint64_t> run_{0};
  std::mutex lock_;  // guards watch_ and thread_
  std::shared_ptr<platform::AddressWatch> watch_;
  std::thread thread_;
};

}  // namespace cv::ui
