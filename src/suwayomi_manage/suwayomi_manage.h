#pragma once
// The managed Suwayomi server: its folder, the probe of the managed port, the records of server
// processes this program runs, their stop, and the commands around them. On Linux the program
// never installs, starts or adopts a server, so the records stay empty outside tests.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_dirs.h"
#include "lib/command_table.h"
#include "lib/json.h"
#include "lib/result.h"

namespace kavrel::suwayomi_manage {

inline constexpr int MANAGED_PORT = 4567;
inline constexpr std::string_view SERVER_JAR = "Suwayomi-Server.jar";

// The local-data folder joined with "suwayomi-managed"; nothing is created.
Result<std::filesystem::path> base_dir(const AppDirs& dirs);
// "Suwayomi-Server.jar" anywhere below the managed "server" folder.
std::optional<std::filesystem::path> server_jar(const AppDirs& dirs);
// The first file (never a folder) below `root` named exactly `name`, searched with an explicit
// stack. Links to folders are not followed, so a link loop cannot trap the search.
std::optional<std::filesystem::path> find_file(const std::filesystem::path& root, std::string_view name);

// True when something answers 2xx to the "about" request on the managed port within 4 s.
bool about_ok();
// The "version" string that the managed port's "about" answer holds, whatever its status.
std::optional<std::string> running_version();
// "tag_name" of the latest server release on the GitHub API (bounded to 30 s).
std::optional<std::string> latest_tag();
// Whether `candidate` is a newer version text than `other` (numbers compared in order).
bool version_newer(std::string_view candidate, std::string_view other);

struct UpdateInfo {
    std::optional<std::string> current;
    std::optional<std::string> latest;
    bool update_available = false;
};
KAVREL_JSON_RECORD(UpdateInfo, current, latest, update_available)
UpdateInfo check_update(const AppDirs& dirs);

struct ManagedStatus {
    bool installed = false;
    bool running = false;
};
KAVREL_JSON_RECORD(ManagedStatus, installed, running)
ManagedStatus managed_status(const AppDirs& dirs);

// A process a stop took out of the records: its id and executable as they were when taken.
struct TakenProcess {
    std::uint32_t pid = 0;
    std::filesystem::path exe;
};

// The executable of a live process (not a zombie), from /proc/<pid>/exe.
std::optional<std::filesystem::path> process_exe(std::uint32_t pid);

// Stops every recorded process: adopted ones after an executable check, the started child with
// "kill", then SIGKILL after about 3 s. Blocks; never fails. Returns what it took out.
std::vector<TakenProcess> kill_managed();

// The listeners that the port clean-up may kill: pieces of `lsof` output made only of decimal
// digits, not `own_pid`, whose id and current executable equal a process in `taken`.
std::vector<std::uint32_t> port_kill_targets(std::string_view lsof_output, std::uint32_t own_pid,
                                             const std::vector<TakenProcess>& taken);
// Kills ("kill -9") what still listens on the managed port, limited to processes this stop took
// out of the records, so a server the user runs there is never touched. Blocks; never fails.
void kill_on_managed_port(const std::vector<TakenProcess>& taken);

// The start-up task; on Linux it ends at once.
void autostart_if_installed(const AppDirs& dirs);

// Whether either record holds a process; the two locks are taken one after the other.
bool has_recorded_process();

// Test hooks: fill the records the way a start or an adoption would.
void record_child_for_test(pid_t pid);
void record_adopted_for_test(std::uint32_t pid, std::filesystem::path exe);

void register_suwayomi_manage_commands(CommandTable& table);

}  // namespace kavrel::suwayomi_manage
