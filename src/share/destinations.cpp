// Where a received file is stored: the series folder the library already has (or a new one under
// the first root), and in it the folder the library uses for such files.
#include <fmt/format.h>

#include "library/names.h"
#include "library/output_dirs.h"
#include "lib/text.h"
#include "share/receive.h"
#include "share/share.h"

namespace kavrel::share {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_NAME_CHARS = 180;
// ".{name}.part" must fit the 255-byte limit of a file name.
constexpr std::size_t MAX_NAME_BYTES = 240;

bool forbidden_ascii(unsigned char c) {
    return c < 0x20 || c == 0x7F || std::string_view("\"*/:<>?\\|").find(char(c)) != std::string_view::npos;
}

std::string_view trim_dots(std::string_view s) {
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    return s;
}

// The longest start of `s` of at most `limit` bytes that ends on a character boundary.
std::string_view cut_bytes(std::string_view s, std::size_t limit) {
    if (s.size() <= limit) return s;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

bool volume_ext(std::string_view ext) { return ext == "cbz" || ext == "cbr" || ext == "epub" || ext == "pdf"; }
bool chapter_ext(std::string_view ext) {
    return volume_ext(ext) || ext == "zip" || ext == "rar" || ext == "7z";
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

std::optional<std::string> clean_name(std::string_view text) {
    std::string replaced;
    replaced.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (forbidden_ascii(c)) {
            replaced += '_';
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            replaced += '_';  // U+0080 to U+009F
            ++i;
        } else {
            replaced += char(c);
        }
    }
    // Trimmed until nothing changes, so a name of dots and spaces alone (". . .") leaves nothing
    // rather than "." or "..", which name a folder itself.
    std::string_view s = replaced;
    for (std::string_view before; before.size() != s.size();) {
        before = s;
        s = trim_unicode_ws(trim_dots(trim_unicode_ws(s)));
    }
    if (s.empty()) return std::nullopt;
    return std::string(cut_bytes(first_chars(s, MAX_NAME_CHARS), MAX_NAME_BYTES));
}

RootIndex RootIndex::of(const std::vector<std::string>& roots) {
    RootIndex index;
    index.roots = roots;
    for (const auto& root : roots) {
        std::error_code ec;
        fs::directory_iterator it(root, ec), end;
        if (ec) continue;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            const std::string name = it->path().filename().string();
            if (!is_valid_utf8(name)) continue;
            std::error_code dir_ec;
            if (!it->is_directory(dir_ec)) continue;
            index.series.try_emplace(library::slugify(name), RootIndex::Folder{root, name});
        }
    }
    return index;
}

std::optional<Destination> RootIndex::dest_for(const OfferItem& item) const {
    const auto series = clean_name(item.series);
    const auto name = clean_name(item.name);
    if (!series || !name) return std::nullopt;
    const std::string ext = library::ext_lower(*name);
    const bool volume = item.kind == "volume";
    if (volume ? !volume_ext(ext) : !chapter_ext(ext)) return std::nullopt;
    if ((!volume && item.kind != "chapter") || roots.empty()) return std::nullopt;

    Destination d;
    auto found = this->series.find(library::slugify(*series));
    if (found != this->series.end()) {
        d.root = found->second.root;
        d.parts.push_back(found->second.name);
    } else {
        d.root = roots.front();
        d.parts.push_back(*series);
    }
    if (volume) {
        const fs::path series_dir = d.root / d.parts.front();
        const auto organized = library::organized_output_dir(series_dir);
        if (!organized) d.parts.push_back(fmt::format("volumes {}", ext));
        else if (*organized != series_dir && is_dir(*organized)) d.parts.push_back(organized->filename().string());
    }
    d.parts.push_back(*name);
    return d;
}

std::optional<Destination> dest_for(const std::vector<std::string>& roots, const OfferItem& item) {
    return RootIndex::of(roots).dest_for(item);
}

}  // namespace kavrel::share
