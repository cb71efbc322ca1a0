#pragma once
// The system firewall's per-program entries, as deskhost keeps them for its
// five programs: either rules looked up by name (the newer interface) or
// authorised applications of the current profile looked up by program path
// (the older one). Results are 0 or an errno value.
//
// There is no such interface here: firewalls on this system match ports and
// addresses, not programs, and deskhost runs as the user. SystemFirewall()
// therefore returns a back end whose Init reports ENOSYS ("no firewall
// interface"); callers then change nothing. Other back ends (tests) fill the
// same contract.
#include <memory>
#include <string>

namespace cv::platform {

// An inbound allow rule for one program.
struct FirewallRule {
  std::string name;
  std::string description;
  std::string application;  // the program's path
  bool enabled = true;
  bool allow = true;            // action
  bool inbound = true;          // direction
  std::string interface_types;  // "ALL"
};

// An authorised application of the current profile.
struct FirewallApplication {
  std::string path;
  std::string name;
  bool enabled = true;
};

class FirewallBackend {
 public:
  virtual ~FirewallBackend() = default;

  // Reaches the firewall. 0 when the current profile (and so the
  // authorised applications) can be used; *has_rules is set when rules can
  // be used too. Nothing below is called after a failure.
  virtual int Init(bool* has_rules) = 0;
  // The current profile's on/off state.
  virtual int FirewallEnabled(bool* enabled) = 0;

  // Rules, by name: FindRule 0 when it exists.
  virtual int FindRule(const std::string& name) = 0;
  virtual int AddRule(const FirewallRule& rule) = 0;
  virtual int RemoveRule(const std::string& name) = 0;

  // Authorised applications, by path: FindApplication 0 with *found filled
  // when it exists. AddApplication replaces an entry of the same path.
  virtual int FindApplication(const std::string& path, FirewallApplication* found) = 0;
  virtual int AddApplication(const FirewallApplication& application) = 0;
  virtual int RemoveApplication(const std::string& path) = 0;
};

// The system's firewall for this process (see above: none here).
std::unique_ptr<FirewallBackend> SystemFirewall();

}  // namespace cv::platform
