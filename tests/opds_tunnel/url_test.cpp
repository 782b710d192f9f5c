/*
 * Checks the text-level parts of the tunnel without any network: percent-encoding, the relay URL,
 * the mapping of a requested path to a local URL, the URL parser and the JSON frames. Most tests
 * are tables of input and expected output, where an empty optional means the input must be
 * refused. URLs are compared through href(), the normalised form, so one comparison covers both
 * parsing and serialising.
 */
#include <gtest/gtest.h>

#include "opds_tunnel/frames.h"
#include "opds_tunnel/opds_tunnel.h"

namespace kavrel::opds_tunnel {
namespace {

// Encoding works byte by byte with upper-case hex, so the two UTF-8 bytes of an accented letter
// become two escapes. The NUL case needs an explicit length, since a plain literal would end at
// its first byte.
TEST(TunnelUrlencode, KeepsUnreservedAndEncodesEveryOtherByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"+=/", "%2B%3D%2F"},
        {"a b/\xC3\xA9", "a%20b%2F%C3%A9"},
        {"a b&c", "a%20b%26c"},
        {std::string("\0\xFF", 2), "%00%FF"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(urlencode(in), out) << in;
}

// The token is encoded and joined with a question mark whatever the relay URL already holds, so
// the second case ends up with two question marks.
TEST(TunnelUrlencode, TheConnectionUrlAppendsTheTokenEvenAfterAQuery) {
    AgentCfg cfg;
    cfg.relay_url = "wss://relay.example/opds-agent";
    cfg.token = "a b&c";
    EXPECT_EQ(connection_url(cfg), "wss://relay.example/opds-agent?token=a%20b%26c");
    cfg.relay_url = "wss://relay.example/opds-agent?v=1";
    EXPECT_EQ(connection_url(cfg), "wss://relay.example/opds-agent?v=1?token=a%20b%26c");
}

// The path comes from a request frame. It has to begin with the catalogue's prefix and still do so
// once dot segments are resolved: /opds/a/../b becomes /opds/b, while /opds/../x would become /x
// and is refused. Leaving and coming back, as in /opds/../opds/file/v.cbz, is accepted because the
// resolved path counts.
TEST(TunnelLocalUrl, OnlyPathsOfTheCatalogueOnTheLocalServer) {
    const std::string base = "http://127.0.0.1:4568";
    struct Case {
        std::string path;
        // Empty when the path must be refused.
        std::optional<std::string> href;
    };
    const Case cases[] = {
        {"/opds", "http://127.0.0.1:4568/opds"},
        {"/opds/series/x?page=2", "http://127.0.0.1:4568/opds/series/x?page=2"},
        {"/opd", std::nullopt},
        {"", std::nullopt},
        {"/x/opds", std::nullopt},
        {"/opdsx", "http://127.0.0.1:4568/opdsx"},
        {"/opds/a b", std::nullopt},
        {"/opds/a@b", std::nullopt},
        {"/opds\\x", std::nullopt},
        {"/opds\tx", std::nullopt},
        {"/opds/\xC2\xA0x", std::nullopt},       // no-break space
        {"/opds/\xE2\x80\x83", std::nullopt},    // em space
        {"/opds/\xC2\x85", std::nullopt},        // next line (a control character too)
        {"/opds/\x7F", std::nullopt},
        {"/opds/\xC2\x9F", std::nullopt},        // a C1 control
        {"/opds/\xFF", std::nullopt},            // not UTF-8
        // Dot segments, also percent-encoded, are resolved; none may lead out of the catalogue.
        {"/opds/../x", std::nullopt},
        {"/opds/%2e%2e/x", std::nullopt},
        {"/opds/%2E./x", std::nullopt},
        {"/opds/..", std::nullopt},
        {"/opds/a/../b", "http://127.0.0.1:4568/opds/b"},
        {"/opds/a/%2e%2E", "http://127.0.0.1:4568/opds/"},
        {"/opds/./a/%2e/b", "http://127.0.0.1:4568/opds/a/b"},
        {"/opds/a/.", "http://127.0.0.1:4568/opds/a/"},
        {"/opds/../opds/file/v.cbz", "http://127.0.0.1:4568/opds/file/v.cbz"},
        // The percent-encode sets of the path, the query and the fragment.
        {"/opds/\xC3\xA9", "http://127.0.0.1:4568/opds/%C3%A9"},
        {"/opds/a\"<>`{}|", "http://127.0.0.1:4568/opds/a%22%3C%3E%60%7B%7D|"},
        {"/opds/%zz%41", "http://127.0.0.1:4568/opds/%zz%41"},
        {"/opds?q='\"<>`{}", "http://127.0.0.1:4568/opds?q=%27%22%3C%3E`{}"},
        {"/opds?q=/../x", "http://127.0.0.1:4568/opds?q=/../x"},
        {"/opds#a`b", "http://127.0.0.1:4568/opds#a%60b"},
    };
    for (const auto& c : cases) {
        const auto url = local_url(base, c.path);
        // Mapping both sides to optionals lets a wrong refusal and a wrong acceptance fail in the
        // same comparison.
        EXPECT_EQ(url ? std::optional(url->href()) : std::nullopt, c.href) << c.path;
    }
    // The target is what goes into the HTTP request line, so it keeps the query but drops the
    // fragment, which href() retains.
    auto with_fragment = local_url(base, "/opds/x?p=1#f");
    ASSERT_TRUE(with_fragment);
    EXPECT_EQ(with_fragment->target(), "/opds/x?p=1");
}

// A base with a user name is refused with or without a password, as is one that does not parse.
TEST(TunnelLocalUrl, TheBaseDecidesTheOriginAndUserInfoIsRefused) {
    EXPECT_FALSE(local_url("http://u:p@127.0.0.1:4568", "/opds"));
    EXPECT_FALSE(local_url("http://u@127.0.0.1:4568", "/opds"));
    EXPECT_FALSE(local_url("not a url", "/opds"));
    auto default_port = local_url("http://127.0.0.1:80", "/opds");
    ASSERT_TRUE(default_port);
    // Port 80 is the default for http, so the normalised form leaves it out.
    EXPECT_EQ(default_port->href(), "http://127.0.0.1/opds");
}

TEST(TunnelUrlParser, NormalisesTheWayBrowsersDo) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"HTTP://LocalHost:0080/a", "http://localhost/a"},
        {"http://127.0.0.1:4568", "http://127.0.0.1:4568/"},
        {"  http://h/a\tb\n ", "http://h/ab"},
        {"http:/\\h\\a\\b", "http://h/a/b"},
        {"http://0x7f.1:4568/", "http://127.0.0.1:4568/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://127.1./", "http://127.0.0.1/"},
        {"http://0177.0.0.1/", "http://127.0.0.1/"},
        {"http://256.0.0.1/", std::nullopt},
        {"http://1.2.3.4.5/", std::nullopt},
        {"http://09.0.0.1/", std::nullopt},
        {"http://h:65536/", std::nullopt},
        {"http://h:x/", std::nullopt},
        {"http://h:/", "http://h/"},
        {"http://[::1]:4568/x", "http://[::1]:4568/x"},
        {"http://[::1/", std::nullopt},
        {"http://a b/", std::nullopt},
        {"http://a%41b/", "http://aab/"},
        {"http:///x", "http://x/"},
        {"http://@h/", "http://h/"},
        {"http://u:p@h/", "http://u:p@h/"},
        {"http://a@b@h/", "http://a%40b@h/"},
        {"https://h:443/", "https://h/"},
        {"wss://relay.example:443/opds-agent?token=a%20b", "wss://relay.example/opds-agent?token=a%20b"},
        {"ws://127.0.0.1:80/x", "ws://127.0.0.1/x"},
        {"ftp://h/", std::nullopt},
        {"h/x", std::nullopt},
        {"http://", std::nullopt},
    };
    for (const auto& [in, out] : cases) {
        const auto url = parse_url(in);
        EXPECT_EQ(url ? std::optional(url->href()) : std::nullopt, out) << in;
    }
}

