// The X error trap on a private X server, with two connections of ours and a third standing in for
// the host's, whose own error handler is in place before any trap opens: an error reaches the trap
// of its own connection, the innermost one, and only that; the host's errors reach the host.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/linux/x11_error_trap.h"
#include "tools/clap-host/x11/x_server.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

using editor::x11::ErrorTrap;

// The host's handler: counts the errors of each connection it is given.
std::vector<Display*> hostSaw;
int hostHandler(Display* display, XErrorEvent*) {
  hostSaw.push_back(display);
  return 0;
}

class XErrorTrap : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = std::make_unique<testhost::XServer>(64, 64); }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    ASSERT_TRUE(server->running());
    ours = XOpenDisplay(server->name().c_str());
    other = XOpenDisplay(server->name().c_str());
    host = XOpenDisplay(server->name().c_str());
    ASSERT_TRUE(ours && other && host);
    hostSaw.clear();
    before = XSetErrorHandler(&hostHandler);
  }
  void TearDown() override {
    XSetErrorHandler(before);
    for (Display* d : {ours, other, host})
      if (d) XCloseDisplay(d);
  }

  // A request of `display` that fails: a window id the connection owns but never made. Its
  // error is read by the sync.
  static void failOn(Display* display) {
    XMapWindow(display, XAllocID(display));
    XSync(display, False);
  }

  static inline std::unique_ptr<testhost::XServer> server;
  Display* ours = nullptr;   // the editor window's connection
  Display* other = nullptr;  // a second editor window's
  Display* host = nullptr;   // the host's
  XErrorHandler before = nullptr;
};

TEST_F(XErrorTrap, TakesItsOwnConnectionsErrorsAndPassesTheHostsOn) {
  {
    ErrorTrap trap(ours);
    EXPECT_FALSE(trap.failed());
    failOn(host);  // the host's call inside ours, as from a host callback
    EXPECT_FALSE(trap.failed()) << "the host's error is not ours";
    EXPECT_EQ(hostSaw, std::vector<Display*>{host}) << "the host's error reaches the host";
    failOn(ours);
    EXPECT_TRUE(trap.failed());
    EXPECT_EQ(hostSaw.size(), 1u) << "our error stays ours";
    trap.clear();
    EXPECT_FALSE(trap.failed());
  }
  EXPECT_EQ(XSetErrorHandler(&hostHandler), &hostHandler) << "the host's handler is back";
  failOn(host);
  EXPECT_EQ(hostSaw.size(), 2u);
}

TEST_F(XErrorTrap, NestedTrapsKeepTheirOwnErrors) {
  ErrorTrap outer(ours);
  failOn(ours);
  {
    ErrorTrap inner(ours);
    EXPECT_FALSE(inner.failed()) << "the outer trap's error is not the inner's";
  }
  EXPECT_TRUE(outer.failed()) << "a trap opened inside does not clear the outer one's error";
  outer.clear();
  {
    ErrorTrap inner(ours);
    failOn(ours);
    EXPECT_TRUE(inner.failed());
  }
  EXPECT_FALSE(outer.failed()) << "the inner trap took its error";
  EXPECT_TRUE(hostSaw.empty());
}

TEST_F(XErrorTrap, NestedTrapsOfTwoConnectionsEachTakeTheirOwn) {
  ErrorTrap first(ours);
  {
    ErrorTrap second(other);
    failOn(ours);  // arrives while the other connection's trap is innermost
    EXPECT_FALSE(second.failed());
    EXPECT_TRUE(first.failed());
    failOn(other);
    EXPECT_TRUE(second.failed());
    failOn(host);
  }
  first.clear();
  failOn(other);  // no trap of its own any more: as if none were there
  EXPECT_FALSE(first.failed());
  EXPECT_EQ(hostSaw, (std::vector<Display*>{host, other}));
}

}  // namespace
