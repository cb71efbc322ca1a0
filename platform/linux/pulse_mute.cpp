/*
 * Reads or sets the mute state of the server's default output. Each function opens its own
 * connection, finds the default sink under the lock, and sends one request for that sink by name
 * through RunLocked. The connection closes when the function returns.
 */
#include "platform/linux/pulse_connection.h"
#include "platform/output_mute.h"

namespace cv::platform {
namespace {

struct MuteQuery {
  pulse::Connection* connection;
  bool found = false;
  bool muted = false;
};

// Called once per match and once more at the end of the list. Every call signals the waiter. found
// stays false when no sink matched.
void OnSinkMute(pa_context*, const pa_sink_info* info, int, void* data) {
  auto* q = static_cast<MuteQuery*>(data);
  if (info) {
    q->found = true;
    q->muted = info->mute != 0;
  }
  pulse::Connection::SignalLoop(q->connection->signal_data());
}

struct SetResult {
  pulse::Connection* connection;
  int success = 0;
};

// success is 0 when the server rejected the change. pa_context_errno then tells why.
void OnSuccess(pa_context*, int success, void* data) {
  auto* r = static_cast<SetResult*>(data);
  r->success = success;
  pulse::Connection::SignalLoop(r->connection->signal_data());
}

}  // namespace

Result<bool> DefaultOutputMuted() {
  auto connection = pulse::Connection::Open("corvantel-vuruze");
  if (!connection) return Result<bool>::Error(connection.error());
  pulse::Connection& c = **connection;
  pulse::Connection::Lock lock(c);
  auto sink = pulse::DefaultSinkLocked(c);
  if (!sink) return Result<bool>::Error(sink.error());
  MuteQuery q{&c};
  const int err = c.RunLocked(pa_context_get_sink_info_by_name(c.context(), sink->name.c_str(), OnSinkMute, &q));
  if (err) return Result<bool>::Error(err);
  // No info while the context is still ready means the sink is gone (ENODEV).
  if (!q.found) return Result<bool>::Error(c.CheckLocked() ? ECONNRESET : ENODEV);
  return q.muted;
}

Status SetDefaultOutputMuted(bool muted) {
  auto connection = pulse::Connection::Open("corvantel-vuruze");
  if (!connection) return Status{connection.error()};
  pulse::Connection& c = **connection;
  pulse::Connection::Lock lock(c);
  auto sink = pulse::DefaultSinkLocked(c);
  if (!sink) return Status{sink.error()};
  SetResult r{&c};
  const int err =
      c.RunLocked(pa_context_set_sink_mute_by_name(c.context(), sink->name.c_str(), muted ? 1 : 0, OnSuccess, &r));
  if (err) return Status{err};
  if (!r.success) {
    if (c.CheckLocked()) return Status{ECONNRESET};
    // A missing sink maps to ENODEV. Any other server error maps to EIO.
    return Status{pa_context_errno(c.context()) == PA_ERR_NOENTITY ? ENODEV : EIO};
  }
  return Status{};
}

}  // namespace cv::platform
