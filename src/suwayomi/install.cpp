/*
 * Asks a Suwayomi server over GraphQL to install one extension and reports what the server says
 * about it. install_source picks the package and calls install_once, which posts the mutation from
 * install_document and turns transport, status, parse and GraphQL failures into one error text.
 * That text also steers control: when it contains FileAlreadyExists, the jar it names is deleted
 * from the managed folder and the request is sent a second and last time.
 */
#include <fmt/format.h>

#include "http/reason_phrase.h"
#include "lib/text.h"
#include "suwayomi/install.h"
#include "suwayomi_manage/suwayomi_manage.h"

namespace kavrel::suwayomi {

namespace {

std::string graphql_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{:04X}", unsigned(c));
                else out += char(c);
        }
    }
    return out + "\"";
}

bool blank(std::string_view s) { return trim_unicode_ws(s).empty(); }

}  // namespace

std::string install_document(std::string_view pkg_name) {
    return fmt::format(
        "mutation {{ updateExtension(input: {{id: {}, patch: {{install: true}}}}) {{ extension {{ isInstalled name }} }} }}",
        graphql_string(pkg_name));
}

Result<InstallOnce> install_once(const Conn& conn, const http::Client& client, std::string_view pkg_name) {
    auto sent = post_json_raw(client, conn, "/api/graphql", Json{{"query", install_document(pkg_name)}});
    if (!sent) return fail(fmt::format("Could not reach Suwayomi: {}", sent.error()));
    if (sent->status < 200 || sent->status > 299)
        return fail(fmt::format("Suwayomi returned {} for /api/graphql", http::status_text(sent->status)));
    if (sent->body_error) return fail(fmt::format("Bad Suwayomi response: {}", *sent->body_error));
    Json body;
    try {
        body = Json::parse(sent->body);
    } catch (const std::exception& e) {
        return fail(fmt::format("Bad Suwayomi response: {}", e.what()));
    }
    // GraphQL can report a failure inside a 2xx answer, so the errors array is checked before the
    // data. Only the first entry's message is passed on.
    if (body.is_object()) {
        auto errors = body.find("errors");
        if (errors != body.end() && errors->is_array() && !errors->empty()) {
            std::string message = v_str((*errors)[0], "message");
            return fail(message.empty() ? std::string("Suwayomi rejected the install.") : message);
        }
    }
    // An answer without the extension node is still a success, with installed false and an empty
    // name.
    InstallOnce out;
    const Json::json_pointer at("/data/updateExtension/extension");
    // Tested first because operator[] with a pointer would add the missing nodes to this non-const
    // value.
    if (body.contains(at)) {
        const Json& ext = body[at];
        if (ext.is_object() && ext.contains("isInstalled") && ext["isInstalled"].is_boolean())
            out.installed = ext["isInstalled"].get<bool>();
        out.name = v_str(ext, "name");
    }
    return out;
}

std::optional<std::string> jar_name_from_error(std::string_view text) {
    auto at = text.find(".jar");
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t end = at + 4;
    // Both separators count, so a Windows or a POSIX path shrinks to its last part:
    // "/data/extensions/foo.jar: exists" gives "foo.jar". Without a separator the name starts at
    // the beginning of the text.
    auto sep = text.substr(0, end).find_last_of("/\\");
    std::size_t start = sep == std::string_view::npos ? 0 : sep + 1;
    std::string_view candidate = text.substr(start, end - start);
    while (!candidate.empty() && std::isspace(static_cast<unsigned char>(candidate.front()))) candidate.remove_prefix(1);
    while (!candidate.empty() && std::isspace(static_cast<unsigned char>(candidate.back()))) candidate.remove_suffix(1);
    if (candidate.size() <= 3 || !candidate.ends_with(".jar")) return std::nullopt;
    return std::string(candidate);
}

Result<std::filesystem::path> managed_extensions_dir(const AppDirs& dirs) {
    return TRY(suwayomi_manage::base_dir(dirs)) / "data" / "extensions";
}

Result<InstallResult> install_source(const Conn& conn, const std::optional<std::string>& pkg_name_arg,
                                     const AppDirs& dirs) {
    std::string pkg = pkg_name_arg && !blank(*pkg_name_arg) ? *pkg_name_arg : std::string(DEFAULT_PKG_NAME);
    http::Client c = client();
    auto first = install_once(conn, c, pkg);
    if (!first && first.error().find("FileAlreadyExists") != std::string::npos) {
        // The server refuses a stale extension file of an earlier install; remove it and ask once more.
        auto jar = jar_name_from_error(first.error());
        auto folder = managed_extensions_dir(dirs);
        if (jar && folder) {
            // The error_code overload keeps remove from throwing. A file that is absent or cannot
            // be deleted does not stop the second request, whose own result then decides.
            std::error_code ignored;
            std::filesystem::remove(*folder / *jar, ignored);
        }
        first = install_once(conn, c, pkg);
    }
    if (!first) return fail(first.error());
    return InstallResult{first->installed, pkg, first->name};
}

}  // namespace kavrel::suwayomi
