/*
 * Answers a mount request with a failure in every case: a malformed user name gets its own
 * message, anything else the advice to connect the share outside the program.
 */
#include <algorithm>

#include "lib/text.h"
#include "netfs/netfs.h"

namespace kavrel::netfs {

namespace {

constexpr std::size_t MAX_USER_BYTES = 128;

bool user_char_ok(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '@' || c == '-';
}

}  // namespace

Status net_mount(const std::string& url, const std::optional<std::string>& user) {
    (void)url;  // nothing is mounted here, so the address is never looked at
    if (user) {
        const auto name = trim_unicode_ws(*user);
        // A name that is blank after trimming passes as if none were given; the limit counts
        // bytes.
        if (!name.empty() && (name.size() > MAX_USER_BYTES || !std::all_of(name.begin(), name.end(), user_char_ok)))
            return fail("The user name can only have letters, numbers and . _ @ -");
    }
    return fail("Connect the share from your file manager (or fstab), then add it with \"Folder on this computer\".");
}

}  // namespace kavrel::netfs
