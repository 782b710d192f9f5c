#pragma once
// The shell's system utilities: the program's memory and processor use over its whole process
// tree, and the anonymous device identifier.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kavrel::sysinfo {

struct ProcStat {
    std::uint32_t pid = 0;
    std::string kind;  // "app", "suwayomi", "webview", "webview-gpu", "webview-network", "other"
    std::string name;
    std::uint64_t memory = 0;  // resident bytes
    float cpu = 0;             // percent of the whole machine, 0..100
    bool counted = true;
};
KAVREL_JSON_RECORD(ProcStat, pid, kind, name, memory, cpu, counted)

struct SysStats {
    std::uint64_t app_memory = 0;
    float app_cpu = 0;
    unsigned app_processes = 0;
    std::uint64_t sys_memory_used = 0;
    std::uint64_t sys_memory_total = 0;
    float sys_cpu = 0;
    unsigned cpu_count = 1;
    std::vector<ProcStat> processes;  // largest memory first
};
KAVREL_JSON_RECORD(SysStats, app_memory, app_cpu, app_processes, sys_memory_used,
                                   sys_memory_total, sys_cpu, cpu_count, processes)

// Refreshes the one process-wide statistics source; processor figures are the use since the
// previous call.
Result<SysStats> sys_stats();

// 64 lower-case hex digits: SHA-256 of the trimmed machine identifier and DEVICE_ID_SALT;
// "" when the machine has no identifier.
inline constexpr std::string_view DEVICE_ID_SALT = "pexoru-hallim-v4";
std::string device_id();
std::string device_id_of(std::string_view machine_id);

// sys_stats and device_id.
void register_sysinfo_commands(CommandTable& table);

}  // namespace kavrel::sysinfo
