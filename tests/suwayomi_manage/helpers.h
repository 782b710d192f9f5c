#pragma once
// What the managed-server tests share: a tiny fake server program built from C at test time,
// a PATH shim that records "kill" and "lsof" calls, and a private network namespace for the
// tests that need port 4567 to themselves.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/temp_dir.h"

namespace kavrel::test {

// The fake's program file (built once per test process).
const std::filesystem::path& fake_server_program();

// A running fake: "term-after MS" (exits MS after SIGTERM, writing "<ready>.clean"),
// "ignore-term", or a server on 127.0.0.1:4567: "ok", "hang", "401", "500", "number".
// The server modes log one line per connection to `log`.
struct FakeProcess {
    pid_t pid = -1;
    std::filesystem::path log;
    std::filesystem::path ready;  // "term-after" adds ".clean" when it ended by itself
    FakeProcess(const TempDir& dir, const std::string& mode, const std::string& arg = "0");
    ~FakeProcess();
    bool alive() const;  // not exited (reaps when it has)
    int connections() const;
    // Reaps it; the raw wait status, or -1 when it does not end within the time-out.
    int wait_status(int timeout_ms = int(HANG_GUARD.count()));
    bool reaped = false;
};

// PATH pointed at a folder of shims that log their calls before running the real command.
class PathShim {
public:
    explicit PathShim(bool with_lsof = true);
    ~PathShim();
    std::vector<std::string> calls() const;

private:
    TempDir dir_;
    std::string old_path_;
};

enum class PrivateNet { Inside, Refused, RanThere };
// Outside the namespace, runs this very test again inside a private one (and checks it passed).
PrivateNet private_network();

}  // namespace kavrel::test

// The test body goes on only inside a private network namespace, where 4567 is its own.
#define KAVREL_IN_PRIVATE_NETWORK()                                                              \
    do {                                                                                         \
        switch (::kavrel::test::private_network()) {                                             \
            case ::kavrel::test::PrivateNet::Inside: break;                                      \
            case ::kavrel::test::PrivateNet::Refused:                                            \
                GTEST_SKIP() << "network namespaces are refused here (unshare -rn); skipped";   \
            case ::kavrel::test::PrivateNet::RanThere: return;                                   \
        }                                                                                        \
    } while (0)
