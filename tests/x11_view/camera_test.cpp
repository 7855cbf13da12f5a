// The camera goes off when the editor leaves the screen: each trigger on the X server, and
// logind's signals on a private bus from a fake logind that owns the name.
#include <systemd/sd-bus.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/x11_view/view_harness.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x11_view_test {
namespace {

// The path the fake's GetSession answers with, so signals on it count as the window's own session.
// The other path belongs to a session whose signals must change nothing.
constexpr const char* kOurSession = "/org/freedesktop/login1/session/_31";
constexpr const char* kOtherSession = "/org/freedesktop/login1/session/_32";

// logind as far as the window asks and hears it: the name, GetSession, and the signals.
class FakeLogind {
 public:
  FakeLogind() {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, privateBus().c_str());
    sd_bus_set_bus_client(bus_, 1);
    // Each step runs only if the one before it succeeded, so started_ is true only with the bus
    // joined, the name owned and the Manager object in place. The tests assert it before they send
    // anything.
    started_ = sd_bus_start(bus_) >= 0 &&
               sd_bus_request_name(bus_, "org.freedesktop.login1", 0) >= 0 &&
               sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1",
                                        "org.freedesktop.login1.Manager", kManager, this) >= 0;
    // The hook keeps a bare pointer to this object and is not removed here, so the object has to
    // outlive every later pump; logind() sees to that with a static.
    alsoServe([this] { process(); });
  }
  bool started() const { return started_; }
  void process() {
    // sd_bus_process handles at most one message a call and returns 0 when nothing is left, or a
    // negative error, which ends the loop too.
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
  }
  void sleep(bool on) {
    sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                       "PrepareForSleep", "b", int(on));
  }
  void lock(const char* session) {
    sd_bus_emit_signal(bus_, session, "org.freedesktop.login1.Session", "Lock", "");
  }
  void active(const char* session, bool on) {
    sd_bus_message* m = nullptr;
    sd_bus_message_new_signal(bus_, &m, session, "org.freedesktop.DBus.Properties",
                              "PropertiesChanged");
    sd_bus_message_append(m, "s", "org.freedesktop.login1.Session");
    // Active comes second, after IdleHint, so a reader that looks at just the first entry of the
    // dictionary misses it.
    sd_bus_message_append(m, "a{sv}", 2, "IdleHint", "b", 0, "Active", "b", int(on));
    // The signal's signature is sa{sv}as: the list of invalidated properties must be there even
    // when it is empty.
    sd_bus_message_append(m, "as", 0);
    sd_bus_send(bus_, m, nullptr);
    sd_bus_message_unref(m);
  }

 private:
  // Answers the same path whichever session id the caller passes, so the result does not depend on
  // the machine's real session.
  static int getSession(sd_bus_message* call, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(call, "o", kOurSession);
  }
  static constexpr sd_bus_vtable kManager[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetSession", "s", "o", &FakeLogind::getSession, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  sd_bus* bus_ = nullptr;
  bool started_ = false;
};

// One fake serves the whole run, made on first use.
FakeLogind& logind() {
  xServer();  // the bus first
  static FakeLogind fake;
  return fake;
}

