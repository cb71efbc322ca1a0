#include "vidpump/startup.h"

int main(int argc, char** argv) {
  // The process's one state, handed to every part that uses it. main does
  // not return once a thread has started (those ends leave through _exit).
  cv::vidpump::VidpumpState state;
  return cv::vidpump::VidpumpMain(argc, argv, state);
}
