// The firewall entries' flow against a recording back end: what is added,
// kept, replaced and removed for each interface, with the firewall on and
// off; and the system's own back end, which has no firewall interface.
#include "deskhost/server/firewall_entries.h"

#include <gtest/gtest.h>

#include <map>

namespace cv::deskhost {
namespace {

using platform::FirewallApplication;
using platform::FirewallRule;

// The deskhost path that is passed to the add and remove calls in every test.
const std::string kExe = "/opt/cv/bin/deskhost";
// The five programs in the order their entries are added, each with its rule name. Trailing spaces
// are part of two names.
const std::vector<std::pair<std::string, std::string>> kEntries = {
    {"/opt/cv/bin/deskhost", "Corvantel® Vuruze"},  // the window title's text
    {"/opt/cv/bin/vidpump", "Corvantel® Frame Server"},   {"/opt/cv/bin/audpump", "Corvantel® Audio Server "},
    {"/opt/cv/bin/ctrlagent", "Corvantel® INPUT Server"}, {"/opt/cv/bin/netbridge", "Corvantel® PROXY Server "},
};

// A firewall held in memory that records every change in order.
class RecordingFirewall : public platform::FirewallBackend {
 public:
  // These switches set what Init returns, whether rules are reported available, and whether the
  // firewall reports itself on.
  int init_result = 0;
  bool has_rules = true;
  bool enabled = true;
  std::map<std::string, FirewallRule> rules;
  std::map<std::string, FirewallApplication> applications;
  // Only adds and removes are logged, in call order. Finds are not, so an empty log means nothing
  // was changed.
  std::vector<std::string> changes;

