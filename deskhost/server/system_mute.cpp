#include "deskhost/server/system_mute.h"

#include <cerrno>

#include "platform/output_mute.h"

namespace cv::deskhost {
namespace {

// Nothing to mute is not a failure of the call: the caller just has no
// state to keep or restore.
int ResultOf(int err) { return (err == ECONNREFUSED || err == ENODEV) ? 1 : -err; }

}  // namespace

int GetSystemMuteState(int* muted) {
  auto state = platform::DefaultOutputMuted();
  if (!state) return ResultOf(state.error());
  *muted = *state ? 1 : 0;
  return 0;
}

int SetSystemMuteState(int muted) {
  const platform::Status status = platform::SetDefaultOutputMuted(muted != 0);
  return status ? 0 : ResultOf(status.error);
}

}  // namespace cv::deskhost
