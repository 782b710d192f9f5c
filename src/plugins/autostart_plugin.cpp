/*
 * Turns start-at-login on and off by writing or deleting one desktop entry. Whether that entry
 * exists as a regular file is the whole state: nothing is cached and its text is never read back.
 * The command handlers wrap the public functions, which all take the location from
 * `autostart_entry_path` and so agree on one file. Enabling finds the running program's path and
 * builds the text before it touches the disk.
 */
#include "plugins/autostart_plugin.h"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "appconfig/app_config.h"
#include "lib/atomic_write.h"
#include "lib/desktop_entry.h"

namespace kavrel {

namespace {

std::filesystem::path current_program() {
    // The error_code overload reports a failure instead of throwing; an empty path stands for it,
    // and `enable` tests for that.
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

Outcome is_enabled(const PluginCall&) { return answer(autostart_is_enabled()); }
Outcome enable(const PluginCall&) {
    auto program = current_program();
    if (program.empty()) return fail("The program's own path is unknown");
    return answer(autostart_enable(program));
}
Outcome disable(const PluginCall&) { return answer(autostart_disable()); }

}  // namespace

Result<std::filesystem::path> autostart_entry_path() {
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && std::filesystem::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return fail("No home folder to keep the autostart entry in");
        base = std::filesystem::path(home) / ".config";
    }
    return base / "autostart" / "kavrel.desktop";
}

Result<std::string> autostart_entry(const std::filesystem::path& program) {
    const auto& config = app_config();
    // A line break would end the Exec line early and turn the rest of the path into lines of its
    // own.
    for (char c : program.native())
        if (c == '\n' || c == '\r' || c == '\0') return fail("The program's path cannot go into an autostart entry");
    std::string exec = desktop_exec_argument(program.native(), true);
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.0\n"
        "Name={}\n"
        "Exec={}\n"
        "Terminal=false\n"
        "StartupNotify=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        config.product_name, exec);
}

Result<bool> autostart_is_enabled() {
    auto path = TRY(autostart_entry_path());
    std::error_code ec;
    // A missing file and a failed lookup both answer false, not an error.
    return std::filesystem::is_regular_file(path, ec);
}

Status autostart_enable(const std::filesystem::path& program) {
    auto path = TRY(autostart_entry_path());
    std::string text = TRY(autostart_entry(program));
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(fmt::format("Could not create {}: {}", path.parent_path().string(), ec.message()));
    // The temporary file sits in the entry's own folder, so both are on one file system, as
    // replacing a file by rename requires.
    return write_file_atomic(path, path.parent_path() / "kavrel.desktop.tmp", std::string_view(text));
}

Status autostart_disable() {
    auto path = TRY(autostart_entry_path());
    std::error_code ec;
    // Removing a file that is not there sets no error, so disabling twice succeeds.
    std::filesystem::remove(path, ec);
    if (ec) return fail(fmt::format("Could not remove {}: {}", path.string(), ec.message()));
    return {};
}

void register_autostart_plugin(PluginRegistry& registry) {
    registry.add("plugin:autostart|is_enabled", RunMode::Pool, is_enabled);
    registry.add("plugin:autostart|enable", RunMode::Pool, enable);
    registry.add("plugin:autostart|disable", RunMode::Pool, disable);
}

}  // namespace kavrel