  int Init(bool* rules_available) override {
    *rules_available = has_rules;
    return init_result;
  }
  int FirewallEnabled(bool* on) override {
    *on = enabled;
    return 0;
  }
  int FindRule(const std::string& name) override { return rules.count(name) ? 0 : ENOENT; }
  int AddRule(const FirewallRule& rule) override {
    changes.push_back("add rule " + rule.name);
    rules[rule.name] = rule;
    return 0;
  }
  int RemoveRule(const std::string& name) override {
    changes.push_back("remove rule " + name);
    // A removal is logged even when nothing matched. Tests therefore see every remove that was
    // attempted.
    return rules.erase(name) ? 0 : ENOENT;
  }
  int FindApplication(const std::string& path, FirewallApplication* found) override {
    auto it = applications.find(path);
    if (it == applications.end()) return ENOENT;
    *found = it->second;
    return 0;
  }
  int AddApplication(const FirewallApplication& application) override {
    changes.push_back("add application " + application.path);
    applications[application.path] = application;
    return 0;
  }
  int RemoveApplication(const std::string& path) override {
    changes.push_back("remove application " + path);
    return applications.erase(path) ? 0 : ENOENT;
  }
};

// Lists the change lines for all five entries in kEntries order. The path is used where the
// application interface is keyed by path, and the name where rules are keyed by name.
std::vector<std::string> Expected(const std::string& what, bool by_path) {
  std::vector<std::string> lines;
  for (const auto& [path, name] : kEntries) lines.push_back(what + (by_path ? path : name));
  return lines;
}

TEST(FirewallEntriesTest, RulesForTheFiveProgramsAreAddedInOrderWithTheirFields) {
  RecordingFirewall fw;
  // Version class 0 goes through the rule interface, keying each rule by its name.
  AddFirewallExceptions(fw, kExe, 0);
  EXPECT_EQ(fw.changes, Expected("add rule ", false));
  for (const auto& [path, name] : kEntries) {
    const FirewallRule& rule = fw.rules.at(name);
    EXPECT_EQ(rule.application, path);
    EXPECT_EQ(rule.description, name);
    EXPECT_TRUE(rule.allow);
    EXPECT_TRUE(rule.inbound);
    EXPECT_TRUE(rule.enabled);
    EXPECT_EQ(rule.interface_types, "ALL");
  }
  // A second run right after adds nothing.
  fw.changes.clear();
  // Every rule is now found by name, so nothing is added a second time.
  AddFirewallExceptions(fw, kExe, 0);
  EXPECT_TRUE(fw.changes.empty());
}

TEST(FirewallEntriesTest, AnExistingRuleOfTheSameNameStaysAsItIs) {
  RecordingFirewall fw;
  // A rule that shares only its name with an entry counts as present and is left untouched. The
  // other four are still added.
  const FirewallRule other{kEntries[1].second, "someone else's", "/usr/bin/other", false, false, false, ""};
  fw.rules[other.name] = other;
  AddFirewallExceptions(fw, kExe, 0);
  EXPECT_EQ(fw.changes.size(), 4u);
  EXPECT_EQ(fw.rules.at(other.name).application, "/usr/bin/other");
  EXPECT_FALSE(fw.rules.at(other.name).enabled);
}

TEST(FirewallEntriesTest, WithTheFirewallOffAddChangesNothingButRemoveStillRemoves) {
  // Class 0 removes rules, while classes 1 and 2 remove applications by path. Removal runs even
  // after the firewall reports itself off.
  for (int version_class : {0, 1, 2}) {
    SCOPED_TRACE(version_class);
    RecordingFirewall fw;
    AddFirewallExceptions(fw, kExe, version_class);
    fw.enabled = false;
    fw.changes.clear();
    AddFirewallExceptions(fw, kExe, version_class);
    EXPECT_TRUE(fw.changes.empty());
    RemoveFirewallExceptions(fw, kExe, version_class);
    EXPECT_EQ(fw.changes, Expected(version_class == 0 ? "remove rule " : "remove application ", version_class != 0));
    EXPECT_TRUE(fw.rules.empty());
    EXPECT_TRUE(fw.applications.empty());
  }
}

TEST(FirewallEntriesTest, RemovingMissingEntriesHasNoEffect) {
  RecordingFirewall fw;
  fw.rules["unrelated"] = FirewallRule{"unrelated"};
  RemoveFirewallExceptions(fw, kExe, 0);
  EXPECT_EQ(fw.rules.size(), 1u);
}

TEST(FirewallEntriesTest, OlderInterfaceReplacesADisabledApplicationByAnEnabledOne) {
  RecordingFirewall fw;
  // With rules unavailable, class 2 uses applications. The disabled entry is overwritten by an
  // enabled one without a separate remove, while the enabled entry keeps its own name.
  fw.has_rules = false;
  fw.applications[kEntries[0].first] = FirewallApplication{kEntries[0].first, "old", false};
  fw.applications[kEntries[2].first] = FirewallApplication{kEntries[2].first, "kept", true};
  AddFirewallExceptions(fw, kExe, 2);
  EXPECT_EQ(fw.changes,
            (std::vector<std::string>{"add application " + kEntries[0].first, "add application " + kEntries[1].first,
                                      "add application " + kEntries[3].first, "add application " + kEntries[4].first}));
  EXPECT_TRUE(fw.applications.at(kEntries[0].first).enabled);
  EXPECT_EQ(fw.applications.at(kEntries[0].first).name, kEntries[0].second);
  EXPECT_EQ(fw.applications.at(kEntries[2].first).name, "kept");
}

TEST(FirewallEntriesTest, WithoutTheNeededInterfaceNothingIsTouched) {
  struct Case {
    int init_result;
    bool has_rules;
    int version_class;
    std::string exe;
  };
  // The cases are Init failing, rules missing for class 0, Init failing for class 2, and an
  // executable given without a directory. None of them may touch the firewall.
  for (const Case& c : {Case{ENOSYS, true, 0, kExe}, Case{0, false, 0, kExe}, Case{ENOSYS, true, 2, kExe},
                        Case{0, true, 0, "deskhost"}}) {
    RecordingFirewall fw;
    fw.init_result = c.init_result;
    fw.has_rules = c.has_rules;
    AddFirewallExceptions(fw, c.exe, c.version_class);
    RemoveFirewallExceptions(fw, c.exe, c.version_class);
    EXPECT_TRUE(fw.changes.empty()) << c.version_class << " " << c.exe;
  }
  const FirewallContext no_policy{nullptr, true, false};
  // These free functions return 1 for the given contexts, with both class 0 and class 1.
  EXPECT_EQ(AddFirewallEntry(kExe, "x", no_policy, 0), 1);
  EXPECT_EQ(RemoveFirewallEntry(kExe, "x", no_policy, 0), 1);
  const FirewallContext none{nullptr, false, false};
  EXPECT_EQ(AddFirewallEntry(kExe, "x", none, 1), 1);
  EXPECT_EQ(RemoveFirewallEntry(kExe, "x", none, 1), 1);
}

TEST(FirewallEntriesTest, TheSystemHasNoFirewallInterface) {
  auto backend = platform::SystemFirewall();
  FirewallContext context{backend.get()};
  // The system back end fails Init with ENOSYS and leaves both the profile and the policy unset.
  // After that, the argument-free add and remove just return.
  EXPECT_EQ(FirewallInit(&context), ENOSYS);
  EXPECT_FALSE(context.profile);
  EXPECT_FALSE(context.policy);
  // Both operations return quietly.
  AddFirewallExceptions();
  RemoveFirewallExceptions();
}

}  // namespace
}  // namespace cv::deskhost
