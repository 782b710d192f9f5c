// The build steps that validate web/config and pack web/dist.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/json.h"
#include "support/temp_dir.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

// Moves on by one character after a hit, so overlapping matches count: "aa" occurs twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Built from the source directory fixed at compile time, so the tests do not depend on the
// directory they are started in.
std::string node_script(const char* name) { return std::string(KAVREL_SOURCE_DIR) + "/scripts/" + name; }

// Runs the configuration generator over a copy of web/config with one file changed.
int generate_config(const test::TempDir& dir, const std::string& file, const Json& content,
                    const std::string& extra = "", std::string* out = nullptr) {
    // Works on a copy, so the real web/config stays untouched. Overwriting lets a directory be
    // used twice, and also undoes a change made by an earlier call.
    fs::copy(fs::path(KAVREL_SOURCE_DIR) / "web/config", dir / "config", fs::copy_options::overwrite_existing | fs::copy_options::recursive);
    // Must follow the copy, which would otherwise overwrite the changed file. An empty name leaves
    // the configuration as it is.
    if (!file.empty()) test::write_file(dir / "config" / file, content.dump());
    // extra is not quoted, so the shell splits it at spaces and one string can carry several
    // name=value settings. 2>&1 brings the generator's error text into out.
    return test::run(std::string(KAVREL_NODE_BIN) + " " + node_script("embed-assets-config.mjs") + " " +
                         (dir / "config").string() + " " + (dir / "out.cpp").string() + " " + extra + " 2>&1",
                     out);
}

// Parses the file anew on each call, so one case's change cannot leak into the next.
Json web_config(const char* file) {
    return Json::parse(test::read_file(fs::path(KAVREL_SOURCE_DIR) / "web/config" / file));
}

