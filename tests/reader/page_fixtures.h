#pragma once
// Page images and archives made by the reader tests: JPEG/PNG pages encoded with libvips, 7z and
// tar archives packed with the system's tools, RAR 4 archives written by our stored-entry writer.
#include <fcntl.h>
#include <sys/stat.h>
#include <vips/vips.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "archive/rar4_writer.h"
#include "support/temp_dir.h"

namespace kavrel::test {

inline void ensure_vips() {
    static bool ready = [] {
        if (VIPS_INIT("kavrel-test") != 0) std::abort();
        vips_cache_set_max(0);
        return true;
    }();
    (void)ready;
}

using VipsSaver = std::function<int(VipsImage*, void**, size_t*)>;

inline int save_jpeg(VipsImage* in, void** buf, size_t* len) { return vips_jpegsave_buffer(in, buf, len, nullptr); }

// A grey image of the given size, encoded by the saver.
inline std::string encoded_image(int width, int height, const VipsSaver& saver = save_jpeg, int bands = 3) {
    ensure_vips();
    VipsImage* black = nullptr;
    VipsImage* grey = nullptr;
    if (vips_black(&black, width, height, "bands", bands, nullptr) != 0) std::abort();
    if (vips_linear1(black, &grey, 1.0, double((width * 7 + height) % 200), "uchar", TRUE, nullptr) != 0)
        std::abort();
    void* buf = nullptr;
    size_t len = 0;
    if (saver(grey, &buf, &len) != 0) std::abort();
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    g_object_unref(grey);
    g_object_unref(black);
    return out;
}

// Page i is a JPEG of width 10 + i, so a page's bytes tell which page it is.
inline std::string jpeg_page(int i) { return encoded_image(10 + i, 12); }

struct NamedPage {
    std::string name;
    std::string bytes;
};

// Pages "p000.jpg", "p001.jpg", ... (optionally under a folder).
inline std::vector<NamedPage> jpeg_pages(int count, const std::string& folder = "") {
    std::vector<NamedPage> pages;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%03d.jpg", i);
        pages.push_back({folder.empty() ? name : folder + "/" + name, jpeg_page(i)});
    }
    return pages;
}

inline std::string quoted(const std::filesystem::path& p) { return fmt::format("'{}'", p.string()); }

// Files under a fresh staging folder, packed by `command` run inside it ("7zz a ...", "tar cf ...").
inline void pack_with(const std::filesystem::path& archive, const std::vector<NamedPage>& pages,
                      const std::string& command) {
    auto staging = archive.parent_path() / (archive.filename().string() + ".src");
    std::filesystem::remove_all(staging);
    for (const auto& p : pages) write_file(staging / p.name, p.bytes);
    std::string cmd = "cd " + quoted(staging) + " && " + command + " " + quoted(archive) + " * >/dev/null";
    ASSERT_EQ(run(cmd), 0) << cmd;
    std::filesystem::remove_all(staging);
}

inline void make_7z(const std::filesystem::path& archive, const std::vector<NamedPage>& pages) {
    pack_with(archive, pages, "7zz a -bso0 -bsp0 -mx=1");
}

inline void make_rar(const std::filesystem::path& archive, const std::vector<NamedPage>& pages,
                     RarOptions options = {}) {
    std::vector<RarEntry> entries;
    for (const auto& p : pages) entries.push_back({p.name, p.bytes});
    write_file(archive, rar4_archive(entries, options));
}

// Sets the file's modification time to `seconds` after the epoch.
inline void set_mtime(const std::filesystem::path& p, long seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Runs `fn` on a thread; a call that has not ended after the time-out fails the test program
// instead of hanging it.
template <class Fn>
auto within_timeout(Fn fn, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto future = std::async(std::launch::async, std::move(fn));
    if (future.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "timed out";
        std::_Exit(1);
    }
    return future.get();
}

}  // namespace kavrel::test
