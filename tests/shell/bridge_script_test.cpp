/*
 * Runs the generated bridge script in Node and checks what a page gets from it: own pages receive
 * the configuration with the invoke key, other pages receive nothing. run_in_page writes the
 * script and a probe into a temporary folder, runs the probe for one page address and returns the
 * JSON it prints.
 */
#include <gtest/gtest.h>

#include "lib/json.h"
#include "shell/bridge_script.h"
#include "support/temp_dir.h"

namespace kavrel::shell {
namespace {

const std::string KEY = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string MEDIA_BASE = "http://127.0.0.1:4711/c2VjcmV0LXNlY3JldC0xMg/";

// Runs the user script in Node with a stand-in window at `page` and prints what the page would see.
std::string run_in_page(const std::string& page) {
    test::TempDir dir;
    test::write_file(dir / "script.js", bridge_user_script(KEY, MEDIA_BASE));
    // The probe fakes window.location from the address and turns the install call into an
    // assignment to config. If the script never reaches that call, config stays null. As nothing
    // is installed, bridge is only checked for foreign pages.
    test::write_file(dir / "probe.js",
                     "const url = new URL(process.argv[2]);\n"
                     "global.window = { location: { protocol: url.protocol, host: url.host } };\n"
                     "let config = null;\n"
                     "const src = require('fs').readFileSync(process.argv[3], 'utf8')\n"
                     "  .replace(/installKavrelBridge\\(\\{/, 'config = ({');\n"
                     "eval(src);\n"
                     "process.stdout.write(JSON.stringify({ config, bridge: typeof window.__kavrel,\n"
                     "  leaked: typeof installKavrelBridge }));\n");
    std::string out;
    // stderr is merged into the output so that a Node error appears in the failure message.
    int rc = test::run("node " + (dir / "probe.js").string() + " '" + page + "' " + (dir / "script.js").string() +
                           " 2>&1",
                       &out);
    EXPECT_EQ(rc, 0) << out;
    return out;
}

TEST(BridgeScript, HandsTheKeyOnlyToOwnPages) {
    if (test::run("command -v node >/dev/null") != 0) GTEST_SKIP() << "node is not installed";
    for (const char* own : {"kavrel-app://localhost/index.html", "https://kavrel-app.localhost/x"}) {
        Json seen = Json::parse(run_in_page(own));
        EXPECT_EQ(seen["config"]["invokeKey"], KEY) << own;
        EXPECT_EQ(seen["config"]["ipcBase"], "ipc://localhost/");
        EXPECT_EQ(seen["config"]["schemeBase"]["reader"], "reader://localhost/");
        EXPECT_EQ(seen["config"]["schemeBase"]["music"], "music://localhost/");
        EXPECT_EQ(seen["config"]["mediaBase"]["music"], MEDIA_BASE);
        // The script is evaluated in the probe's own scope, so "undefined" shows it keeps the
        // installer's name to itself.
        EXPECT_EQ(seen["leaked"], "undefined");
    }
    // location.host includes the port, so "localhost:81" is not "localhost"; a longer host that
    // begins with ours is foreign as well.
    for (const char* foreign : {"http://127.0.0.1:8080/player", "https://kavrel-app.localhost.evil.example/",
                                "kavrel-app://localhost:81/", "https://example.com/"}) {
        Json seen = Json::parse(run_in_page(foreign));
        EXPECT_TRUE(seen["config"].is_null()) << foreign;
        EXPECT_EQ(seen["bridge"], "undefined") << foreign;
        EXPECT_EQ(seen["leaked"], "undefined") << foreign;
    }
}

}  // namespace
}  // namespace kavrel::shell
