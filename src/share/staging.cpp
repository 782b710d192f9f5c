// Staging a send: chapter folders become CBZ files, other items are checked and measured. The
// staging folders are this user's alone (0700, files 0600) and no link inside them is followed, so
// another local user can neither plant nor swap what is sent.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "app/app_dirs.h"
#include "archive/zip_writer.h"
#include "lib/log.h"
#include "library/io_error.h"
#include "library/names.h"
#include "lib/text.h"
#include "share/fd.h"
#include "share/send.h"

namespace kavrel::share {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t COPY_CHUNK = 256 * 1024;

std::string errno_text() { return library::io_error_text(errno); }

// Makes `dir` (its parent must exist) or takes it when it is already a real folder of ours;
// either way its mode ends 0700.
Status private_dir(const fs::path& dir) {
    // A name that exists already passes here, as the root does from the second send on; the checks
    // below decide whether it can be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text());
    struct stat st {};
    // lstat looks at the name itself, so a link to a folder fails S_ISDIR even when the folder
    // behind it is ours.
    if (::lstat(dir.c_str(), &st) != 0) return fail(errno_text());
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return fail(library::io_error_text(EPERM));
    // The umask can take bits from mkdir's 0700, and a folder found here may be wider, such as
    // 0755. Masking with 07777 makes 02700 count as different too.
    if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return fail(errno_text());
    return {};
}

// The root is made private before `folder` is made inside it, so no other user can plant an entry
// under that name in between.
Status make_staging(const fs::path& root, const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(root.parent_path(), ec);
    if (ec) return fail(library::io_error_text(ec));
    TRY(private_dir(root));
    return private_dir(folder);
}

struct Page {
    std::string key;
    std::string name;
};

// The kept page names of a folder in packing order.
Result<std::vector<std::string>> page_names(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return fail(library::io_error_text(ec));
    std::vector<Page> pages;
    for (; it != end; it.increment(ec)) {
        if (ec) break;  // an entry that cannot be read ends the listing of what is left
        const std::string name = it->path().filename().string();
        if (!is_valid_utf8(name) || name.starts_with('.')) continue;
        if (!library::is_image_name(name) && !ascii_iequals(name, "ComicInfo.xml")) continue;
        std::error_code st_ec;
        // The check follows links, so a link to an image file is kept; an entry whose status
        // cannot be read is skipped.
        if (!fs::is_regular_file(it->path(), st_ec)) continue;
        pages.push_back(Page{unicode_lower(name), name});
    }
    // Keys compare as text, not as numbers: "10.jpg" is packed before "2.jpg". Names that differ
    // only in case have equal keys and stay in the order the directory gave them.
    std::stable_sort(pages.begin(), pages.end(), [](const Page& a, const Page& b) { return a.key < b.key; });
    std::vector<std::string> out;
    out.reserve(pages.size());
    for (auto& p : pages) out.push_back(std::move(p.name));
    return out;
}

// Copies from the descriptor's current position to its end into the entry that is open in `zip`.
// Without short reads, a 600 KiB page passes as 256, 256 and 88 KiB.
Status copy_into(archive::ZipWriter& zip, int src, std::vector<char>& buffer) {
    for (;;) {
        const auto n = ::read(src, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text());
        }
        if (n == 0) return {};
        TRY(zip.write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buffer.data()), std::size_t(n))));
    }
}

std::string lossy(const fs::path& p) { return utf8_lossy(p.string()); }

}  // namespace

fs::path staging_root() {
    if (auto cache = app_dirs_from_env().cache) return *cache / "share-staging";
    // The temporary folder is shared between users, so the user id in the name keeps their roots
    // apart.
    return fs::temp_directory_path() / fmt::format("kavrel-share-staging-{}", ::geteuid());
}

void clear_stale_staging(const fs::path& root) {
    struct stat st {};
    // Only a real folder of ours is emptied; a link planted in its place is left alone.
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        // Links are removed, not followed. An entry that cannot be removed does not keep the
        // others from being tried, and the root itself stays.
        fs::remove_all(it->path(), ignored);
    }
}

// Writes the kept files of `folder` flat into one archive at `target`. The first file that cannot
// be opened or read fails the whole archive, so no page is dropped silently.
Status pack_folder(const fs::path& folder, const fs::path& target) {
    const auto names = TRY(page_names(folder));
    // O_NOFOLLOW makes the open fail when the last part of `target` is a link; a regular file
    // already there is emptied.
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd < 0) return fail(errno_text());
    archive::ZipWriter zip(out.fd);
    std::vector<char> buffer(COPY_CHUNK);
    for (const auto& name : names) {
        Fd in(::open((folder / name).c_str(), O_RDONLY | O_CLOEXEC));
        if (in.fd < 0) return fail(errno_text());
        struct stat st {};
        std::optional<std::uint64_t> hint;
        if (::fstat(in.fd, &st) == 0) hint = std::uint64_t(st.st_size);
        // Page images are compressed already, so they are stored as they are. The size is only a
        // hint: when fstat fails, the entry begins without one.
        TRY(zip.begin(name, archive::ZipMethod::Stored, Z_DEFAULT_COMPRESSION, hint));
        TRY(copy_into(zip, in.fd, buffer));
        TRY(zip.end());
    }
    return zip.finish();
}

// Keeps the order of `items`; the first one that fails ends the whole send with its message.
Result<Prepared> prepare(const fs::path& root, const std::string& id, std::vector<SendItem> items) {
    Prepared out;
    const fs::path folder = root / id;
    for (std::size_t i = 0; i < items.size(); ++i) {
        SendItem item = std::move(items[i]);
        std::error_code ec;
        if (fs::is_directory(item.path, ec)) {
            // The folder is made at the first chapter only, so a send of plain files leaves
            // `staging` unset.
            if (!out.staging) {
                TRY(make_staging(root, folder));
                out.staging = folder;
            }
            const std::string raw = item.path.filename().string();
            // Stands in when the folder's name is not UTF-8 or clean_name refuses it.
            std::string clean = "chapter";
            if (is_valid_utf8(raw))
                if (auto c = clean_name(raw)) clean = *c;
            // The item's position keeps equal names apart: two folders "Ch 1" at 0 and 2 become
            // "0-Ch 1.cbz" and "2-Ch 1.cbz", while both are offered as "Ch 1.cbz".
            const fs::path target = folder / fmt::format("{}-{}.cbz", i, clean);
            if (auto packed = pack_folder(item.path, target); !packed) {
                log_warn(LOG_TARGET, fmt::format("Kavrel Share: packing {} failed: {}", lossy(item.path), packed.error()));
                return fail(fmt::format("Couldn't read the pages of “{}”. Re-scan the series, then send it again.", clean));
            }
            item.name = fmt::format("{}.cbz", clean);
            item.path = lossy(target);
        } else if (!fs::is_regular_file(item.path, ec)) {
            const auto last = item.path.filename();
            return fail(fmt::format("“{}” is no longer on disk. Re-scan the series, then pick it again.",
                                    last.empty() ? item.name : lossy(last)));
        }
        auto cleaned = clean_name(item.name);
        if (!cleaned) return fail(fmt::format("Bad file name: {}", item.name));
        item.name = std::move(*cleaned);
        std::error_code size_ec;
        // For a chapter the path now leads to its archive, so this is the size of the CBZ, not of
        // the folder.
        const auto size = fs::file_size(item.path, size_ec);
        item.size = size_ec ? 0 : std::uint64_t(size);
        out.items.push_back(std::move(item));
    }
    return out;
}

}  // namespace kavrel::share
