/*
 * Decides whether a file may be served by testing it against one process-wide list of folders
 * guarded by a mutex. A path is compared with the roots as text first, then resolved with realpath
 * and compared again with the resolved roots. The checks work on a copy of the list, so the lock
 * is not held during disk access. Until music_set_roots stores a list, every check refuses.
 */
#include "music/music_roots.h"

#include <stdlib.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "music/music.h"

namespace kavrel::music {

namespace fs = std::filesystem;

namespace {

struct Roots {
    std::mutex mutex;
    std::vector<std::string> list;
};
Roots& roots() {
    // Never deleted, so threads still running while statics are destroyed at exit keep a usable
    // mutex and list.
    static Roots* r = new Roots();
    return *r;
}

std::vector<std::string> roots_copy() {
    auto& r = roots();
    std::lock_guard lock(r.mutex);
    return r.list;
}

// Components as the comparison sees them: a leading "/" is one, repeated separators and inner
// "." pieces are not components at all.
std::vector<std::string_view> components(std::string_view p) {
    std::vector<std::string_view> out;
    if (p.starts_with('/')) out.push_back("/");
    bool first = true;
    while (!p.empty()) {
        auto slash = p.find('/');
        std::string_view piece = p.substr(0, slash);
        // "/music//a/./b" gives "/", "music", "a", "b"; only a relative path keeps a leading ".".
        // A ".." stays as an ordinary component and is not resolved here.
        if (!piece.empty() && (piece != "." || (first && out.empty()))) out.push_back(piece);
        if (!piece.empty()) first = false;
        if (slash == std::string_view::npos) break;
        p.remove_prefix(slash + 1);
    }
    return out;
}

bool starts_with_components(std::string_view path, std::string_view root) {
    // An empty root names no folder; taken literally it would admit every file on the disk.
    if (root.empty()) return false;
    // Whole components must match: "/music" admits "/music/a.mp3" but not "/music2/a.mp3".
    auto pc = components(path), rc = components(root);
    if (rc.size() > pc.size()) return false;
    for (std::size_t i = 0; i < rc.size(); ++i)
        if (pc[i] != rc[i]) return false;
    return true;
}

std::optional<std::string> real_path(const std::string& p) {
    // With a null buffer realpath allocates the result, hence the free deleter.
    std::unique_ptr<char, decltype(&free)> r(::realpath(p.c_str(), nullptr), &free);
    if (!r) return std::nullopt;
    return std::string(r.get());
}

bool real_under(const std::string& real_file, const std::vector<std::string>& list) {
    for (const auto& root : list) {
        if (root.empty()) continue;
        // Roots are resolved too, so a root that is itself a link still matches its files; one
        // that does not resolve is skipped.
        auto real_root = real_path(root);
        if (real_root && starts_with_components(real_file, *real_root)) return true;
    }
    return false;
}

}  // namespace

void music_set_roots(std::vector<std::string> list) {
    auto& r = roots();
    std::lock_guard lock(r.mutex);
    r.list = std::move(list);
}

RootCheck check_under_roots(const fs::path& path, fs::path* resolved) {
    // One copy serves both halves, so a concurrent music_set_roots cannot change the list between
    // them.
    auto list = roots_copy();
    bool admitted = false;
    for (const auto& root : list)
        if (starts_with_components(path.native(), root)) admitted = true;
    // Refused before realpath, so the answer for an outside path does not depend on whether the
    // file exists.
    if (!admitted) return RootCheck::Outside;
    // A link inside a music folder must not hand out a file from elsewhere.
    auto real = real_path(path.native());
    if (!real) return RootCheck::Missing;
    if (!real_under(*real, list)) return RootCheck::Outside;
    if (resolved) *resolved = *real;
    return RootCheck::Inside;
}

bool resolves_under_roots(const fs::path& path) {
    auto real = real_path(path.native());
    return real && real_under(*real, roots_copy());
}

}  // namespace kavrel::music
