// libFuzzer target: what the OPDS server reads of a request: the normalised path, the page and
// remote-reader numbers of the query, the companion records of a POST body, and the paths a
// queued task names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "opds/companion.h"
#include "opds/opds.h"

namespace {

const std::vector<std::string>& roots() {
    static const std::vector<std::string> r = [] {
        const auto dir = std::filesystem::temp_directory_path() / "kavrel-opds-fuzz-root";
        std::filesystem::create_directories(dir / "Series");
        return std::vector<std::string>{dir.string()};
    }();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kavrel::opds;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The normalised path is a prefix of the target without its query and its closing slashes.
    const auto path = normalised_path(text);
    if (!text.starts_with(path) || path.find_first_of("?#") != std::string_view::npos || path.ends_with('/'))
        std::abort();
    if (page_number(text) && text.find("page=") == std::string_view::npos) std::abort();
    for (std::string_view name : {"i", "c", "p"}) (void)query_number(text, name);
    if (auto n = parse_unsigned(text); n && text.find_first_not_of("+0123456789") != std::string_view::npos)
        std::abort();

    (void)parse_record<DownloadReq>(text);
    (void)parse_record<DownloadControl>(text);
    (void)parse_record<RemoteCmd>(text);
    if (auto task = parse_record<TaskReq>(text)) (void)params_paths_inside(task->params, roots());
    return 0;
}
