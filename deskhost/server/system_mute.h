#pragma once
// The PC's own loudspeakers: the mute flag of the sound server's default
// output, read for the user interface's automatic mute while a viewer
// listens, and set by it.
namespace cv::deskhost {

// 0 with *muted set (nonzero = muted); 1 when there is no sound server or it
// has no default output (*muted untouched); a negative errno value when a
// call to the server fails or does not answer in time.
int GetSystemMuteState(int* muted);

// Mutes (nonzero) or unmutes the default output. Results as above.
int SetSystemMuteState(int muted);

}  // namespace cv::deskhost
