#pragma once
// audpump's start-up: command line, operating-system test, logger, then the
// capture path; and the trial start.
#include <cstdint>
#include <string>

#include "audpump/audpump_state.h"

namespace cv::audpump {

// Reads the options into `state`; false for an unknown option letter (the
// program then ends with 1 before anything is logged).
bool ParseCommandLine(int argc, const char* const* argv, AudpumpState& state);

// The system's version as the choice of capture path sees it.
struct OsVersion {
  bool windows_nt = false;  // a Windows NT version number (the rule below applies)
  bool read = true;         // the extended version record could be read
  uint32_t major = 0;
  uint32_t minor = 0;
  bool server_r2 = false;  // SM_SERVERR2
  bool amd64 = false;      // native processor architecture
};
// The XP flag: set for NT versions below 5, 5.0, 5.1, and 5.2 on AMD64 that
// is not Server 2003 R2 (XP Professional x64), and when the extended record
// could not be read. Any other system records its output's loopback.
bool IsXpVersion(const OsVersion& version);
// This system: Linux, whose kernel numbers are logged; its sound server
// records the default output's monitor, which is the loopback path.
OsVersion QueryOsVersion();

// "%u.%u.%u.%u" of the version compiled in.
std::string GetVersionText();

// The whole program. Returns its exit code when it ends by returning; other
// endings leave the process from inside.
int AudpumpMain(int argc, const char* const* argv);

}  // namespace cv::audpump
