#include "deskhost/server/firewall_entries.h"

#include "common/strings.h"
#include "deskhost/server/plugin_notify.h"
#include "platform/paths.h"

namespace cv::deskhost {
namespace {

// The five programs in the order they are handled: file name beside
// deskhost (empty: deskhost itself) and the string-table entry naming it.
struct FirewallProgram {
  const char* file;
  uint32_t name_id;
};
constexpr FirewallProgram kFirewallPrograms[] = {
    {"", 120}, {"vidpump", 127}, {"audpump", 128}, {"ctrlagent", 171}, {"netbridge", 167},
};

enum class Operation { kAdd, kRemove };

// Steps 3 of both operations: every entry of the table, in order.
void ForEachProgram(const FirewallContext& context, const std::string& exe_path, int version_class,
                    Operation operation) {
  const size_t slash = exe_path.rfind('/');
  if (slash == std::string::npos) return;
  const std::string dir = exe_path.substr(0, slash);
  for (const FirewallProgram& program : kFirewallPrograms) {
    const std::string path = *program.file ? dir + "/" + program.file : exe_path;
    const char* name = LoadTableString(DeskhostStringTable(), program.name_id, UserLanguage());
    if (operation == Operation::kAdd)
      AddFirewallEntry(path, name, context, version_class);
    else
      RemoveFirewallEntry(path, name, context, version_class);
  }
}

}  // namespace

std::string GetModuleFilePath() { return platform::ExecutablePath(); }

int FirewallInit(FirewallContext* context) {
  bool has_rules = false;
  const int result = context->backend->Init(&has_rules);
  context->policy = result == 0 && has_rules;
  context->profile = result == 0;
  return result;
}

int AddFirewallEntry(const std::string& path, const std::string& name, const FirewallContext& context,
                     int version_class) {
  if (version_class == 0) {
    if (!context.policy) return 1;
    // Any rule of that name counts, whatever it allows and whether enabled.
    if (context.backend->FindRule(name) == 0) return 0;
    platform::FirewallRule rule;
    rule.allow = true;
    rule.inbound = true;
    rule.enabled = true;
    rule.interface_types = "ALL";
    rule.description = name;
    rule.name = name;
    rule.application = path;
    return context.backend->AddRule(rule);
  }
  if (!context.profile) return 1;
  platform::FirewallApplication found;
  if (context.backend->FindApplication(path, &found) == 0 && found.enabled) return 0;
  // A disabled entry is replaced by an enabled one.
  return context.backend->AddApplication(platform::FirewallApplication{path, name, true});
}

int RemoveFirewallEntry(const std::string& path, const std::string& name, const FirewallContext& context,
                        int version_class) {
  if (version_class == 0) {
    if (!context.policy) return 1;
    return context.backend->RemoveRule(name);
  }
  if (!context.profile) return 1;
  return context.backend->RemoveApplication(path);
}

void AddFirewallExceptions(platform::FirewallBackend& backend, const std::string& exe_path, int version_class) {
  // 1. Reach the firewall.
  FirewallContext context{&backend};
  if (FirewallInit(&context) != 0) return;
  // 2. Only while the firewall of the current profile is on.
  bool enabled = false;
  if (backend.FirewallEnabled(&enabled) != 0 || !enabled) return;
  // 3. The five entries.
  ForEachProgram(context, exe_path, version_class, Operation::kAdd);
}

void RemoveFirewallExceptions(platform::FirewallBackend& backend, const std::string& exe_path, int version_class) {
  FirewallContext context{&backend};
  if (FirewallInit(&context) != 0) return;
  ForEachProgram(context, exe_path, version_class, Operation::kRemove);
}

void AddFirewallExceptions() {
  auto backend = platform::SystemFirewall();
  AddFirewallExceptions(*backend, GetModuleFilePath(), GetWindowsVersionClass());
}

void RemoveFirewallExceptions() {
  auto backend = platform::SystemFirewall();
  RemoveFirewallExceptions(*backend, GetModuleFilePath(), GetWindowsVersionClass());
}

}  // namespace cv::deskhost
