
/*
 * Turns the machine identifier into a salted SHA-256 text, so the result is stable without
 * exposing the raw identifier.
 */
#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "lib/digest.h"
#include "sysinfo/sysinfo.h"

namespace kavrel::sysinfo {

namespace {

// The first path that opens wins, even if its content is empty.
std::optional<std::string> read_machine_id() {
    for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
        std::ifstream f(path, std::ios::binary);
        if (!f) continue;
        std::ostringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    return std::nullopt;
}

}  // namespace

std::string device_id_of(std::string_view machine_id) {
    constexpr std::string_view blanks = " \t\n\v\f\r";
    const auto b = machine_id.find_first_not_of(blanks);
    // A blank identifier gives "" instead of a hash of the salt alone, which all such machines
    // would share.
    if (b == std::string_view::npos) return "";
    const auto id = machine_id.substr(b, machine_id.find_last_not_of(blanks) - b + 1);

    std::string input(id);
    input += DEVICE_ID_SALT;
    return sha256_hex(input);
}

std::string device_id() { return device_id_of(read_machine_id().value_or("")); }

}  // namespace kavrel::sysinfo
