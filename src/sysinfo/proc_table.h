#pragma once
// The process table and machine figures as read from /proc, and the tree computation over them.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sysinfo/sysinfo.h"

namespace kavrel::sysinfo {

struct ProcEntry {
    std::uint32_t pid = 0;
    std::optional<std::uint32_t> parent;
    std::string name;  // valid UTF-8
    std::string exe;   // "" when it cannot be read
    std::uint64_t memory = 0;
    double cpu = 0;  // percent of one CPU
};

struct MachineFigures {
    std::uint64_t memory_total = 0;
    std::uint64_t memory_available = 0;
    double cpu = 0;  // overall use in percent
    unsigned cpu_count = 0;
};

// Keeps the previous processor samples, so each refresh reports the use since the one before.
class ProcSource {
public:
    MachineFigures refresh_machine();
    // One entry per process (threads are not processes and are not listed).
    std::vector<ProcEntry> refresh_processes();

private:
    struct CpuSample {
        std::uint64_t busy = 0, total = 0;
    };
    std::optional<CpuSample> machine_prev_;
    std::unordered_map<std::uint32_t, std::uint64_t> ticks_prev_;
    std::optional<std::chrono::steady_clock::time_point> procs_prev_at_;
};

// The program's tree (`self` and everything below it) summed up and listed.
SysStats compute_sys_stats(const std::vector<ProcEntry>& table, const MachineFigures& machine, std::uint32_t self);

std::string process_kind(const ProcEntry& entry, std::uint32_t self);

// A process's name: the kernel's (`comm`, cut to 15 bytes), or in full from the first argument of
// its command line (NUL-separated) when that is the same name uncut.
std::string full_process_name(std::string_view comm, std::string_view cmdline);

}  // namespace kavrel::sysinfo
