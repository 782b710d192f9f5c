/*
 * Checks the device id against digests computed independently by the sha256sum program. The first
 * test feeds fixed identifiers to device_id_of, covering trimming and blank input. The second
 * reads this machine's id through the shell, compares it with device_id, and then asks for the
 * same value through the command dispatcher.
 */
#include <gtest/gtest.h>

#include "support/dispatch.h"
#include "support/temp_dir.h"
#include "sysinfo/sysinfo.h"

namespace kavrel::sysinfo {
namespace {

// The words are pasted into the command as they stand, so callers supply their own shell quoting.
// The first 64 characters are the hex digest; sha256sum prints a file name column after it.
std::string sha256sum_of(const std::string& shell_words) {
    std::string out;
    EXPECT_EQ(test::run("printf '%s' " + shell_words + " | sha256sum", &out), 0);
    return out.substr(0, 64);
}

TEST(DeviceId, SaltedDigestOfTheTrimmedIdentifier) {
    const std::string want = sha256sum_of("'0123456789abcdef0123456789abcdefpexoru-hallim-v4'");
    EXPECT_EQ(device_id_of("0123456789abcdef0123456789abcdef"), want);
    EXPECT_EQ(device_id_of("0123456789abcdef0123456789abcdef\n"), want);
    EXPECT_EQ(device_id_of(" \t0123456789abcdef0123456789abcdef \r\n"), want);
    EXPECT_EQ(device_id_of(""), "");
    EXPECT_EQ(device_id_of(" \n\t "), "");
}

TEST(DeviceId, ThisMachine) {
    std::string machine;
    test::run("cat /var/lib/dbus/machine-id 2>/dev/null || cat /etc/machine-id 2>/dev/null", &machine);
    const std::string id = device_id();
    // A machine without an identifier gets an empty id, not the digest of the salt alone.
    if (machine.find_first_not_of(" \t\r\n") == std::string::npos) {
        EXPECT_EQ(id, "");
    } else {
        // The shell's $(...) drops the trailing newline, as the trimming does.
        EXPECT_EQ(id, sha256sum_of("\"$(cat /var/lib/dbus/machine-id 2>/dev/null || cat /etc/machine-id)\""
                                   "pexoru-hallim-v4"));
        EXPECT_EQ(id.size(), 64u);
    }
    EXPECT_EQ(device_id(), id);

    CommandTable table;
    register_sysinfo_commands(table);
    Dispatcher d(table, Runtime::instance());
    EXPECT_EQ(test::json_of(test::call(d, "device_id")), Json(id));
}

}  // namespace
}  // namespace kavrel::sysinfo
