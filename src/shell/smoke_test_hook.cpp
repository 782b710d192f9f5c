/*
 * Reads the file named by an environment variable into a string, byte for byte.
 */
#include "shell/smoke_test_hook.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace kavrel::shell {

Result<std::optional<std::string>> smoke_test_script() {
    const char* path = std::getenv("KAVREL_SMOKE_TEST");
    if (!path || !*path) return std::optional<std::string>{};
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Streaming an empty buffer sets the fail bit, so an empty file ends in this error too.
    if (!in || !(text << in.rdbuf())) return fail(fmt::format("cannot read the smoke test's script {}", path));
    return std::optional<std::string>(text.str());
}

}  // namespace kavrel::shell
