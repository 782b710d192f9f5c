#include <charconv>

#include "suwayomi_manage/suwayomi_manage.h"

namespace kavrel::suwayomi_manage {

namespace {

// Runs of ASCII digits in text order; everything else only separates, and a run that does not
// fit in 64 bits is dropped.
std::vector<std::uint64_t> numbers_of(std::string_view text) {
    std::vector<std::uint64_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(text.data() + start, text.data() + i, value);
        if (ec == std::errc()) out.push_back(value);
    }
    return out;
}

}  // namespace

bool version_newer(std::string_view candidate, std::string_view other) {
    auto a = numbers_of(candidate);
    auto b = numbers_of(other);
    if (a.empty() || b.empty()) return candidate != other;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return a[i] > b[i];
    return a.size() > b.size();
}

UpdateInfo check_update(const AppDirs& dirs) {
    UpdateInfo info;
    // Without the program file nothing is asked of the managed port.
    if (server_jar(dirs)) info.current = running_version();
    info.latest = latest_tag();
    info.update_available = info.current && info.latest && version_newer(*info.latest, *info.current);
    return info;
}

ManagedStatus managed_status(const AppDirs& dirs) {
    ManagedStatus status;
    status.installed = server_jar(dirs).has_value();
    status.running = about_ok();
    return status;
}

}  // namespace kavrel::suwayomi_manage
