// Page streaming of a volume whose page inflates to far more than the archive: clients that ask
// for it and then do not read must cost the server no more than a small buffer each.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "archive/zip_fixture.h"
#include "opds/loopback_client.h"
#include "opds/opds.h"
#include "reader/child_run.h"
#include "support/eventually.h"
#include "support/raw_socket.h"
#include "support/temp_dir.h"

namespace kavrel::opds {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::work_rss;

constexpr std::uint64_t PAGE_BYTES = 96ull << 20;
constexpr int STALLED = 4;

// Asks for the page and reads nothing more than the status line of its answer.
int stalled_page(std::uint16_t port) {
    int fd = test::connect_tcp(port);
    const std::string req = "GET /opds/pse/big/big.cbz?page=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (fd < 0 || ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) return -1;
    return fd;
}

bool answered_200(int fd) {
    char b[15];
    if (!test::eventually([&] { return ::recv(fd, b, sizeof b, MSG_DONTWAIT | MSG_PEEK) == ssize_t(sizeof b); }))
        return false;
    return std::string(b, sizeof b) == "HTTP/1.1 200 OK";
}


TEST(OpdsPageStreaming, AHugePageAskedForManyTimesCostsLittleMemory) {
    test::TempDir dir;
    const auto volumes = dir / "Big" / "volumes cbz";
    fs::create_directories(volumes);
    ASSERT_EQ(test::run(fmt::format("cd '{0}' && truncate -s {1} 001.jpg && printf small > 002.jpg && "
                                    "zip -q -1 '{2}' 001.jpg 002.jpg",
                                    dir.path().string(), PAGE_BYTES, (volumes / "big.cbz").string())),
              0);
    ASSERT_LT(fs::file_size(volumes / "big.cbz"), PAGE_BYTES / 100) << "a small archive";
    const auto port = test::free_loopback_port();
    int code = -1;
    const auto rss = work_rss(
        [&] {
            if (!opds_start({dir.path().string()}, port, "", "", "local")) return 2;
            std::vector<int> stalled;
            for (int i = 0; i < STALLED; ++i) stalled.push_back(stalled_page(port));
            for (int fd : stalled)
                if (fd < 0 || !answered_200(fd)) return 3;
            // Another client is served while those answers wait on their readers.
            auto small = test::loopback_client(port).Get("/opds/pse/big/big.cbz?page=1");
            if (!small || small->status != 200 || small->body != "small") return 4;
            for (int fd : stalled) ::close(fd);
            opds_stop();
            return 0;
        },
        code);
    EXPECT_EQ(code, 0);
    // Read whole, each stalled request held the page twice over; streamed, a read-ahead buffer.
    EXPECT_LT(rss, 48ull << 20);
}

// A damaged page still gets its 404 when it fits the read-ahead; a larger one is found damaged
// only while it is sent, and then its answer is cut short rather than completed.
TEST(OpdsPageStreaming, DamagedPagesAreRefusedOrCut) {
    test::TempDir dir;
    const auto volume = dir / "Big" / "volumes cbz" / "big.cbz";
    const std::string large(3 << 20, 'L');
    test::write_zip(volume, {{"001.jpg", std::string(1000, 'S')}, {"002.jpg", large}, {"003.jpg", "fine"}});
    auto bytes = test::read_file(volume);
    bytes[bytes.find("SSSS") + 500] = 'x';
    bytes[bytes.find("LLLL") + large.size() - 10] = 'x';
    test::write_file(volume, bytes);
    ASSERT_TRUE(opds_start({dir.path().string()}, test::free_loopback_port(), "", "", "local"));
    auto c = test::loopback_client(opds_status().port);
    auto small = c.Get("/opds/pse/big/big.cbz?page=0");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->status, 404);
    EXPECT_EQ(small->body, "Not found");
    EXPECT_FALSE(c.Get("/opds/pse/big/big.cbz?page=1")) << "a cut answer is no response";
    auto fine = c.Get("/opds/pse/big/big.cbz?page=2");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->body, "fine");
    opds_stop();
}

}  // namespace
}  // namespace kavrel::opds
