#pragma once
// What the diagnostic dump lists about this PC, read from the system's own
// files: /etc/os-release, /proc/cpuinfo, the memory modules of the firmware
// tables (DMI type 17, readable by root) or /proc/meminfo, the PCI display
// devices (named through the hardware database when it is installed), the
// network interfaces with an IPv4 address, and the installed Debian
// packages. Each reader gives one item per object; a missing source gives
// no objects, a source that exists but cannot be read gives its errno.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace cv::platform {

struct InstalledPackage {
  std::string name;
  std::optional<std::string> version;
};

// The system's name (os-release's PRETTY_NAME): at most one item.
Result<std::vector<std::string>> OperatingSystemNames();
// The model name of each processor package.
Result<std::vector<std::string>> ProcessorNames();
// The size in bytes of each memory module; the total memory as one module
// when the firmware tables cannot be read.
Result<std::vector<uint64_t>> MemoryModuleSizes();
// A name for each PCI display controller.
Result<std::vector<std::string>> VideoControllerNames();
// The name of each interface (not loopback) that has an IPv4 address.
Result<std::vector<std::string>> Ipv4InterfaceNames();
// Every installed package with its version.
Result<std::vector<InstalledPackage>> InstalledPackages();

// The parsers behind them, for file contents given as text.
// PRETTY_NAME of an os-release file, with shell quoting undone; "Linux"
// when the file has none (os-release's own default).
std::string ParseOsReleasePrettyName(std::string_view text);
// One model name per physical package ("physical id"); a processor without
// one counts on its own, one without a model name is left out.
std::vector<std::string> ParseCpuInfoModelNames(std::string_view text);
// MemTotal in bytes.
std::optional<uint64_t> ParseMemTotalBytes(std::string_view text);
// The size in bytes of a DMI type 17 (memory device) structure; nullopt for
// an empty slot, an unknown size or a structure too short to say.
std::optional<uint64_t> ParseDmiMemoryDeviceBytes(std::span<const uint8_t> raw);
// Packages whose status is "installed", in the file's order.
std::vector<InstalledPackage> ParseDpkgStatus(std::string_view text);

}  // namespace cv::platform
