/*
 * Collects facts about a Linux machine: OS name, processor models, memory module sizes, display
 * controllers, IPv4 interfaces and dpkg packages. Most queries read a file with ReadWholeFile and
 * pass the text to a separate parser, so each parser works on a string alone. A missing file gives
 * an empty list, and other read errors return their errno. The text parsers share ForEachLine,
 * SplitField and Trim.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <systemd/sd-hwdb.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/system_inventory.h"
#include "platform/unique_fd.h"

namespace cv::platform {
namespace {

// Upper bound on the bytes taken from any one file (64 MiB); a larger source fails with EFBIG
// instead of growing the string without limit.
constexpr size_t kMaxSourceBytes = 64 * 1024 * 1024;

// The whole file (also /proc and /sys files, whose size says nothing).
Result<std::string> ReadWholeFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Result<std::string>::Error(errno);
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Result<std::string>::Error(errno);
    }
    if (n == 0) break;
    // Checked before appending, so the result never passes the cap: a source of exactly 64 MiB is
    // read whole, and one byte more gives EFBIG.
    if (text.size() + static_cast<size_t>(n) > kMaxSourceBytes) return Result<std::string>::Error(EFBIG);
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// Both mean the path is not there; ENOTDIR comes when a directory in the path is a plain file.
bool Missing(int err) { return err == ENOENT || err == ENOTDIR; }

// A carriage return is stripped only at the end, so CRLF lines compare like LF ones.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Calls fn(line) for every line of text.
template <class Fn>
void ForEachLine(std::string_view text, Fn fn) {
  // A final newline adds no empty call, but an inner blank line does: "a\n\nb" gives "a", "", "b";
  // empty text gives no call.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    fn(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// "key: value" / "key=value" split at the first `separator`; false without one.
bool SplitField(std::string_view line, char separator, std::string_view* key, std::string_view* value) {
  // Only the first separator splits: "A=b=c" gives key "A" and value "b=c".
  const size_t at = line.find(separator);
  if (at == std::string_view::npos) return false;
  *key = Trim(line.substr(0, at));
  *value = Trim(line.substr(at + 1));
  return true;
}

// A shell-style value of os-release: quotes removed, backslash escapes undone.
std::string UnquoteShellValue(std::string_view v) {
  // quote holds the open quote character, or 0. Inside single quotes every character is literal
  // until the closing one; elsewhere a backslash keeps the next character, and a trailing lone
  // backslash stays.
  std::string out;
  char quote = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        out.push_back(c);
    } else if (c == '\\' && i + 1 < v.size()) {
      out.push_back(v[++i]);
    } else if (c == '"' || (c == '\'' && quote == 0)) {
      // A single quote inside double quotes fails this test and is kept as text.
      quote = quote == c ? 0 : c;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

struct HwdbUnref {
  void operator()(sd_hwdb* h) const { sd_hwdb_unref(h); }
};

// "<vendor> <model>" from the hardware database, empty when it has neither.
std::string HardwareDatabaseName(sd_hwdb* hwdb, const std::string& modalias) {
  // No database or no modalias gives an empty name, and the caller then prints numeric ids.
  if (!hwdb || modalias.empty()) return {};
  const char* vendor = nullptr;
  const char* model = nullptr;
  // A failed lookup resets the pointer, so only found values are used below.
  if (sd_hwdb_get(hwdb, modalias.c_str(), "ID_VENDOR_FROM_DATABASE", &vendor) < 0) vendor = nullptr;
  if (sd_hwdb_get(hwdb, modalias.c_str(), "ID_MODEL_FROM_DATABASE", &model) < 0) model = nullptr;
  if (vendor && model) return std::string(vendor) + " " + model;
  return model ? model : (vendor ? vendor : "");
}

// A failed read gives an empty string, which strtoul later reads as 0.
std::string FirstLine(const Result<std::string>& text) {
  if (!text) return {};
  return std::string(Trim(text->substr(0, text->find('\n'))));
}

// Directory entries of `dir` (without . and ..), sorted; ENOENT when missing.
Result<std::vector<std::string>> SortedEntries(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return Result<std::vector<std::string>>::Error(errno);
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d.get())) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Blank, # comment and separator-less lines are skipped; the last PRETTY_NAME wins, and "Linux"
// stands when none is present.
std::string ParseOsReleasePrettyName(std::string_view text) {
  std::string name = "Linux";
  ForEachLine(text, [&](std::string_view line) {
    std::string_view key, value;
    line = Trim(line);
    if (line.empty() || line.front() == '#' || !SplitField(line, '=', &key, &value)) return;
    if (key == "PRETTY_NAME") name = UnquoteShellValue(value);
  });
  return name;
}

// One name per physical package: each blank-line-separated block is a logical CPU, and a block
// whose physical id was already seen is dropped. Blocks with ids 0, 0, 1, 1 give two names; blocks
// without a physical id are all listed.
std::vector<std::string> ParseCpuInfoModelNames(std::string_view text) {
  std::vector<std::string> names;
  std::vector<std::string> packages_seen;
  // Plain strings with flags: gcc at -O1 takes optional strings in this
  // lambda for uninitialised.
  std::string model, package;
  bool has_model = false, has_package = false;
  bool in_block = false;
  auto finish_block = [&] {
    if (in_block && has_model) {
      const bool repeat =
          has_package && std::find(packages_seen.begin(), packages_seen.end(), package) != packages_seen.end();
      if (!repeat) {
        if (has_package) packages_seen.push_back(package);
        names.push_back(model);
      }
    }
    // Only the flags reset; model and package keep old text but are read only once their flag is
    // set again.
    in_block = has_model = has_package = false;
  };
  ForEachLine(text, [&](std::string_view line) {
    std::string_view key, value;
    if (Trim(line).empty()) {
      finish_block();
      return;
    }
    in_block = true;
    if (!SplitField(line, ':', &key, &value)) return;
    if (key == "model name") {
      model = std::string(value);
      has_model = true;
    }
    if (key == "physical id") {
      package = std::string(value);
      has_package = true;
    }
  });
  finish_block();
  return names;
}

std::optional<uint64_t> ParseMemTotalBytes(std::string_view text) {
  std::optional<uint64_t> bytes;
  ForEachLine(text, [&](std::string_view line) {
    std::string_view key, value;
    // Only the first MemTotal line counts.
    if (bytes || !SplitField(line, ':', &key, &value) || key != "MemTotal") return;
    const std::string number(value);
    char* end = nullptr;
    errno = 0;
    // errno is cleared so an overflow shows as ERANGE. The rest must be exactly " kB", and the
    // bound keeps the multiply from wrapping: "16303424 kB" gives 16694706176 bytes.
    const unsigned long long kb = std::strtoull(number.c_str(), &end, 10);
    if (errno == 0 && end != number.c_str() && std::string_view(end) == " kB" && kb <= UINT64_MAX / 1024)
      bytes = static_cast<uint64_t>(kb) * 1024;
  });
  return bytes;
}

std::optional<uint64_t> ParseDmiMemoryDeviceBytes(std::span<const uint8_t> raw) {
  // Header: type, length, handle; Size is the word at 0x0C, Extended Size
  // (MiB, bits 0-30) the double word at 0x1C.
  if (raw.size() < 0x0E || raw[0] != 17 || raw[1] < 0x0E || raw[1] > raw.size()) return std::nullopt;
  const uint16_t size = static_cast<uint16_t>(raw[0x0C] | (raw[0x0D] << 8));
  if (size == 0 || size == 0xFFFF) return std::nullopt;  // empty slot, unknown
  constexpr uint64_t kMiB = 1024 * 1024;
  // 0x7FFF sends the size to Extended Size, which the structure's length must reach: 0x00010000
  // there gives 65536 MiB.
  if (size == 0x7FFF) {
    if (raw[1] < 0x20) return std::nullopt;
    const uint32_t extended = static_cast<uint32_t>(raw[0x1C]) | (static_cast<uint32_t>(raw[0x1D]) << 8) |
                              (static_cast<uint32_t>(raw[0x1E]) << 16) | (static_cast<uint32_t>(raw[0x1F]) << 24);
    return static_cast<uint64_t>(extended & 0x7FFFFFFF) * kMiB;
  }
  // Bit 15 set: 0x8200 means 0x200 KiB, 524288 bytes.
  if (size & 0x8000) return static_cast<uint64_t>(size & 0x7FFF) * 1024;  // in KiB
  // Otherwise MiB: 0x2000 gives 8589934592 bytes.
  return static_cast<uint64_t>(size) * kMiB;
}

// A stanza is kept when it has a Package name and its Status ends in " installed": "install ok
// installed" counts, "deinstall ok config-files" does not.
std::vector<InstalledPackage> ParseDpkgStatus(std::string_view text) {
  std::vector<InstalledPackage> packages;
  InstalledPackage current;
  bool installed = false;
  auto finish = [&] {
    if (installed && !current.name.empty()) packages.push_back(current);
    current = InstalledPackage{};
    installed = false;
  };
  ForEachLine(text, [&](std::string_view line) {
    if (Trim(line).empty()) {
      finish();
      return;
    }
    // Trim would strip the indent, so without this a description line such as " Version: x" would
    // set the version.
    if (line.front() == ' ' || line.front() == '\t') return;  // continuation of a long field
    std::string_view key, value;
    if (!SplitField(line, ':', &key, &value)) return;
    if (key == "Package") current.name = std::string(value);
    if (key == "Version") current.version = std::string(value);
    if (key == "Status") installed = value.size() >= 10 && value.substr(value.size() - 10) == " installed";
  });
  // The last stanza need not end with a blank line.
  finish();
  return packages;
}

Result<std::vector<std::string>> OperatingSystemNames() {
  using R = Result<std::vector<std::string>>;
  // The first readable file wins; a missing one passes to the next, another error (such as EACCES)
  // stops with it.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = ReadWholeFile(path);
    if (text) return std::vector<std::string>{ParseOsReleasePrettyName(*text)};
    if (!Missing(text.error())) return R::Error(text.error());
  }
  return std::vector<std::string>{};
}

Result<std::vector<std::string>> ProcessorNames() {
  auto text = ReadWholeFile("/proc/cpuinfo");
  if (!text) {
    if (Missing(text.error())) return std::vector<std::string>{};
    return Result<std::vector<std::string>>::Error(text.error());
  }
  return ParseCpuInfoModelNames(*text);
}

// Type 17 entries 17-0, 17-1 and on are read until the first that fails, so a gap ends the walk.
// With no module found, the list holds MemTotal from /proc/meminfo, or nothing when that line is
// absent.
Result<std::vector<uint64_t>> MemoryModuleSizes() {
  using R = Result<std::vector<uint64_t>>;
  // The firmware's memory devices, when this user may read them.
  std::vector<uint64_t> modules;
  constexpr int kMaxDevices = 4096;
  for (int i = 0; i < kMaxDevices; ++i) {
    auto raw = ReadWholeFile("/sys/firmware/dmi/entries/17-" + std::to_string(i) + "/raw");
    if (!raw) break;
    const auto* bytes = reinterpret_cast<const uint8_t*>(raw->data());
    if (auto size = ParseDmiMemoryDeviceBytes({bytes, raw->size()})) modules.push_back(*size);
  }
  if (!modules.empty()) return modules;
  auto text = ReadWholeFile("/proc/meminfo");
  if (!text) return Missing(text.error()) ? R(std::vector<uint64_t>{}) : R::Error(text.error());
  if (auto total = ParseMemTotalBytes(*text)) modules.push_back(*total);
  return modules;
}

Result<std::vector<std::string>> VideoControllerNames() {
  using R = Result<std::vector<std::string>>;
  const std::string root = "/sys/bus/pci/devices";
  auto devices = SortedEntries(root);
  if (!devices) return Missing(devices.error()) ? R(std::vector<std::string>{}) : R::Error(devices.error());
  sd_hwdb* raw_hwdb = nullptr;
  if (sd_hwdb_new(&raw_hwdb) < 0) raw_hwdb = nullptr;  // no database installed: ids only
  std::unique_ptr<sd_hwdb, HwdbUnref> hwdb(raw_hwdb);

  std::vector<std::string> names;
  for (const std::string& device : *devices) {
    const std::string dir = root + "/" + device;
    // class holds text like "0x030000"; base 16 accepts the 0x prefix, and bits 16-23 give the
    // base class 0x03. An unreadable class reads as 0 and is skipped.
    const unsigned long pci_class = std::strtoul(FirstLine(ReadWholeFile(dir + "/class")).c_str(), nullptr, 16);
    if ((pci_class >> 16) != 0x03) continue;  // display controllers only
    std::string name = HardwareDatabaseName(hwdb.get(), FirstLine(ReadWholeFile(dir + "/modalias")));
    if (name.empty()) {
      const unsigned long vendor = std::strtoul(FirstLine(ReadWholeFile(dir + "/vendor")).c_str(), nullptr, 16);
      const unsigned long id = std::strtoul(FirstLine(ReadWholeFile(dir + "/device")).c_str(), nullptr, 16);
      char text[32];
      // Masked so each id prints as four digits: 0x1234 and 0x5678 give "PCI 1234:5678".
      std::snprintf(text, sizeof text, "PCI %04lx:%04lx", vendor & 0xFFFF, id & 0xFFFF);
      name = text;
    }
    names.push_back(name);
  }
  return names;
}

// getifaddrs lists an interface once per address, so names are kept once in first-seen order;
// loopback and non-IPv4 entries are skipped.
Result<std::vector<std::string>> Ipv4InterfaceNames() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return Result<std::vector<std::string>>::Error(errno);
  std::vector<std::string> names;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_name) continue;
    if (it->ifa_flags & IFF_LOOPBACK) continue;
    if (std::find(names.begin(), names.end(), it->ifa_name) == names.end()) names.push_back(it->ifa_name);
  }
  ::freeifaddrs(list);
  return names;
}

Result<std::vector<InstalledPackage>> InstalledPackages() {
  auto text = ReadWholeFile("/var/lib/dpkg/status");
  if (!text) {
    if (Missing(text.error())) return std::vector<InstalledPackage>{};
    return Result<std::vector<InstalledPackage>>::Error(text.error());
  }
  return ParseDpkgStatus(*text);
}

}  // namespace cv::platform
