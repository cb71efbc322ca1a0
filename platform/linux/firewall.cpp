#include "platform/firewall.h"

#include <cerrno>

namespace cv::platform {
namespace {

// No program-based firewall interface exists: every call fails as a system
// without the firewall objects would.
class NoFirewall final : public FirewallBackend {
 public:
  int Init(bool* has_rules) override {
    *has_rules = false;
    return ENOSYS;
  }
  int FirewallEnabled(bool*) override { return ENOSYS; }
  int FindRule(const std::string&) override { return ENOSYS; }
  int AddRule(const FirewallRule&) override { return ENOSYS; }
  int RemoveRule(const std::string&) override { return ENOSYS; }
  int FindApplication(const std::string&, FirewallApplication*) override { return ENOSYS; }
  int AddApplication(const FirewallApplication&) override { return ENOSYS; }
  int RemoveApplication(const std::string&) override { return ENOSYS; }
};

}  // namespace

std::unique_ptr<FirewallBackend> SystemFirewall() { return std::make_unique<NoFirewall>(); }

}  // namespace cv::platform
