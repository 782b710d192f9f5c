#include <system_error>

#include "suwayomi_manage/suwayomi_manage.h"

namespace kavrel::suwayomi_manage {

namespace fs = std::filesystem;

Result<fs::path> base_dir(const AppDirs& dirs) {
    if (!dirs.local_data) return fail("Could not resolve the local data directory");
    return *dirs.local_data / "suwayomi-managed";
}

std::optional<fs::path> server_jar(const AppDirs& dirs) {
    auto base = base_dir(dirs);
    if (!base) return std::nullopt;
    return find_file(*base / "server", SERVER_JAR);
}

std::optional<fs::path> find_file(const fs::path& root, std::string_view name) {
    std::vector<fs::path> stack{root};
    while (!stack.empty()) {
        fs::path dir = std::move(stack.back());
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code type_ec;
            // symlink_status: a link to a folder is neither descended into nor a match.
            auto status = it->symlink_status(type_ec);
            if (type_ec) continue;
            if (fs::is_directory(status)) {
                stack.push_back(it->path());
                continue;
            }
            // Byte-wise equality also settles UTF-8 validity, since `name` is valid UTF-8.
            if (it->path().filename().native() == name) return it->path();
        }
    }
    return std::nullopt;
}

}  // namespace kavrel::suwayomi_manage
