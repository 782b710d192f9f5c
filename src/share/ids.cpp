/*
 * Supplies the ids, names, network address and time that the share code works with. device_id and
 * unix_now look first in a process-wide slot, filled by set_machine_id and set_clock_for_tests,
 * and otherwise ask the system. Each slot has its own mutex. An override counts only for calls
 * made after it, so an id already handed out keeps its old value.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "lib/digest.h"
#include "library/names.h"
#include "lib/text.h"
#include "share/share.h"
#include "sysinfo/sysinfo.h"

namespace kavrel::share {

namespace {

// Connecting a UDP socket sends nothing; it only makes the kernel pick the outgoing route, whose
// source address is the one other devices on the network reach us at.
constexpr const char* ROUTE_PROBE_ADDRESS = "1.1.1.1";

struct MachineIdSlot {
    std::mutex mutex;
    std::optional<std::string> id;
};
MachineIdSlot& machine_id_slot() {
    // Created on first use and never destroyed, so threads still running while the process exits
    // can go on using it.
    static MachineIdSlot* slot = new MachineIdSlot();
    return *slot;
}

struct ClockSlot {
    std::mutex mutex;
    std::function<std::int64_t()> clock;
};
ClockSlot& clock_slot() {
    static ClockSlot* slot = new ClockSlot();
    return *slot;
}

// A variable that is unset and one holding only whitespace give the same empty result, so
// computer_name moves on to its next source.
std::optional<std::string> env_name(const char* var) {
    const char* v = std::getenv(var);
    if (!v) return std::nullopt;
    auto trimmed = trim_unicode_ws(v);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

void set_machine_id(std::optional<std::string> id) {
    std::lock_guard lock(machine_id_slot().mutex);
    machine_id_slot().id = std::move(id);
}

std::string device_id() {
    std::string machine;
    {
        std::lock_guard lock(machine_id_slot().mutex);
        if (machine_id_slot().id) machine = *machine_id_slot().id;
    }
    // An override that is missing or empty falls back to the system's own id.
    if (machine.empty()) machine = sysinfo::device_id();
    // The prefix is part of the hashed text, so changing it would give every machine a new id. The
    // first 16 hex digits keep 64 bits of the hash.
    return sha256_hex(fmt::format("velk-qorimab:{}", machine)).substr(0, 16);
}

// Ids must not be guessable: whoever knows an offer's id can answer or fetch it.
std::string new_id() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // Not expected to happen; the kernel's generator is just as unpredictable.
        std::random_device rd;
        for (auto& b : bytes) b = static_cast<unsigned char>(rd());
    }
    return library::lower_hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string fingerprint(std::string_view bytes) { return sha256_hex(bytes); }

std::string computer_name() {
    if (auto n = env_name("COMPUTERNAME")) return *n;
    if (auto n = env_name("HOSTNAME")) return *n;
    return "Kavrel PC";
}

std::optional<std::string> lan_ip() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> out;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    sockaddr_in probe{};
    probe.sin_family = AF_INET;
    probe.sin_port = htons(80);
    ::inet_pton(AF_INET, ROUTE_PROBE_ADDRESS, &probe.sin_addr);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&probe), sizeof probe) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        char buf[INET_ADDRSTRLEN] = {0};
        // A loopback source address, first octet 127, is of no use to other devices and counts as
        // no address.
        if ((ntohl(local.sin_addr.s_addr) >> 24) != 127 && ::inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf))
            out = std::string(buf);
    }
    ::close(fd);
    return out;
}

std::int64_t unix_now() {
    {
        std::lock_guard lock(clock_slot().mutex);
        // The clock runs with the slot's mutex held, so it must not call unix_now or
        // set_clock_for_tests itself, which would deadlock.
        if (clock_slot().clock) return clock_slot().clock();
    }
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An empty function brings the system clock back.
void set_clock_for_tests(std::function<std::int64_t()> clock) {
    std::lock_guard lock(clock_slot().mutex);
    clock_slot().clock = std::move(clock);
}

// Counts UTF-8 code points, not bytes: after each lead byte the inner loop takes in the
// continuation bytes (10xxxxxx), so no character is cut in half. For "éa" and a count of 1 the
// result is the two bytes of "é".
std::string first_chars(std::string_view s, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t n = 0; i < s.size() && n < count; ++n) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return std::string(s.substr(0, i));
}

}  // namespace kavrel::share
