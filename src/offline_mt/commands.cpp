/*
 * Works out which languages a source can be translated into, deletes the installed models, and
 * puts both behind named commands next to status and install. The language list joins catalogue
 * records with the leg folders on disk and asks nothing of the worker. Removal involves the worker
 * first, so that cached engines are dropped, and then holds the install lock while the folder is
 * deleted. The handlers read their arguments up front and pass the outcome to answer.
 */
#include <algorithm>
#include <sys/stat.h>

#include "lib/deferred.h"
#include "offline_mt/catalogue.h"
#include "offline_mt/folder.h"
#include "offline_mt/install.h"

namespace kavrel::offline_mt {

// Yields an empty list when the catalogue can't be fetched or init hasn't run, so a caller can't
// tell either case from having no languages.
std::vector<Language> languages(std::string_view source) {
    auto records = fetch_records();
    auto dir = translator_dir();
    if (!records || !dir) return {};
    std::vector<std::string> ids;
    for (const Record& r : **records)
        if (r.file_type == "model" && r.source_language == "en" && supported(r)) ids.push_back(r.target_language);
    ids.push_back("en");
    // std::unique drops just adjacent repeats, so equal codes must be sorted together first.
    std::stable_sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::replace(ids.begin(), ids.end(), std::string("pt"), std::string("pt-BR"));
    const std::string source_code = code(source);
    std::vector<Language> out;
    for (const std::string& id : ids) {
        if (code(id) == source_code) continue;
        // One leg without files drops the language, and one leg not installed turns "installed"
        // into "download".
        bool buildable = true, installed = true;
        for (const Leg& leg : legs(source, id)) {
            buildable = buildable && leg_files(**records, leg).has_value();
            installed = installed && leg_installed(*dir, leg);
        }
        if (buildable) out.push_back(Language{id, installed ? "installed" : "download"});
    }
    return out;
}

Result<void> remove() {
    forget_engines(std::nullopt);
    auto dir = translator_dir();
    if (!dir) return fail(NOT_READY);
    // Never under an install that is still writing leg folders.
    std::lock_guard lock(install_lock());
    struct stat st;
    if (::lstat(dir->c_str(), &st) != 0) return {};
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
    if (ec) return fail(ec.message());
    return {};
}

void register_offline_mt_commands(CommandTable& table) {
    table.add("offline_mt_status", RunMode::Pool, [](const Args& a) -> Outcome {
        auto source = TRY(a.get<std::string>("source"));
        auto target = TRY(a.get<std::string>("target"));
        return answer(status(source, target));
    });
    // Async rows whose work (the catalogue fetch, downloads, decoding, hashing and waiting for
    // the worker all block) runs on the blocking pool, never on the executor.
    table.add_deferred("offline_mt_languages", on_blocking_pool([](const Args& a) -> Result<Work> {
                           auto source = TRY(a.get<std::string>("source"));
                           // Copied into the closure, since the work runs after this handler has
                           // returned.
                           return Work([source] { return answer(Result<std::vector<Language>>(languages(source))); });
                       }));
    table.add_deferred("offline_mt_install", on_blocking_pool([](const Args& a) -> Result<Work> {
                           auto source = TRY(a.get<std::string>("source"));
                           auto target = TRY(a.get<std::string>("target"));
                           return Work([source, target] { return answer(install(source, target)); });
                       }));
    table.add("offline_mt_remove", RunMode::Pool, [](const Args&) -> Outcome { return answer(remove()); });
}

}  // namespace kavrel::offline_mt
