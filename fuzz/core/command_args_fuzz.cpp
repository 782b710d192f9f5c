// libFuzzer target: a command's argument reader on arbitrary JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/args.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // With no callback and exceptions turned off, malformed input yields a discarded value instead
    // of a throw.
    auto json = kavrel::Json::parse(data, data + size, nullptr, false);
    if (json.is_discarded()) return 0;
    auto payload = kavrel::Payload::of_json(std::move(json));
    kavrel::Args args("fuzz", payload);
    // The same payload is read under each key as many types, so mismatched, missing and
    // out-of-range values all come up. Results are dropped, as the target only looks for crashes
    // and uncaught exceptions.
    for (const char* key : {"a", "b", "path", ""}) {
        (void)args.get<std::string>(key);
        (void)args.get<bool>(key);
        (void)args.get<std::uint8_t>(key);
        (void)args.get<std::int32_t>(key);
        (void)args.get<std::uint64_t>(key);
        (void)args.get<std::int64_t>(key);
        (void)args.get<double>(key);
        (void)args.get<kavrel::Json>(key);
        (void)args.opt<std::vector<std::string>>(key);
        (void)args.opt<std::vector<std::optional<std::uint32_t>>>(key);
        (void)args.get_or<std::uint16_t>(key, 7);
    }
    return 0;
}
