// No share test may register with the machine's own mDNS responder: the D-Bus system bus points at
// nothing unless a test starts a bus of its own.
#include <cstdlib>

namespace {
const bool system_bus_cut = [] {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kavrel-test-system-bus", 1);
    return true;
}();
}  // namespace