TEST(TunnelUrlParser, SameOriginComparesSchemeHostAndEffectivePort) {
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"http://127.0.0.1:4568/", "http://127.0.0.1:4568/opds", true},
        {"http://127.0.0.1:4568/", "http://127.0.0.1:4569/", false},
        {"http://127.0.0.1:80/", "http://127.0.0.1/", true},
        {"http://localhost:4568/", "http://127.0.0.1:4568/", false},
        {"http://127.0.0.1/", "https://127.0.0.1/", false},
        {"https://h:443/", "https://h/", true},
    };
    // Both results are dereferenced unchecked, so a row added here must hold two URLs that parse.
    for (const auto& [a, b, same] : cases) EXPECT_EQ(same_origin(*parse_url(a), *parse_url(b)), same) << a << " " << b;
}

// A chunk prefix is 16 bytes: longer ids are cut and shorter ones filled with the digit 0. The
// length counts bytes, not characters, so the two-byte letter gets 14 zeros.
TEST(TunnelFrames, ChunkPrefixesAndFrameText) {
    EXPECT_EQ(chunk_prefix("abcdefghijklmnopqrst"), "abcdefghijklmnop");
    EXPECT_EQ(chunk_prefix("ab"), "ab00000000000000");
    EXPECT_EQ(chunk_prefix(""), std::string(16, '0'));
    EXPECT_EQ(chunk_prefix("\xC3\xA9"), "\xC3\xA9" + std::string(14, '0'));
    // Keys come out sorted, in the headers as well as in the frame, so the text can be compared
    // exactly whatever order the headers were given in.
    EXPECT_EQ(res_frame("r1", 206, SortedJson{{"content-type", "a"}, {"accept-ranges", "bytes"}}),
              R"({"headers":{"accept-ranges":"bytes","content-type":"a"},"id":"r1","status":206,"t":"res"})");
    EXPECT_EQ(err_frame("r1", "bad path"), R"({"id":"r1","message":"bad path","t":"err"})");
    EXPECT_EQ(end_frame("r1"), R"({"id":"r1","t":"end"})");
}

}  // namespace
}  // namespace kavrel::opds_tunnel
