// Answering the web view's paths from an asset table.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "appconfig/app_config.h"
#include "appconfig/assets.h"
#include "appconfig/csp.h"

namespace kavrel {
namespace {

// Logging is read once per process; the fallback test checks the log line.
const bool LOG_ON = [] { return setenv("KAVREL_LOG", "1", 1) == 0; }();

// The buffer has the encoder's worst-case size and 16 bytes to spare. size goes in as the capacity
// and comes back as the compressed length, to which the buffer is then cut.
std::vector<unsigned char> compress(const std::string& text) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

const std::string INDEX = "<!doctype html><title>kavrel desktop (beta)</title><div id=\"root\"></div>";
const std::string LOGIN = "<html><script>start()</script><script src=\"/a.js\"></script></html>";
const std::string SCRIPT = "console.log('main')";
// The explicit length keeps the two trailing zero bytes; built from the literal alone, the string
// would stop after eight.
const std::string IMAGE = std::string("\x89PNG\r\n\x1a\n\0\0", 10);

// An asset table of seven keys over four compressed bodies. The entries in bodies point into the
// buffers of data, so the fixture must outlive a table made from it, and a copied fixture would
// still point into the first one.
struct Fixture {
    std::vector<std::vector<unsigned char>> data = {compress(INDEX), compress(LOGIN), compress(SCRIPT), compress(IMAGE)};
    std::vector<EmbeddedBody> bodies;
    std::vector<std::string_view> login_hashes = {"sha256-LOGINHASH="};
    std::vector<EmbeddedAsset> assets;
    Fixture() {
        // Must keep the order of data: the loop pairs each compressed buffer with its uncompressed
        // size by index alone.
        const std::string* raw[] = {&INDEX, &LOGIN, &SCRIPT, &IMAGE};
        for (std::size_t i = 0; i < data.size(); ++i) bodies.push_back({data[i].data(), data[i].size(), raw[i]->size()});
        // The number in each entry is an index into bodies: 0 is INDEX, 1 LOGIN, 2 SCRIPT, 3
        // IMAGE. Three pages share body 0, so only the returned key tells which of them was
        // answered. The login page alone carries script hashes.
        assets = {
            {"/index.html", 0, {}},
            {"/privacy.html", 0, {}},
            {"/desktop-login.html", 1, login_hashes},
            {"/docs/index.html", 0, {}},
            {"/assets/index-1a2b.js", 2, {}},
            {"/kavrel-icon.png", 3, {}},
            {"/same-icon.png", 3, {}},  // byte-identical file sharing one body
        };
    }
};

TEST(AppAssets, LookupRules) {
    // LOG_ON is set during static initialisation, before a test can cause the first log line.
    // Without it the fallback column below would fail for a reason that has nothing to do with
    // look-ups.
    ASSERT_TRUE(LOG_ON);
    Fixture f;
    AssetTable table(f.assets, f.bodies);
    struct Case {
        const char* path;
        const char* key;
        bool fallback;  // logged as a fallback
    } cases[] = {
        {"", "/index.html", false},
        {"/", "/index.html", false},
        {"index.html", "/index.html", false},
        {"/privacy", "/privacy.html", false},
        {"privacy", "/privacy.html", false},
        {"/privacy.html", "/privacy.html", false},
        {"/docs", "/docs/index.html", false},
        {"/assets/index-1a2b.js", "/assets/index-1a2b.js", false},
        {"/same-icon.png", "/same-icon.png", false},
        {"/library/series/42", "/index.html", true},  // no server-side routes
        {"//privacy.html", "/index.html", true},      // only one leading slash is dropped
        {"/Privacy", "/index.html", true},            // keys are exact
    };
    for (const auto& c : cases) {
        // The capture spans a single call, so a logged fallback belongs to this path and no other.
        testing::internal::CaptureStderr();
        AppAsset a = answer_app_asset(table, c.path);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(a.status, 200) << c.path;
        EXPECT_EQ(a.key, c.key) << c.path;
        // Checks both directions: "/" and "/library/series/42" give the same status and key, and
        // only the log line tells a direct hit from a fallback.
        EXPECT_EQ(log.find("not found; fallback to index.html") != std::string::npos, c.fallback) << c.path << ": " << log;
    }
    testing::internal::CaptureStderr();
    // The log names the path without its leading slash.
    answer_app_asset(table, "/missing/page");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Asset `missing/page` not found; fallback to index.html"),
              std::string::npos);
}

TEST(AppAssets, BodiesAreDecompressedWithTheirTypes) {
    Fixture f;
    AssetTable table(f.assets, f.bodies);
    struct Case {
        const char* path;
        const std::string& body;
        const char* mime;
    } cases[] = {
        {"/", INDEX, "text/html"},
        {"/assets/index-1a2b.js", SCRIPT, "text/javascript"},
        {"/kavrel-icon.png", IMAGE, "image/png"},
        {"/same-icon.png", IMAGE, "image/png"},
    };
    for (const auto& c : cases) {
        AppAsset a = answer_app_asset(table, c.path);
        // Built from iterators so that the zero bytes in IMAGE are compared too.
        EXPECT_EQ(std::string(a.body.begin(), a.body.end()), c.body) << c.path;
        EXPECT_EQ(a.mime, c.mime) << c.path;
    }
}

TEST(AppAssets, PolicyOnHtmlOnlyWithScriptHashes) {
    Fixture f;
    AssetTable table(f.assets, f.bodies);
    // No table is passed, so the hash goes into state shared by the process and also stays for
    // tests that run later.
    add_csp_script_hash(csp_script_hash("installKavrelBridge({})"));
    add_csp_script_hash(csp_script_hash("installKavrelBridge({})"));  // once is enough

    AppAsset index = answer_app_asset(table, "/");
    ASSERT_TRUE(index.csp.has_value());
    // The hash function returns the bare value; the policy needs single quotes around it.
    const std::string bridge = "'" + csp_script_hash("installKavrelBridge({})") + "'";
    EXPECT_NE(index.csp->find("script-src 'self'"), std::string::npos) << *index.csp;
    EXPECT_NE(index.csp->find(bridge), std::string::npos);
    // First and last position being equal means the hash occurs once, although it was added twice.
    // The check for npos above is needed, since two failed searches would be equal as well.
    EXPECT_EQ(index.csp->find(bridge), index.csp->rfind(bridge));
    // A hash belongs to its own page: the login page's must not loosen the policy of the index
    // page.
    EXPECT_EQ(index.csp->find("LOGINHASH"), std::string::npos);
    EXPECT_NE(index.csp->find("connect-src 'self' ipc: http://ipc.localhost"), std::string::npos);
    EXPECT_NE(index.csp->find("object-src 'none'"), std::string::npos);
    // Semicolons only separate, so twelve directives have eleven; a trailing one would fail here.
    EXPECT_EQ(std::count(index.csp->begin(), index.csp->end(), ';'), 11);  // twelve directives

    AppAsset login = answer_app_asset(table, "/desktop-login");
    ASSERT_TRUE(login.csp.has_value());
    EXPECT_NE(login.csp->find("'sha256-LOGINHASH='"), std::string::npos);

    for (const char* path : {"/assets/index-1a2b.js", "/kavrel-icon.png"})
        EXPECT_FALSE(answer_app_asset(table, path).csp.has_value()) << path;
}

// Keeps two failures apart: with no entries even "/" has nothing to fall back to and gives 404,
// while an entry that is found but cannot be decompressed gives 500 and no partial body.
TEST(AppAssets, EmptyTableAndCorruptBody) {
    AssetTable empty({}, {});
    EXPECT_EQ(answer_app_asset(empty, "/").status, 404);

    const unsigned char junk[] = {0xff, 0x00, 0x12};
    EmbeddedBody body{junk, sizeof junk, 10};
    EmbeddedAsset asset{"/index.html", 0, {}};
    // Pointer and count form one-element views of the locals above, which must therefore outlive
    // the table.
    AssetTable corrupt({&asset, 1}, {&body, 1});
    AppAsset a = answer_app_asset(corrupt, "/");
    EXPECT_EQ(a.status, 500);
    EXPECT_TRUE(a.body.empty());
}

TEST(AppAssets, HashOfAScript) {
    EXPECT_EQ(csp_script_hash(""), "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
}

// The table built from web/dist, when the front end was built before the core.
TEST(AppAssets, EmbeddedFrontEnd) {
    const AssetTable& table = embedded_assets();
    if (table.size() == 0) GTEST_SKIP() << "built without web/dist";
    AppAsset index = answer_app_asset("/");
    ASSERT_EQ(index.status, 200);
    std::string html(index.body.begin(), index.body.end());
    EXPECT_NE(html.find("<title>kavrel desktop (beta)</title>"), std::string::npos);
    EXPECT_NE(html.find("id=\"root\""), std::string::npos);
    EXPECT_TRUE(index.csp.has_value());
    EXPECT_EQ(answer_app_asset("/favicon.svg").mime, "image/svg+xml");
    // Goes through the whole table, so a damaged entry that no other check asks for is still
    // found, and the message names its key.
    for (const auto& entry : table.entries()) {
        ASSERT_TRUE(table.decompress(entry).has_value()) << entry.key;
    }
}

}  // namespace
}  // namespace kavrel
