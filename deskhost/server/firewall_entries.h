#pragma once
// The firewall entries of deskhost's five programs (deskhost, vidpump,
// audpump, ctrlagent, netbridge): removed and re-added at start-up, added
// again on the main window's 5-s timer while the firewall is on. Everything
// goes through a platform::FirewallBackend; the system's own reports that
// there is no firewall interface here, so nothing is added or removed.
// Failures are silent: the results are for tests only.
#include <string>

#include "platform/firewall.h"

namespace cv::deskhost {

// Full path of deskhost's executable; empty when it cannot be read.
std::string GetModuleFilePath();

struct FirewallContext {
  platform::FirewallBackend* backend = nullptr;
  bool profile = false;  // authorised applications can be used
  bool policy = false;   // rules can be used
};

// Fills profile and policy; the back end's Init result.
int FirewallInit(FirewallContext* context);
// One entry, added when it is missing: a rule named `name` at version class
// 0, else an enabled authorised application for `path`. 1 when the context
// lacks the interface that class needs.
int AddFirewallEntry(const std::string& path, const std::string& name, const FirewallContext& context,
                     int version_class);
int RemoveFirewallEntry(const std::string& path, const std::string& name, const FirewallContext& context,
                        int version_class);

// Adds the missing entries while the firewall is on / removes all five.
void AddFirewallExceptions();
void RemoveFirewallExceptions();

// The same on a given back end, for deskhost's executable `exe_path`.
void AddFirewallExceptions(platform::FirewallBackend& backend, const std::string& exe_path, int version_class);
void RemoveFirewallExceptions(platform::FirewallBackend& backend, const std::string& exe_path, int version_class);

}  // namespace cv::deskhost
