/*
 * Reads a small password-protected catalogue with independent tools, so that the server is judged
 * by other programs' idea of HTTP and Atom. The test host starts the server, curl checks login,
 * ranges and the Origin rule, xmllint checks that the feeds are well formed, and a Python script
 * walks the catalogue as a reader application would.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "archive/zip_fixture.h"
#include "lib/json.h"
#include "support/temp_dir.h"
#include "support/testhost_process.h"

namespace kavrel::opds {
namespace {

using kavrel::test::run;

TEST(OpdsThroughTheTestHost, ReaderScriptCurlAndXmllintReadTheCatalogue) {
    kavrel::test::TempDir lib;
    // The ampersand has to be escaped in the feeds and disappears from the series address,
    // tom-jerry.
    kavrel::test::write_zip(lib / "Tom & Jerry" / "volumes cbz" / "Tom & Jerry v01.cbz",
                            {{"p10.jpg", "c"}, {"p2.jpg", "b"}, {"p1.jpg", "a"}});
    kavrel::test::write_file(lib / "Other" / "v1.pdf", "%PDF-1.4 body");
    kavrel::test::TesthostProcess host;
    const auto [port, started] = kavrel::test::start_opds_on_free_port(host, [&](int p) {
        return fmt::format(R"({{"roots":["{}"],"port":{},"username":"reader","password":"s3cret","bind":"local"}})",
                           lib.path().string(), p);
    });
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(Json::parse(started.body)["auth"], true);
    const std::string base = fmt::format("http://127.0.0.1:{}", port);

    std::string out;
    EXPECT_EQ(run(fmt::format("curl -s -o /dev/null -w '%{{http_code}}' {}/opds", base), &out), 0);
    EXPECT_EQ(out, "401");
    // The status of a pipe is that of its last command. With -f a refused request prints nothing,
    // and xmllint fails on empty input, so both kinds of error show.
    EXPECT_EQ(run(fmt::format("curl -sf -u reader:s3cret {}/opds | xmllint --noout -", base)), 0);
    EXPECT_EQ(run(fmt::format("curl -sf -u reader:s3cret {}/opds/series/tom-jerry | xmllint --noout -", base)), 0);
    out.clear();
    // The text before "body" takes up bytes 0 to 8, so 9-12 are the last four of 13.
    EXPECT_EQ(run(fmt::format("curl -sf -u reader:s3cret -r 9-12 {}/opds/file/other/v1.pdf", base), &out), 0);
    EXPECT_EQ(out, "body");
    out.clear();
    // The credentials are right and the origin is the server's own address, yet a request with an
    // Origin header is refused.
    EXPECT_EQ(run(fmt::format("curl -s -o /dev/null -w '%{{http_code}}' -u reader:s3cret -H 'Origin: {0}' {0}/opds", base),
                  &out), 0);
    EXPECT_EQ(out, "403");

    // The feedparser module is optional; without it the script gets no extra argument and must
    // print the same lines.
    const bool has_feedparser = run("/usr/bin/python3 -c 'import feedparser' 2>/dev/null") == 0;
    out.clear();
    EXPECT_EQ(run(fmt::format("/usr/bin/python3 {}/tests/opds/opds_reader.py {} reader s3cret {}", KAVREL_SOURCE_DIR,
                              base, has_feedparser ? "feedparser" : ""),
                  &out),
              0)
        << out;
    EXPECT_EQ(out, "v1 application/pdf pages=0\nTom & Jerry v01 application/vnd.comicbook+zip pages=3\n");
    (void)host.call("opds_stop");
}

}  // namespace
}  // namespace kavrel::opds
