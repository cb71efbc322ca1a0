/*
 * Records the input an X display delivers to one window. The constructor opens a connection, maps
 * an override-redirect window over the whole screen, takes the focus and starts a thread that owns
 * that connection from then on. The thread turns key, button and motion events into RecordedEvent
 * entries under mutex_ and wakes changed_, which Events, Clear and the waits read; keymap change
 * notices make it fetch the Xkb keymap again. Focus, KeyDown and KeyHasSymbols each open a short
 * second connection instead of touching the thread's. The destructor stops the thread through a
 * pipe before freeing the X resources.
 */
#include "tests/support/x_events/x_event_recorder.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>

extern char** environ;

namespace cv::test {

// The display, the recording window, the keymap used to translate keycodes, and the Xkb event
// code, which is -1 until the extension answers.
struct XEventRecorder::Connection {
  Display* dpy = nullptr;
  Window window = None;
  XkbDescPtr keymap = nullptr;
  int xkb_event = -1;
};

XEventRecorder::XEventRecorder(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return;
  // The keymap is fetched before the extension check, so even when that check fails and the
  // recorder stays not ok, the destructor still frees it along with the display.
  conn_ = new Connection{dpy, None, XkbGetMap(dpy, XkbAllClientInfoMask, XkbUseCoreKbd)};
  int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  // XkbQueryExtension writes the event base into xkb_event; every Xkb notice arrives with that one
  // event type, which Run compares against.
  if (!XkbQueryExtension(dpy, &opcode, &conn_->xkb_event, &error_base, &major, &minor)) return;
  // Asking for new-keyboard and map notices is what lets Run reload the keymap after setxkbmap or
  // a mapping change.
  XkbSelectEvents(dpy, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                  XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
  const int screen = DefaultScreen(dpy);
  XSetWindowAttributes attrs{};
  // Override-redirect keeps a window manager from reparenting or moving the window, so root
  // coordinates and focus stay as the test sets them.
  attrs.override_redirect = True;
  // StructureNotifyMask is needed for the MapNotify awaited below; its other structure events are
  // dropped by Run's default case.
  attrs.event_mask =
      KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
  conn_->window =
      XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen), 0,
                    CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
  XMapRaised(dpy, conn_->window);
  // Wait (bounded) for the window to be shown before taking the focus.
  for (int i = 0; i < 500; ++i) {
    XEvent ev;
    // At most 500 checks with 10 ms sleeps, about 5 s; ok_ only turns true here.
    if (XCheckTypedWindowEvent(dpy, conn_->window, MapNotify, &ev)) {
      ok_ = true;
      break;
    }
    usleep(10000);
  }
  if (!ok_) return;
  // X accepts the focus only on a viewable window, hence after MapNotify; XSync makes sure the
  // request is done before the thread takes over.
  XSetInputFocus(dpy, conn_->window, RevertToParent, CurrentTime);
  XSync(dpy, False);
  // The pipe is the thread's stop signal; if it cannot be made, ok_ goes back to false and no
  // thread starts.
  if (pipe(stop_pipe_) != 0) {
    ok_ = false;
    return;
  }
  // Started last: from here on the connection belongs to the thread alone.
  thread_ = std::thread([this] { Run(); });
}

XEventRecorder::~XEventRecorder() {
  if (thread_.joinable()) {
    // One byte makes the read end readable and ends Run's poll; the join has to come before the
    // pipe and the display the thread uses are closed.
    const char byte = 1;
    (void)!write(stop_pipe_[1], &byte, 1);
    thread_.join();
  }
  // Entries that are still -1, because the pipe was never created, are skipped.
  for (int fd : stop_pipe_) {
    if (fd >= 0) close(fd);
  }
  if (conn_) {
    if (conn_->window != None) XDestroyWindow(conn_->dpy, conn_->window);
    if (conn_->keymap) XkbFreeKeyboard(conn_->keymap, 0, True);
    XCloseDisplay(conn_->dpy);
    delete conn_;
  }
}

void XEventRecorder::Focus() {
  // Xlib on this connection belongs to the recorder thread; a second
  // connection sets the focus instead.
  Display* other = XOpenDisplay(DisplayString(conn_->dpy));
  if (!other) return;
  XSetInputFocus(other, conn_->window, RevertToParent, CurrentTime);
  XSync(other, False);
  XCloseDisplay(other);
}

bool XEventRecorder::KeyDown(unsigned keycode) {
  // XQueryKeymap fills 256 bits, one per keycode: keycode 38 is bit 38 % 8 = 6 of byte 38 / 8 = 4.
  // Codes from 256 up give false without indexing.
  Display* other = XOpenDisplay(DisplayString(conn_->dpy));
  if (!other) return false;
  char keys[32] = {};
  XQueryKeymap(other, keys);
  XCloseDisplay(other);
  return keycode < 256 && (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

bool XEventRecorder::KeyHasSymbols(unsigned keycode) {
  Display* other = XOpenDisplay(DisplayString(conn_->dpy));
  if (!other) return false;
  int per_key = 0;
  // The keycode's row of keysyms, per_key wide; true if any column holds a symbol, and a null row
  // counts as none.
  KeySym* syms = XGetKeyboardMapping(other, static_cast<KeyCode>(keycode), 1, &per_key);
  bool any = false;
  for (int i = 0; syms && i < per_key; ++i) any = any || syms[i] != NoSymbol;
  if (syms) XFree(syms);
  XCloseDisplay(other);
  return any;
}

void XEventRecorder::Run() {
  Display* dpy = conn_->dpy;
  for (;;) {
    // Everything already queued is drained before waiting, since poll on the socket does not see
    // events that Xlib has already read into its queue.
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      // Motion is the default type, so the MotionNotify case only fills in coordinates and state.
      RecordedEvent rec{RecordedEvent::Type::kMotion};
      // A keymap notice is not recorded; it is handled in arrival order, so key events after it
      // are translated with the new map. Under DelayMappingReads the reload waits first, and keys
      // that arrive meanwhile stay queued until it is done.
      if (ev.type == conn_->xkb_event || ev.type == MappingNotify) {
        if (const int delay = mapping_delay_ms_.load(); delay > 0) usleep(delay * 1000);
        // As the toolkits do: the whole keymap again, from the server.
        if (conn_->keymap) XkbFreeKeyboard(conn_->keymap, 0, True);
        conn_->keymap = XkbGetMap(dpy, XkbAllClientInfoMask, XkbUseCoreKbd);
        continue;
      }
      switch (ev.type) {
        case KeyPress:
        case KeyRelease: {
          rec.type = ev.type == KeyPress ? RecordedEvent::Type::kKeyPress : RecordedEvent::Type::kKeyRelease;
          rec.keycode = ev.xkey.keycode;
          rec.state = ev.xkey.state;
          rec.x = ev.xkey.x_root;
          rec.y = ev.xkey.y_root;
          KeySym sym = NoSymbol;
          unsigned int mods = 0;
          if (conn_->keymap) {
            // Keysym for this keycode under the event's modifier state; the consumed modifiers in
            // mods go unused. Without a keymap the keysym stays NoSymbol and character 0.
            XkbTranslateKeyCode(conn_->keymap, static_cast<KeyCode>(ev.xkey.keycode), ev.xkey.state, &mods, &sym);
          }
          rec.keysym = sym;
          rec.character = sym == NoSymbol ? 0 : xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
          break;
        }
        case ButtonPress:
        case ButtonRelease:
          rec.type = ev.type == ButtonPress ? RecordedEvent::Type::kButtonPress : RecordedEvent::Type::kButtonRelease;
          rec.button = ev.xbutton.button;
          rec.state = ev.xbutton.state;
          rec.x = ev.xbutton.x_root;
          rec.y = ev.xbutton.y_root;
          break;
        case MotionNotify:
          rec.x = ev.xmotion.x_root;
          rec.y = ev.xmotion.y_root;
          rec.state = ev.xmotion.state;
          break;
        default:
          // Other events, such as MapNotify from the structure mask, are dropped.
          continue;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(rec);
      }
      // Notified after the lock is released, so waiters wake to a free mutex.
      changed_.notify_all();
    }
    // Sleeps until the server sends data or the stop byte arrives; the 100 ms time-out makes the
    // loop look again regardless, and a failed poll is just retried.
    pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, 100) < 0) continue;
    if (fds[1].revents) return;
  }
}

