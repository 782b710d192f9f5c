#include <filesystem>
#include <future>
#include <thread>

#include "netfs/netfs.h"

namespace kavrel::netfs {

namespace {

struct FsMagic {
    std::uint32_t magic;
    std::string_view name;
};

constexpr FsMagic NETWORK_FS[] = {
    {0x517B, "smb"}, {0xFE534D42, "smb2"}, {0xFF534D42, "cifs"}, {0x6969, "nfs"}, {0x65735546, "fuse"},
};

RootInfo unreachable(const std::string& root) { return RootInfo{root, true, false, ""}; }

}  // namespace

std::string_view fs_name_for_type(std::uint64_t fs_type) {
    // The kernel's type word may be sign-extended; only its low 32 bits are the magic number.
    const auto low = static_cast<std::uint32_t>(fs_type);
    for (const auto& row : NETWORK_FS)
        if (row.magic == low) return row.name;
    return "";
}

RootInfo probe_blocking(const std::string& root, const StatfsFn& statfs_fn) {
    RootInfo info{root, false, false, ""};
    std::error_code ec;
    info.online = std::filesystem::is_directory(root, ec);
    if (!info.online) return info;
    struct statfs st {};
    const int rc = statfs_fn ? statfs_fn(root.c_str(), &st) : ::statfs(root.c_str(), &st);
    if (rc != 0) return info;
    info.fs = fs_name_for_type(static_cast<std::uint64_t>(st.f_type));
    info.network = !info.fs.empty();
    return info;
}

RootInfo probe(const std::string& root, const BlockingProbeFn& blocking) {
    std::promise<RootInfo> channel;
    auto result = channel.get_future();
    try {
        // Not joined: a hung file-system call cannot be cancelled, so the thread is left to end
        // whenever the call returns; its result then goes nowhere.
        std::thread([channel = std::move(channel), root, blocking]() mutable {
            try {
                channel.set_value(blocking ? blocking(root) : probe_blocking(root));
            } catch (...) {
                // The promise breaks when the thread drops it; the waiter takes that as no answer.
            }
        }).detach();
    } catch (const std::system_error&) {
        return unreachable(root);
    }
    if (result.wait_for(PROBE_TIMEOUT) != std::future_status::ready) return unreachable(root);
    try {
        return result.get();
    } catch (...) {
        return unreachable(root);
    }
}

std::vector<RootInfo> library_root_info(const std::vector<std::string>& roots, const BlockingProbeFn& blocking) {
    // One waiting thread per root so that hanging roots cost 4 s in all, not 4 s each.
    std::vector<std::optional<RootInfo>> answers(roots.size());
    std::vector<std::thread> threads;
    threads.reserve(roots.size());
    for (std::size_t i = 0; i < roots.size(); ++i) {
        try {
            threads.emplace_back([&answers, &roots, &blocking, i] {
                try {
                    answers[i] = probe(roots[i], blocking);
                } catch (...) {
                    // Leaves this root out of the answer.
                }
            });
        } catch (const std::system_error&) {
            // A root whose thread cannot start is missing from the answer.
        }
    }
    for (auto& t : threads) t.join();
    std::vector<RootInfo> out;
    out.reserve(roots.size());
    for (auto& a : answers)
        if (a) out.push_back(std::move(*a));
    return out;
}

}  // namespace kavrel::netfs