TEST(X11CameraOff, TheWindowLeavingTheScreenTurnsTheCameraOffAWindowInFrontDoesNot) {
  Display* d = xServer().display();
  const Atom wmState = XInternAtom(d, "WM_STATE", False);
  const Atom netState = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", False);
  const Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
  // Xlib takes format 32 data as an array of long, even where long has 64 bits. The second element
  // is WM_STATE's icon window, none here.
  auto setWmState = [&](unsigned long parent, long state) {
    long value[2] = {state, 0};
    XChangeProperty(d, parent, wmState, wmState, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(value), 2);
  };
  auto setNetState = [&](unsigned long parent, std::vector<Atom> atoms) {
    XChangeProperty(d, parent, netState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms.data()), int(atoms.size()));
  };
  // Nonzero only after the reparenting trigger ran; the cleanup at the end of each turn goes by it
  // and sets it back.
  unsigned long elsewhere = 0;
  struct Trigger {
    const char* what;
    std::function<void(View&)> act;
    bool off;
  };
  const std::vector<Trigger> triggers = {
      {"our window hidden", [](View& v) { v.window->setVisible(false); }, true},
      {"the host's window unmapped", [&](View& v) { XUnmapWindow(d, v.parent); }, true},
      {"the host's window reparented",
       [&](View& v) {
         elsewhere = xServer().window(100, 100, 1500, 1500);
         XReparentWindow(d, v.parent, elsewhere, 0, 0);
       },
       true},
      {"iconified", [&](View& v) { setWmState(v.parent, IconicState); }, true},
      {"hidden by the window manager",
       [&](View& v) {
         // The hidden atom is placed second, so the whole list has to be searched.
         setNetState(v.parent, {above, hidden});
       },
       true},
      {"the screen saver on", [&](View&) { XForceScreenSaver(d, ScreenSaverActive); }, true},
      {"a window in front", [](View&) { xServer().window(300, 300, 100, 100); }, false},
      {"the host's window moved", [&](View& v) { XMoveWindow(d, v.parent, 50, 50); }, false},
      {"a normal window state", [&](View& v) { setWmState(v.parent, NormalState); }, false},
      {"other window states", [&](View& v) { setNetState(v.parent, {above}); }, false},
  };
  for (const Trigger& t : triggers) {
    SCOPED_TRACE(t.what);
    // A new view for each trigger, so its count starts at 0 and no trigger sees what an earlier
    // one did to a window.
    View view;
    ASSERT_EQ(view.controller.cameraOffs, 0);
    t.act(view);
    // Returns once the server has handled the trigger, so the waits below measure only the view's
    // reaction.
    XSync(d, False);
    if (t.off) {
      EXPECT_TRUE(pumpUntil([&] { return view.controller.cameraOffs > 0; }, 10s));
    } else {
      // An event that must not come cannot be waited for, so the view gets a fixed time in which
      // to get it wrong.
      pump(100ms);
      EXPECT_EQ(view.controller.cameraOffs, 0);
    }
    // The screen saver belongs to the whole server: left on, it would carry over into the next
    // trigger's view.
    XForceScreenSaver(d, ScreenSaverReset);
    if (elsewhere != 0) {
      // Destroying a window destroys its children too, so the view's parent goes back to the root
      // first.
      XReparentWindow(d, view.parent, DefaultRootWindow(d), 0, 0);
      xServer().destroyWindow(elsewhere);
      elsewhere = 0;
    }
    XSync(d, False);
  }
}

TEST(X11CameraOff, LogindSleepLockAndAnInactiveSessionOfOursFromLogindOnly) {
  FakeLogind& fake = logind();
  ASSERT_TRUE(fake.started()) << "no private bus";
  View view;
  int& offs = view.controller.cameraOffs;
  // Sent until the window listens: its matches are asked for without waiting.
  ASSERT_TRUE(pumpUntil(
      [&] {
        fake.sleep(true);
        pump(10ms);
        return offs > 0;
      },
      5s));
  offs = 0;
  // Hearing sleep does not prove that the session's signals are heard yet, so Lock gets a wait of
  // its own.
  ASSERT_TRUE(pumpUntil(
      [&] {
        fake.lock(kOurSession);
        pump(10ms);
        return offs > 0;
      },
      5s));

  struct Case {
    const char* what;
    std::function<void()> send;
    int offs;
  };
  const std::string spoof = "--bus=" + privateBus();
  const std::vector<Case> cases = {
      {"sleep", [&] { fake.sleep(true); }, 1},
      {"waking", [&] { fake.sleep(false); }, 0},
      {"our session locked", [&] { fake.lock(kOurSession); }, 1},
      {"another session locked", [&] { fake.lock(kOtherSession); }, 0},
      {"our session inactive", [&] { fake.active(kOurSession, false); }, 1},
      {"our session active", [&] { fake.active(kOurSession, true); }, 0},
      {"another session inactive", [&] { fake.active(kOtherSession, false); }, 0},
      {"sleep from someone else",
       [&] {
         // The same path, interface and member as the real signal, but from a connection that does
         // not own logind's name. Exit status 0 shows it was sent, so a count of 0 is not for want
         // of a signal.
         EXPECT_EQ(run({"dbus-send", spoof, "--type=signal", "/org/freedesktop/login1",
                        "org.freedesktop.login1.Manager.PrepareForSleep", "boolean:true"}),
                   0);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    offs = 0;
    c.send();
    // A sleep signal after it marks the end of what it caused. What it caused is waited for
    // first: two reasons to turn the camera off read in one go turn it off once.
    if (c.offs > 0) {
      ASSERT_TRUE(pumpUntil([&] { return offs >= c.offs; }, 10s));
    } else {
      // Gives a wrong turn-off time to be counted by itself; merged with the one from the marker
      // below, it would go unseen.
      pump(20ms);
    }
    fake.sleep(true);
    ASSERT_TRUE(pumpUntil([&] { return offs >= c.offs + 1; }, 10s));
    // Leaves room for a surplus turn-off to arrive. For a lock of our session the count goes 0, 1,
    // then 2 with the marker; for waking it goes from 0 to 1, and a 2 would mean waking had
    // counted.
    pump(30ms);
    EXPECT_EQ(offs, c.offs + 1);
  }
}

}  // namespace
}  // namespace x11_view_test
