/*
 * Reads /proc and turns its running counters into use figures. ProcSource keeps the counters of
 * the last refresh, and each new refresh divides the growth by the time or ticks that passed. The
 * first process refresh therefore reports 0 percent, while the first machine refresh averages
 * since boot. The object has no lock of its own, so callers sharing one must serialize their
 * calls.
 */
#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "lib/text.h"
#include "sysinfo/proc_table.h"

namespace kavrel::sysinfo {

namespace {

std::optional<std::string> slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The whole text must be a number: "42" passes, while "42a", "self" and "" give nullopt. The /proc
// loop relies on this to pick out process folders.
template <class T>
std::optional<T> number(std::string_view s) {
    T v{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// The returned views point into `s`, so its text must outlive them.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\t')) ++i;
        std::size_t b = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\n' && s[i] != '\t') ++i;
        if (i > b) out.push_back(s.substr(b, i - b));
    }
    return out;
}

}  // namespace

// For example, comm "gnome-terminal-" (15 bytes) with first argument
// "/usr/libexec/gnome-terminal-server" gives "gnome-terminal-server".
std::string full_process_name(std::string_view comm, std::string_view cmdline) {
    // The kernel keeps at most 15 bytes of a name; a longer one is whole in the first argument.
    constexpr std::size_t COMM_MAX = 15;
    if (comm.size() < COMM_MAX) return std::string(comm);
    std::string_view first = cmdline.substr(0, cmdline.find('\0'));
    if (auto slash = first.rfind('/'); slash != std::string_view::npos) first.remove_prefix(slash + 1);
    // A program that rewrote its arguments ("sshd: ann@pts/0") keeps the kernel's name.
    if (first.size() > comm.size() && first.starts_with(comm)) return std::string(first);
    return std::string(comm);
}

namespace {

struct RawProcess {
    ProcEntry entry;
    // User plus system time since the process started; refresh_processes turns it into a
    // percentage.
    std::uint64_t ticks = 0;
};

std::optional<RawProcess> read_process(std::uint32_t pid, long page_size) {
    const std::string dir = "/proc/" + std::to_string(pid);
    auto stat = slurp(dir + "/stat");
    // A process can end between the listing and this read; it is then left out.
    if (!stat) return std::nullopt;
    // "pid (comm) state ppid ...": the name may itself hold spaces and parentheses.
    const auto open = stat->find('(');
    // The last ")" ends the name, since no later field contains one.
    const auto close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    // Counting starts after the name: index 0 is the state, 1 the parent, 11 and 12 the user and
    // system ticks. Hence at least 13 words are needed.
    auto rest = words(std::string_view(*stat).substr(close + 1));
    if (rest.size() < 13) return std::nullopt;
    RawProcess p;
    p.entry.pid = pid;
    const std::string_view comm = std::string_view(*stat).substr(open + 1, close - open - 1);
    const auto cmdline = comm.size() >= 15 ? slurp(dir + "/cmdline") : std::nullopt;
    p.entry.name = utf8_lossy(full_process_name(comm, cmdline.value_or("")));
    // Parent 0 means there is none, so the field stays empty.
    if (auto ppid = number<std::uint32_t>(rest[1]); ppid && *ppid != 0) p.entry.parent = *ppid;
    p.ticks = number<std::uint64_t>(rest[11]).value_or(0) + number<std::uint64_t>(rest[12]).value_or(0);
    if (auto statm = slurp(dir + "/statm")) {
        auto w = words(*statm);
        // The second word counts resident pages: 2560 pages of 4096 bytes give 10485760 bytes.
        if (w.size() >= 2) p.entry.memory = number<std::uint64_t>(w[1]).value_or(0) * std::uint64_t(page_size);
    }
    char buf[4096];
    // readlink adds no terminating NUL, so the length must come from `n`. On failure `exe` stays
    // "".
    const auto n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf);
    if (n > 0) p.entry.exe = utf8_lossy(std::string_view(buf, std::size_t(n)));
    return p;
}

}  // namespace

MachineFigures ProcSource::refresh_machine() {
    MachineFigures m;
    if (auto meminfo = slurp("/proc/meminfo")) {
        std::istringstream in(*meminfo);
        std::string key;
        std::uint64_t kib = 0;
        std::string unit;
        while (in >> key >> kib) {
            // Consumes the rest of the line, with or without a "kB" unit, so the next read starts
            // at a key.
            std::getline(in, unit);
            if (key == "MemTotal:") m.memory_total = kib * 1024;
            else if (key == "MemAvailable:") m.memory_available = kib * 1024;
        }
    }
    if (auto stat = slurp("/proc/stat")) {
        std::istringstream in(*stat);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.starts_with("cpu")) continue;
            // "cpu0", "cpu1" and so on are counted; the plain "cpu" line holds the sums used
            // below.
            if (line.size() > 3 && line[3] >= '0' && line[3] <= '9') {
                ++m.cpu_count;
                continue;
            }
            // user nice system idle iowait irq softirq steal (guest time is already in user)
            auto w = words(line);
            CpuSample now;
            for (std::size_t i = 1; i < w.size() && i <= 8; ++i) {
                const auto v = number<std::uint64_t>(w[i]).value_or(0);
                now.total += v;
                // Positions 4 and 5 are idle and iowait, which count towards the total but not as
                // busy.
                if (i != 4 && i != 5) now.busy += v;
            }
            // Going from busy 100, total 1000 to busy 150, total 1200 gives 50 / 200, or 25
            // percent. Without progress, or if busy fell, the figure stays 0, which also avoids
            // unsigned wrap-around.
            const CpuSample before = machine_prev_.value_or(CpuSample{});
            if (now.total > before.total && now.busy >= before.busy)
                m.cpu = 100.0 * double(now.busy - before.busy) / double(now.total - before.total);
            machine_prev_ = now;
        }
    }
    return m;
}

std::vector<ProcEntry> ProcSource::refresh_processes() {
    static const long page_size = ::sysconf(_SC_PAGESIZE);
    static const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = procs_prev_at_ ? std::chrono::duration<double>(now - *procs_prev_at_).count() : 0.0;

    std::vector<ProcEntry> table;
    std::unordered_map<std::uint32_t, std::uint64_t> ticks_now;
    // Reading /proc lists processes only; their other threads live under /proc/PID/task.
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            auto pid = number<std::uint32_t>(e->d_name);
            if (!pid) continue;
            auto p = read_process(*pid, page_size);
            if (!p) continue;
            auto prev = ticks_prev_.find(*pid);
            // With 100 ticks per second, 50 more ticks over 2 s give 25 percent; several busy
            // threads can exceed 100. A count below the previous one means a reused id, so the
            // figure stays 0.
            if (prev != ticks_prev_.end() && elapsed > 0 && ticks_per_second > 0 && p->ticks >= prev->second)
                p->entry.cpu = 100.0 * double(p->ticks - prev->second) / double(ticks_per_second) / elapsed;
            ticks_now[*pid] = p->ticks;
            table.push_back(std::move(p->entry));
        }
        ::closedir(d);
    }
    // Processes that ended are forgotten with their samples.
    ticks_prev_ = std::move(ticks_now);
    procs_prev_at_ = now;
    return table;
}

}  // namespace kavrel::sysinfo
