// Signals: slots called in order with their arguments; an object that dies
// is disconnected; a signal that dies first leaves its objects usable; a
// slot disconnected during an emission is not called after that.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "netbridge/base/sigslot.h"

namespace {

struct Listener : sigslot::has_slots {
  std::vector<std::string>* log;
  std::string name;
  Listener(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
  void OnTwo(int a, const std::string& b) { log->push_back(name + ":" + std::to_string(a) + b); }
  void OnNone() { log->push_back(name); }
};

TEST(SigslotTest, SlotsRunInConnectionOrderWithTheArguments) {
  std::vector<std::string> log;
  Listener x(&log, "x"), y(&log, "y");
  sigslot::signal2<int, const std::string&> sig;
  sig.connect(&x, &Listener::OnTwo);
  sig.connect(&y, &Listener::OnTwo);
  sig(4, "a");
  EXPECT_EQ(log, (std::vector<std::string>{"x:4a", "y:4a"}));
  sig.disconnect(&x);
  sig(5, "b");
  EXPECT_EQ(log.back(), "y:5b");
  EXPECT_EQ(log.size(), 3u);
}

TEST(SigslotTest, AnObjectThatDiesIsDisconnected) {
  std::vector<std::string> log;
  sigslot::signal0<> sig;
  {
    Listener gone(&log, "gone");
    sig.connect(&gone, &Listener::OnNone);
    sig();
  }
  EXPECT_TRUE(sig.is_empty());
  sig();  // must not call into the dead object
  EXPECT_EQ(log, (std::vector<std::string>{"gone"}));
}

TEST(SigslotTest, ASignalThatDiesFirstLeavesItsObjectsAlone) {
  std::vector<std::string> log;
  Listener x(&log, "x");
  {
    sigslot::signal0<> sig;
    sig.connect(&x, &Listener::OnNone);
  }
  // x's destructor must not reach the dead signal (ASan would see it).
}

TEST(SigslotTest, ASlotDisconnectedDuringEmissionIsNotCalledAfterwards) {
  std::vector<std::string> log;
  sigslot::signal0<> sig;
  auto second = std::make_unique<Listener>(&log, "second");
  struct Killer : sigslot::has_slots {
    std::unique_ptr<Listener>* victim;
    void OnNone() { victim->reset(); }
  } killer;
  killer.victim = &second;
  sig.connect(&killer, &Killer::OnNone);
  sig.connect(second.get(), &Listener::OnNone);
  sig();
  EXPECT_TRUE(log.empty());
}

}  // namespace
