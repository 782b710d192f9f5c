#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "lib/text.h"
#include "sysinfo/proc_table.h"

namespace kavrel::sysinfo {

namespace {

float percent(double value) { return float(std::clamp(value, 0.0, 100.0)); }

}  // namespace

std::string process_kind(const ProcEntry& entry, std::uint32_t self) {
    if (entry.pid == self) return "app";
    if (ascii_lower(entry.exe).find("suwayomi") != std::string::npos) return "suwayomi";
    const auto name = ascii_lower(entry.name);
    if (name.find("webkit.webcontent") != std::string::npos) return "webview";
    if (name.find("webkit.gpu") != std::string::npos) return "webview-gpu";
    if (name.find("webkit.networking") != std::string::npos) return "webview-network";
    return "other";
}

SysStats compute_sys_stats(const std::vector<ProcEntry>& table, const MachineFigures& machine, std::uint32_t self) {
    // Grow the tree to a fixed point; a child met after its parent joins in the same pass.
    std::unordered_set<std::uint32_t> tree{self};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& p : table) {
            if (tree.contains(p.pid) || !p.parent || !tree.contains(*p.parent)) continue;
            tree.insert(p.pid);
            grew = true;
        }
    }

    const unsigned n = machine.cpu_count == 0 ? 1 : machine.cpu_count;
    SysStats s;
    double cpu_sum = 0;
    for (const auto& p : table) {
        if (!tree.contains(p.pid)) continue;
        s.app_memory += p.memory;
        cpu_sum += p.cpu;
        auto kind = process_kind(p, self);
        // Processes without resident memory still count, but only the program itself is listed then.
        if (p.memory == 0 && kind != "app") continue;
        s.processes.push_back(ProcStat{p.pid, std::move(kind), p.name, p.memory, percent(p.cpu / n), true});
    }
    std::stable_sort(s.processes.begin(), s.processes.end(),
                     [](const ProcStat& a, const ProcStat& b) { return a.memory > b.memory; });
    s.app_cpu = percent(cpu_sum / n);
    s.app_processes = unsigned(tree.size());
    s.sys_memory_total = machine.memory_total;
    s.sys_memory_used =
        machine.memory_total > machine.memory_available ? machine.memory_total - machine.memory_available : 0;
    s.sys_cpu = percent(machine.cpu);
    s.cpu_count = n;
    return s;
}

Result<SysStats> sys_stats() {
    // One source for the whole process: its processor figures are the use since its last refresh.
    struct Shared {
        std::mutex mutex;
        ProcSource source;
    };
    static Shared shared;
    std::lock_guard lock(shared.mutex);
    const auto machine = shared.source.refresh_machine();
    const auto table = shared.source.refresh_processes();
    return compute_sys_stats(table, machine, std::uint32_t(::getpid()));
}

}  // namespace kavrel::sysinfo
