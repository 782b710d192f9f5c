#include "lib/cancel_flags.h"
#include "lib/deferred.h"
#include "suwayomi/download.h"
#include "suwayomi/suwayomi.h"

namespace kavrel::suwayomi {

namespace {

Result<DownloadArgs> read_download_args(const Args& a) {
    DownloadArgs d{TRY(read_conn(a))};
    d.manga_id = TRY(a.get<std::int64_t>("mangaId"));
    d.library_root = TRY(a.get<std::string>("libraryRoot"));
    d.series_name = TRY(a.get<std::string>("seriesName"));
    d.plan = TRY(organize::read_plan(a, "plan"));
    auto format = TRY(a.get<std::string>("format"));
    d.name_template = TRY(a.opt<std::string>("nameTemplate"));
    d.delete_loose = TRY(a.get<bool>("deleteLoose"));
    d.raw = TRY(a.get<bool>("raw"));
    d.chapters_folder = TRY(a.get<bool>("chaptersFolder"));
    d.volumes_in_root = TRY(a.get<bool>("volumesInRoot"));
    d.force = TRY(a.get_or<bool>("force", false));
    d.format = TRY(organize::OutputFormat::parse(format));
    return d;
}

}  // namespace

void register_download_commands(CommandTable& table) {
    // A cancel request made before this download is cleared as the call arrives, on the calling
    // thread; one made later stops it, even when it comes before the arguments are read.
    table.add_deferred(
        "suwayomi_download_series", on_blocking_pool([](const Args& a) -> Result<Work> {
            auto d = TRY(read_download_args(a));
            return Work([d = std::move(d)] { return answer(download_series(d)); });
        }),
        [] { SUWA_CANCEL.store(false); });
    // Reads the disk, so it runs off the calling thread like every file command; its answer is
    // the same as if it ran at once.
    table.add_deferred("redownload_names", on_blocking_pool([](const Args& a) -> Result<Work> {
        auto library_root = TRY(a.get<std::string>("libraryRoot"));
        auto series_name = TRY(a.get<std::string>("seriesName"));
        auto chapters = TRY(a.get<std::vector<double>>("chapters"));
        auto volumes = TRY(a.get<std::vector<std::int64_t>>("volumes"));
        auto format_text = TRY(a.get<std::string>("format"));
        auto name_template = TRY(a.opt<std::string>("nameTemplate"));
        auto volumes_in_root = TRY(a.get<bool>("volumesInRoot"));
        return Work([=] {
            auto format = organize::OutputFormat::parse(format_text);
            if (!format) return Outcome(fail(format.error()));
            return answer(Result<RedownloadNames>(redownload_names(library_root, series_name, chapters, volumes,
                                                                   *format, name_template, volumes_in_root)));
        });
    }));
}

}  // namespace kavrel::suwayomi
