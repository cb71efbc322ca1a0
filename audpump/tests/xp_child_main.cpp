// audpump_xp_child PORT: runs the XP capture path alone (the program itself
// takes the loopback path here), logging to the log pipe, sending to PORT.
#include <cstdlib>

#include "audpump/audio_capture.h"
#include "audpump/audpump_state.h"
#include "platform/socket.h"

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  cv::platform::IgnoreSigpipe();
  cv::audpump::Logger().SetTag("audpump");
  cv::audpump::Logger().AddServerLogger("./audpump_log.txt");
  cv::audpump::MyAudioSink sink(static_cast<uint16_t>(std::atoi(argv[1])));
  cv::audpump::RecordAudioStreamXP(sink);
}