std::vector<RecordedEvent> XEventRecorder::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

void XEventRecorder::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

bool XEventRecorder::WaitFor(const std::function<bool(const std::vector<RecordedEvent>&)>& done, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate sees events_ with mutex_ held, so it must not call Events or Clear; the result
  // is its value at the end, false on time-out.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return done(events_); });
}

std::vector<RecordedEvent> XEventRecorder::WaitForType(RecordedEvent::Type type, size_t count, int timeout_ms) {
  auto of_type = [type](const std::vector<RecordedEvent>& events) {
    std::vector<RecordedEvent> out;
    for (const auto& e : events) {
      if (e.type == type) out.push_back(e);
    }
    return out;
  };
  // The wait's outcome is ignored: after a time-out, the events of that type recorded so far are
  // returned, possibly fewer than count.
  WaitFor([&](const std::vector<RecordedEvent>& events) { return of_type(events).size() >= count; }, timeout_ms);
  return of_type(Events());
}

bool SetKeyboardLayout(const std::string& display, const std::string& layout) {
  const char* argv[] = {"setxkbmap", "-display", display.c_str(), layout.c_str(), nullptr};
  pid_t pid = -1;
  // posix_spawnp searches PATH for setxkbmap; success needs the child to be reaped and to exit
  // with status 0.
  if (posix_spawnp(&pid, "setxkbmap", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace cv::test
