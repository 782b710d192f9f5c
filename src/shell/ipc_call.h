#pragma once
// The command bridge over the `ipc` scheme, without the web view: which calls are accepted, how a
// call becomes a dispatcher payload, and how an outcome becomes the answer.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/args.h"
#include "lib/command_table.h"

namespace kavrel::shell {

inline constexpr std::string_view IPC_BASE = "ipc://localhost/";
inline constexpr std::string_view INVOKE_KEY_HEADER = "Kavrel-Invoke-Key";

struct IpcRequest {
    std::string method;
    std::string uri;
    std::optional<std::string> origin;
    std::optional<std::string> invoke_key;
    std::string content_type;
    std::vector<std::uint8_t> body;
};

struct IpcResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
    std::vector<std::uint8_t> body;

    std::string header(std::string_view name) const;
};

struct IpcCall {
    std::string name;
    Payload payload;
    std::string origin;  // one of the own origins; the answer is addressed to it
};

// A call for the dispatcher, or the answer to give at once: the CORS preflight of an own page, a
// refused caller (foreign origin, wrong or missing key) or a malformed call.
std::variant<IpcCall, IpcResponse> read_ipc_request(const IpcRequest& request, std::string_view invoke_key);

// 200 with the JSON text (application/json) or the bytes (application/octet-stream); a failure
// becomes 400 with the message as a plain-text body.
IpcResponse ipc_answer(const Outcome& outcome, std::string_view origin);

}  // namespace kavrel::shell