TEST(ConfigGenerator, MalformedValuesFailTheBuild) {
    // Each case spoils a single value of a working configuration. Some are wrong only in context:
    // a minWidth of 5000 is a proper number but exceeds the window's width of 1340, and "'self';
    // script-src *" would end its own directive and start a second one.
    struct Case {
        const char* what;
        const char* file;
        const char* pointer;
        Json value;
    } cases[] = {
        {"version", "app.json", "/version", "0.11"},
        {"identifier", "app.json", "/identifier", "kavrel"},
        {"dev server", "app.json", "/build/devUrl", "not an address"},
        {"window size", "app.json", "/windows/0/minWidth", 5000},
        {"window flag", "app.json", "/windows/0/decorations", "no"},
        {"policy source", "app.json", "/security/csp/img-src/0", "'self'; script-src *"},
        {"scope pattern", "permissions.json", "/scopes/http/allow/1/url", "https://*.example/api/"},
        {"command name", "permissions.json", "/grants/0/commands/app/0", "bundle-type"},
        {"service origin", "deployment.json", "/serviceOrigin", "https://service.example/base/"},
        {"service scheme", "deployment.json", "/serviceOrigin", "http://service.example"},
        {"updater key", "deployment.json", "/updaterPubkey", "c2hvcnQ="},
        {"room service scheme", "deployment.json", "/togetherOrigin", "ws://rooms.example"},
        {"ICE server", "deployment.json", "/iceServers", "stun:a.example:3478 http://b.example"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        Json j = web_config(c.file);
        // The pointer walks the document step by step: "/windows/0/minWidth" is the key windows,
        // its first element, then minWidth, whose value is replaced.
        j[Json::json_pointer(c.pointer)] = c.value;
        std::string out;
        EXPECT_NE(generate_config(dir, c.file, j, "", &out), 0) << c.what;
        // The generator's own prefix shows that it refused the value itself; a script that failed
        // to start would also exit with a nonzero status.
        EXPECT_NE(out.find("embed-assets-config:"), std::string::npos) << c.what << ": " << out;
        // A refused configuration must leave no output behind that a build could go on to compile.
        EXPECT_FALSE(fs::exists(dir / "out.cpp")) << c.what;
    }
}

TEST(ConfigGenerator, DeploymentSettingsFillTheScopeAndPolicy) {
    test::TempDir dir;
    std::string out;
    ASSERT_EQ(generate_config(dir, "", {}, "serviceOrigin=https://service.example signInHost=clerk.service.example", &out), 0)
        << out;
    std::string cpp = test::read_file(dir / "out.cpp");
    // The generated source holds the JSON inside a C++ string literal, so the backslashes are part
    // of the text searched for.
    EXPECT_NE(cpp.find(R"({\"url\":\"https://service.example/api/*\"})"), std::string::npos);
    EXPECT_NE(cpp.find("https://clerk.service.example"), std::string::npos);
    EXPECT_NE(cpp.find("https://service.example/updates/latest.json"), std::string::npos);
    EXPECT_NE(cpp.find("service_configured = true"), std::string::npos);

    // The room service's look-ups join the allow list on its HTTP form.
    test::TempDir rooms;
    ASSERT_EQ(generate_config(rooms, "", {}, "togetherOrigin=wss://rooms.example", &out), 0) << out;
    cpp = test::read_file(rooms / "out.cpp");
    // The wss origin appears as https here, and the star after /rooms also covers a query such as
    // /rooms?code=ABC123.
    EXPECT_NE(cpp.find(R"({\"url\":\"https://rooms.example/rooms*\"})"), std::string::npos);

    // The placeholders fail closed: nothing names them.
    test::TempDir plain;
    ASSERT_EQ(generate_config(plain, "", {}, "", &out), 0) << out;
    cpp = test::read_file(plain / "out.cpp");
    // Run with no settings, so the placeholders from web/config apply; they must reach neither the
    // allow list nor the policy.
    EXPECT_EQ(cpp.find("service.kavrel.invalid/api"), std::string::npos);
    EXPECT_EQ(cpp.find("https://signin.kavrel.invalid"), std::string::npos);
    EXPECT_EQ(cpp.find("together.kavrel.invalid/rooms"), std::string::npos);
    EXPECT_NE(cpp.find("service_configured = false"), std::string::npos);
}

TEST(AssetGenerator, PacksEveryFileOnce) {
    test::TempDir dir;
    test::write_file(dir / "dist/index.html", "<div id=\"root\"></div><script type=\"module\" src=\"/assets/a.js\"></script>");
    test::write_file(dir / "dist/desktop-login.html", "<script>go()</script>");
    test::write_file(dir / "dist/assets/a.js", "export {}");
    test::write_file(dir / "dist/wall/1.webp", "same bytes");
    test::write_file(dir / "dist/wall/2.webp", "same bytes");
    std::string out;
    ASSERT_EQ(test::run(std::string(KAVREL_NODE_BIN) + " " + node_script("embed-assets.mjs") + " " +
                            (dir / "dist").string() + " " + (dir / "table.cpp").string() + " 2>&1",
                        &out),
              0)
        << out;
    std::string cpp = test::read_file(dir / "table.cpp");
    // Keys are paths below dist with a leading slash. The surrounding quotes are searched too, so
    // a longer path that merely contains the key does not pass.
    for (const char* key : {"\"/index.html\"", "\"/desktop-login.html\"", "\"/assets/a.js\"", "\"/wall/1.webp\"", "\"/wall/2.webp\""})
        EXPECT_NE(cpp.find(key), std::string::npos) << key;
    // Five files give four bodies, while the loop above has shown that both pictures keep their
    // own key.
    EXPECT_EQ(count(cpp, "const unsigned char BODY_"), 4u);  // the two identical pictures share one body
    // The login page's one inline script, by its hash.
    EXPECT_NE(cpp.find("\"sha256-5KYv+PUboo5h+0+YAtGRPbwv5d/QxzHslP4YGnUaxRw=\""), std::string::npos);
    // The script in index.html is loaded through src and has no inline text, so it must add no
    // hash.
    EXPECT_EQ(count(cpp, "sha256-"), 1u);

    // No build output: an empty table, and the build goes on.
    ASSERT_EQ(test::run(std::string(KAVREL_NODE_BIN) + " " + node_script("embed-assets.mjs") + " " +
                        (dir / "none").string() + " " + (dir / "empty.cpp").string() + " >/dev/null 2>&1"),
              0);
    // The generated source still defines the function, only with no entries, so code that calls it
    // keeps compiling and linking.
    EXPECT_NE(test::read_file(dir / "empty.cpp").find("asset_entries() { return {}; }"), std::string::npos);
}

}  // namespace
}  // namespace kavrel
