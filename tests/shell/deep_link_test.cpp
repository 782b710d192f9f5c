/*
 * Pins how links are normalised, picked out of program arguments, carried in a notification
 * payload and registered with the desktop. Arguments and payloads yield URLs in the same
 * normalised form that normalise_url gives, and what cannot be normalised is no link. The
 * registration tests write into a temporary data home and point PATH at a folder without tools.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/deep_link.h"
#include "shell/deep_link_registration.h"
#include "support/temp_dir.h"

namespace kavrel::shell {
namespace {

const std::vector<std::string> SCHEMES = {"kavrel"};

// Outer whitespace and inner tabs go before parsing, so "au\tth" reads as "auth". A space left in
// the path, query or fragment becomes %20, but one in the host makes the URL invalid.
TEST(DeepLink, UrlsAreNormalised) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    // Dot segments are resolved even when escaped: in /a/%2E%2e/b/. the second segment removes a
    // and the last leaves only its slash, giving /b/. Port 0080 becomes 80, while 99999 is above
    // 65535 and is refused. A scheme has to begin with a letter, so "1kavrel" is none.
    const Case cases[] = {
        {"kavrel://auth/callback?code=abc&state=x", "kavrel://auth/callback?code=abc&state=x"},
        {"KAVREL://Auth/Callback", "kavrel://Auth/Callback"},  // scheme folded, opaque host kept
        {"kavrel://auth/cb?code=a b#frag ment", "kavrel://auth/cb?code=a%20b#frag%20ment"},
        {"kavrel://auth/a b/\xc3\xbc", "kavrel://auth/a%20b/%C3%BC"},
        {"kavrel://auth/a/./b/../c", "kavrel://auth/a/c"},
        {"kavrel://auth/a/%2E%2e/b/.", "kavrel://auth/b/"},
        {"kavrel://auth", "kavrel://auth"},
        {"kavrel://user:pw@host:0080/x", "kavrel://user:pw@host:80/x"},
        {"kavrel:opaque?q", "kavrel:opaque?q"},
        {"kavrel:/only/path", "kavrel:/only/path"},
        {"  kavrel://auth/x\n", "kavrel://auth/x"},
        {"kavrel://au\tth/x", "kavrel://auth/x"},
        {"kavrel://a%20b/", "kavrel://a%20b/"},
        {"kavrel://a b/", std::nullopt},
        {"kavrel://host:port/", std::nullopt},
        {"kavrel://host:99999/", std::nullopt},
        {"kavrel://:80/", std::nullopt},
        {"vol 1.cbz", std::nullopt},
        {"/home/u/x.cbz", std::nullopt},
        {"1kavrel://x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_url(c.in), c.out) << c.in;
}

TEST(DeepLink, OnlyArgumentsOfConfiguredSchemesAreLinks) {
    // The whole scheme is compared, so "kavrel-app" does not pass as "kavrel". "kavrel:x y" has no
    // slash after the colon, and its space is kept.
    std::vector<std::string> argv = {"/usr/bin/kavrel", "vol 1.cbz", "KAVREL://auth/cb?code=1", "https://example.com/",
                                     "kavrel-app://localhost/", "kavrel:x y", "/tmp/a.cbr"};
    EXPECT_EQ(deep_links_in_args(argv, SCHEMES), (std::vector<std::string>{"kavrel://auth/cb?code=1", "kavrel:x y"}));
    EXPECT_TRUE(deep_links_in_args(std::vector<std::string>{"/usr/bin/kavrel"}, SCHEMES).empty());
}

TEST(DeepLink, NotificationPayloadRoundTripsAndMalformedOnesAreDropped) {
    std::vector<std::string> urls = {"kavrel://auth/cb?code=%C3%BC", "kavrel://x"};
    EXPECT_EQ(read_deep_link_payload(deep_link_notification(urls)), urls);
    // An empty list is a valid payload, distinct from nullopt for a malformed one.
    EXPECT_EQ(read_deep_link_payload("[]"), std::vector<std::string>{});
    EXPECT_EQ(read_deep_link_payload(R"(["KAVREL://A b"])"), std::nullopt);  // space in the host
    EXPECT_EQ(read_deep_link_payload(R"(["KAVREL://A/b c"])"), std::vector<std::string>{"kavrel://A/b%20c"});
    for (const char* bad : {"", "not json", "{}", R"("kavrel://x")", R"(["kavrel://x", 3])", R"(["not a url"])",
                            R"([["kavrel://x"]])", "[null]"})
        EXPECT_EQ(read_deep_link_payload(bad), std::nullopt) << bad;
}

TEST(DeepLinkRegistration, DesktopEntryQuotesTheProgramPath) {
    // A path without special characters stays unquoted; %u is where the desktop puts the link.
    EXPECT_EQ(deep_link_desktop_entry("/opt/kavrel/kavrel", "Kavrel", SCHEMES),
              "[Desktop Entry]\nType=Application\nName=Kavrel\nExec=/opt/kavrel/kavrel %u\nTerminal=false\n"
              "NoDisplay=true\nMimeType=x-scheme-handler/kavrel;\n");
    // For example, k$ in the path ends up as k\\$ in the file.
    std::string entry = deep_link_desktop_entry("/home/a b/100%/\"k$\".app", "Kavrel", SCHEMES);
    // Quoted for the Exec line, '"' and '$' escaped inside the quotes, then every backslash doubled
    // for the entry's string value; '%' doubled so it is no field code.
    EXPECT_NE(entry.find("Exec=\"/home/a b/100%%/\\\\\"k\\\\$\\\\\".app\" %u\n"), std::string::npos) << entry;
}

TEST(DeepLinkRegistration, WritesTheEntryAndRunsNoMissingTool) {
    test::TempDir home;
    const char* old_path = std::getenv("PATH");
    // Copied because setenv may invalidate the pointer getenv returned.
    std::string saved = old_path ? old_path : "";
    // A PATH without the desktop's tools: the entry is still written, nothing fails.
    setenv("PATH", (home / "no-tools").c_str(), 1);
    register_deep_link_schemes("/opt/kavrel/kavrel", "Kavrel", SCHEMES, home.path());
    setenv("PATH", saved.c_str(), 1);
    auto entry = home / "applications" / "kavrel-handler.desktop";
    ASSERT_TRUE(std::filesystem::exists(entry));
    EXPECT_NE(test::read_file(entry).find("MimeType=x-scheme-handler/kavrel;"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home / "applications" / "kavrel-handler.desktop.tmp"));

    // A data home that cannot hold the folder is ignored.
    test::write_file(home / "file", "x");
    // "file" is a regular file, so no folder can be made below it; an exception from this call
    // would fail the test.
    register_deep_link_schemes("/opt/kavrel/kavrel", "Kavrel", SCHEMES, home / "file");
}

}  // namespace
}  // namespace kavrel::shell
