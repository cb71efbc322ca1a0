#pragma once
// Signals and slots: a signal holds member-function slots of objects that
// derive from has_slots. An object that dies disconnects itself from every
// signal it is connected to; a signal that dies lets go of its objects. A
// slot disconnected (or whose object died) during an emission is not called
// after that. Connections are guarded by one process-wide lock, never held
// while a slot runs.
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace sigslot {

namespace detail {
inline std::recursive_mutex& Lock() {
  static std::recursive_mutex lock;
  return lock;
}
}  // namespace detail

class has_slots;

class signal_base {
 public:
  virtual ~signal_base() = default;
  // Called by a dying has_slots object.
  virtual void slot_disconnect(has_slots* obj) = 0;
};

class has_slots {
 public:
  has_slots() = default;
  // A copy is connected to nothing.
  has_slots(const has_slots&) {}
  has_slots& operator=(const has_slots&) { return *this; }
  virtual ~has_slots() { disconnect_all(); }

  void signal_connect(signal_base* sender) {
    std::lock_guard<std::recursive_mutex> lock(detail::Lock());
    senders_.insert(sender);
  }
  void signal_disconnect(signal_base* sender) {
    std::lock_guard<std::recursive_mutex> lock(detail::Lock());
    senders_.erase(sender);
  }
  void disconnect_all() {
    std::lock_guard<std::recursive_mutex> lock(detail::Lock());
    const std::set<signal_base*> senders = std::move(senders_);
    senders_.clear();
    for (signal_base* s : senders) s->slot_disconnect(this);
  }

 private:
  std::set<signal_base*> senders_;
};

template <class... Args>
class signal : public signal_base {
 public:
  signal() = default;
  signal(const signal&) = delete;
  signal& operator=(const signal&) = delete;
  ~signal() override { disconnect_all(); }

  template <class T>
  void connect(T* obj, void (T::*method)(Args...)) {
    std::lock_guard<std::recursive_mutex> lock(detail::Lock());
    auto c = std::make_shared<Connection>();
    c->obj = obj;
    c->call = [obj, method](Args... args) { (obj->*method)(args...); };
    connections_.push_back(std::move(c));
    obj->signal_connect(this);
  }

  void disconnect(has_slots* obj) {
    std::lock_guard<std::recursive_mutex> lock(detail::Lock());
    if (Remove(obj)) obj->signal_disconnect(this);
  }

  void disconnect_all() {
    std::lock_guard<std::recursive_mutex> lock(detail::Lock());
    for (auto& c : connections_) {
      c->alive = false;
      c->obj->signal_disconnect(this);
    }
    connections_.clear();
  }

  void slot_disconnect(has_slots* obj) override {
    std::lock_guard<std::recursive_mutex> lock(detail::Lock());
    Remove(obj);
  }

  bool is_empty() const {
    std::lock_guard<std::recursive_mutex> lock(detail::Lock());
    return connections_.empty();
  }

  void emit(Args... args) {
    std::vector<std::shared_ptr<Connection>> now;
    {
      std::lock_guard<std::recursive_mutex> lock(detail::Lock());
      now = connections_;
    }
    for (auto& c : now) {
      bool alive;
      {
        std::lock_guard<std::recursive_mutex> lock(detail::Lock());
        alive = c->alive;
      }
      if (alive) c->call(args...);
    }
  }
  void operator()(Args... args) { emit(args...); }

 private:
  struct Connection {
    has_slots* obj = nullptr;
    std::function<void(Args...)> call;
    bool alive = true;
  };

  // Drops every connection of obj; true when there was one.
  bool Remove(has_slots* obj) {
    bool found = false;
    for (auto& c : connections_) {
      if (c->obj == obj) {
        c->alive = false;
        found = true;
      }
    }
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [](const std::shared_ptr<Connection>& c) { return !c->alive; }),
                       connections_.end());
    return found;
  }

  std::vector<std::shared_ptr<Connection>> connections_;
};

template <class... A>
using signal0 = signal<>;
template <class A1>
using signal1 = signal<A1>;
template <class A1, class A2>
using signal2 = signal<A1, A2>;
template <class A1, class A2, class A3>
using signal3 = signal<A1, A2, A3>;

}  // namespace sigslot
