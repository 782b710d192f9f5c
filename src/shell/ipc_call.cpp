/*
 * Turns a web request into a command call, runs it and turns its outcome into a response.
 * read_ipc_request checks the origin, answers a preflight, then checks the key, the method, the
 * name and the body, and yields either a call or a finished refusal. run_ipc_call hands an
 * accepted call to the plug-in router or the dispatcher, and ipc_answer encodes what comes back.
 * The call carries the origin along because the answer must name it in its CORS header.
 */
#include "shell/ipc_call.h"

#include <strings.h>

#include "shell/invoke_key.h"
#include "shell/own_origins.h"

namespace kavrel::shell {

namespace {
constexpr std::string_view TEXT = "text/plain; charset=utf-8";

IpcResponse text_response(int status, std::string_view message) {
    IpcResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", TEXT);
    r.body.assign(message.begin(), message.end());
    return r;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The command name is the percent-encoded path after the base; query and fragment are ignored.
std::optional<std::string> command_name(std::string_view uri) {
    if (!uri.starts_with(IPC_BASE)) return std::nullopt;
    std::string_view rest = uri.substr(IPC_BASE.size());
    // With neither `?` nor `#`, find_first_of gives npos and substr keeps the whole rest.
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string name;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            name.push_back(rest[i]);
            continue;
        }
        // An escape needs two more characters: in `a%4` the `%` is at 1 and 1 + 2 >= 3 refuses the
        // name, while `a%41` passes with 3 < 4 and gives `aA`.
        if (i + 2 >= rest.size()) return std::nullopt;
        int hi = hex_digit(rest[i + 1]), lo = hex_digit(rest[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        name.push_back(char(hi * 16 + lo));
        i += 2;
    }
    if (name.empty()) return std::nullopt;
    return name;
}

// Compares only the start, without regard to case, so parameters after the type do not matter.
bool is_bytes_type(std::string_view content_type) {
    constexpr std::string_view OCTETS = "application/octet-stream";
    return content_type.size() >= OCTETS.size() &&
           strncasecmp(content_type.data(), OCTETS.data(), OCTETS.size()) == 0;
}
}  // namespace

// Header names match in any case; the first match wins, and an absent header gives an empty
// string.
std::string IpcResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
    return {};
}

std::variant<IpcCall, IpcResponse> read_ipc_request(const IpcRequest& request, std::string_view invoke_key) {
    // Frames of other sites (sign-in pages, the local player page) must never reach a command.
    if (!request.origin || !is_own_origin(*request.origin))
        return text_response(403, "Only Kavrel's own pages may call its commands.");
    const std::string& origin = *request.origin;

    // This must come before the key check: a browser's preflight only announces the key header and
    // does not carry its value.
    if (request.method == "OPTIONS") {
        IpcResponse r;
        r.status = 204;
        r.headers.emplace_back("Access-Control-Allow-Origin", origin);
        r.headers.emplace_back("Access-Control-Allow-Methods", "POST");
        r.headers.emplace_back("Access-Control-Allow-Headers", fmt::format("Content-Type, {}", INVOKE_KEY_HEADER));
        r.headers.emplace_back("Access-Control-Max-Age", "600");
        r.headers.emplace_back("Vary", "Origin");
        return r;
    }
    if (!invoke_key_matches(request.invoke_key, invoke_key))
        return text_response(403, "The call did not carry this window's invoke key.");
    if (request.method != "POST") return text_response(405, "Commands are called with POST.");

    auto name = command_name(request.uri);
    if (!name) return text_response(400, "The call does not name a command.");

    // Only our own top frame has the key; the page check keeps a foreign page that somehow holds it
    // in the main window away from the plug-ins all the same.
    PluginCaller caller{request.window_label, request.page_uri && is_own_page(*request.page_uri)};
    // The payload starts as an empty object, so a call without a body still has arguments to read
    // from.
    IpcCall call{std::move(*name), Payload::of_json(Json::object()), origin, std::move(caller)};
    if (is_bytes_type(request.content_type)) {
        call.payload = Payload::of_bytes(request.body);
    } else if (!request.body.empty()) {
        auto parsed = parse_call_body(std::string_view(reinterpret_cast<const char*>(request.body.data()), request.body.size()));
        if (!parsed) return text_response(400, "the call's body is not JSON");
        call.payload = std::move(*parsed);
    }
    return call;
}

// The `plugin:` prefix stays in the name passed to the router. Only plug-in calls receive the
// caller, so checks on the window or page belong on that side.
void run_ipc_call(IpcCall call, const Dispatcher& dispatcher, ReplyFn reply) {
    if (call.name.starts_with("plugin:"))
        route_plugin_call(call.name, std::move(call.payload), call.caller, std::move(reply));
    else
        dispatcher.invoke(call.name, std::move(call.payload), std::move(reply));
}

IpcResponse ipc_answer(const Outcome& outcome, std::string_view origin) {
    IpcResponse r;
    if (!outcome) {
        r = text_response(400, outcome.error());
    } else if (auto* bytes = std::get_if<Bytes>(&*outcome)) {
        r.headers.emplace_back("Content-Type", "application/octet-stream");
        r.body = bytes->data;
    } else {
        // Invalid UTF-8 in a string, a file name for instance, is replaced; the default handler
        // would throw and the call would get no answer.
        std::string text = std::get<Json>(*outcome).dump(-1, ' ', false, Json::error_handler_t::replace);
        r.headers.emplace_back("Content-Type", "application/json");
        r.body.assign(text.begin(), text.end());
    }
    // Added to failures as well, since without this header the page could not read the error
    // message.
    r.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    r.headers.emplace_back("Vary", "Origin");
    return r;
}

}  // namespace kavrel::shell
