#include "bootwatch/unit_file.h"

#include <unistd.h>

namespace cv::bootwatch {

namespace {

// The executable of ExecStart, quoted, with systemd's '%' specifiers written
// literally ('$' is not expanded in the executable's name). systemd refuses executable names with quotes,
// backslashes or control characters.
std::string QuoteExecPath(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\') return "";
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string UnitText(const std::string& program_path, const std::string& display_name, const std::string& description) {
  if (program_path.empty() || program_path[0] != '/') return "";
  const std::string exec = QuoteExecPath(program_path);
  if (exec.empty()) return "";
  return "# " + description +
         "\n"
         "[Unit]\n"
         "Description=" +
         display_name +
         "\n"
         "After=systemd-logind.service dbus.service\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" +
         exec +
         "\n"
         "KillMode=process\n"
         "TimeoutStopSec=180\n"
         "RuntimeDirectory=corvantel-vuruze\n"
         "RuntimeDirectoryMode=0755\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::string OwnProgramPath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

}  // namespace cv::bootwatch
