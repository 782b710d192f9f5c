/*
 * Checks how names are cut to fit and how the various ids are formed. Names are measured both in
 * characters and in bytes, so the inputs mix ASCII with characters of two and three bytes. The
 * computer name and the device id depend on process-wide state, environment variables and a
 * machine id override, which their tests clear again at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "share/discovery.h"
#include "share/share.h"

namespace kavrel::share {
namespace {

// An empty string passes too, so callers check the length separately.
bool is_lower_hex(const std::string& s) {
    return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(ShareNames, InstanceNamesDropDotsAndFitOneDnsLabel) {
    const std::string id = "abcdef0123456789";
    const std::string long_ascii(100, 'n');
    const std::string long_wide = [] {
        std::string s;
        for (int i = 0; i < 40; ++i) s += "\xE6\x97\xA5";  // 3 bytes each
        return s;
    }();
    struct Case {
        std::string name;
        std::string expected;
    } cases[] = {
        {"Mr. Smith's PC", "Mr Smith's PC (abcdef)"},
        {"a.b.c", "abc (abcdef)"},
        {long_ascii, std::string(40, 'n') + " (abcdef)"},
        // 40 characters of 3 bytes would make a 129-byte label: cut to 54 bytes, whole characters.
        {long_wide, long_wide.substr(0, 54) + " (abcdef)"},
        {"\xC3\xA9" + std::string(60, 'x'), "\xC3\xA9" + std::string(39, 'x') + " (abcdef)"},
    };
    // The suffix " (abcdef)" takes 9 bytes, which leaves 54 of the 63 a DNS label may have. The
    // 40-character limit applies first: one two-byte letter and 39 x make 41 bytes and stay whole.
    for (const auto& c : cases) {
        auto got = instance_name(c.name, id);
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_LE(got.size(), DNS_LABEL_MAX);
    }
    // A cut that would fall inside a character moves back to its start.
    std::string mixed = "a";
    // One byte plus 18 times 3 makes 55, one too many. Byte 54 lies inside the last character,
    // which starts at 52, so the cut moves there.
    for (int i = 0; i < 18; ++i) mixed += "\xE6\x97\xA5";
    EXPECT_EQ(instance_name(mixed, id), mixed.substr(0, 52) + " (abcdef)");
}

TEST(ShareNames, FirstCharsCountsCharactersNotBytes) {
    EXPECT_EQ(first_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(first_chars("abc", 10), "abc");
    EXPECT_EQ(first_chars("", 3), "");
}

TEST(ShareNames, ComputerNameFallsBackThroughTheEnvironment) {
    struct Case {
        const char* computername;
        const char* hostname;
        std::string expected;
    } cases[] = {
        {"  Desk  ", "host", "Desk"},
        {"   ", "  box ", "box"},
        {nullptr, nullptr, "Kavrel PC"},
        {nullptr, " \t", "Kavrel PC"},
    };
    for (const auto& c : cases) {
        // A null entry means unset, which is a different case from a blank value; both must fall
        // through to the next source.
        if (c.computername) setenv("COMPUTERNAME", c.computername, 1);
        else unsetenv("COMPUTERNAME");
        if (c.hostname) setenv("HOSTNAME", c.hostname, 1);
        else unsetenv("HOSTNAME");
        EXPECT_EQ(computer_name(), c.expected);
    }
    unsetenv("COMPUTERNAME");
    unsetenv("HOSTNAME");
}

TEST(ShareIds, DeviceIdsAreSixteenHexDigitsPerMachine) {
    set_machine_id("machine-one");
    const auto one = device_id();
    set_machine_id("machine-two");
    const auto two = device_id();
    // Lifts the override. This id then depends on the host, so its form is checked but not its
    // value.
    set_machine_id(std::nullopt);
    const auto real = device_id();
    for (const auto& id : {one, two, real}) {
        EXPECT_EQ(id.size(), 16u);
        EXPECT_TRUE(is_lower_hex(id)) << id;
    }
    EXPECT_NE(one, two);
    // Going back to the first machine must give the first id again, so the id is derived from the
    // machine and is neither random nor kept from the previous call.
    set_machine_id("machine-one");
    EXPECT_EQ(device_id(), one) << "stable for one machine";
    set_machine_id(std::nullopt);
}

TEST(ShareIds, NewIdsAreRandomAndNeverRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        auto id = new_id();
        ASSERT_EQ(id.size(), 32u);
        ASSERT_TRUE(is_lower_hex(id)) << id;
        // insert reports false in second when the id is already in the set.
        ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
    }
}

TEST(ShareIds, FingerprintIsTheSha256OfTheBytes) {
    EXPECT_EQ(fingerprint("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace kavrel::share
