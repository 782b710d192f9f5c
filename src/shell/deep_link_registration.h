#pragma once
// Registers the deep-link schemes with the desktop: a desktop entry that hands links of those
// schemes to this program, made the default handler where the desktop's tools exist.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavrel::shell {

inline constexpr std::string_view DEEP_LINK_DESKTOP_FILE = "kavrel-handler.desktop";

// The desktop entry's text: `exe` quoted for its Exec line, one x-scheme-handler MIME type per scheme.
std::string deep_link_desktop_entry(const std::filesystem::path& exe, std::string_view name,
                                    std::span<const std::string> schemes);

// Writes the entry into `data_home`/applications, then runs update-desktop-database and
// xdg-mime default when they are installed. File and process work: call it off the main thread.
// Failures only reach the log; the program works without the registration.
void register_deep_link_schemes(const std::filesystem::path& exe, std::string_view name,
                                std::span<const std::string> schemes, const std::filesystem::path& data_home);

}  // namespace kavrel::shell
