#pragma once
// Calls a command through a dispatcher and waits for its answer.
#include <chrono>
#include <future>
#include <string>

#include "lib/dispatcher.h"

namespace kavrel::test {

inline Outcome call(const Dispatcher& d, const std::string& name, Payload payload = {},
                    std::chrono::seconds timeout = std::chrono::seconds(30)) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    d.invoke(name, std::move(payload), [promise](Outcome o) { promise->set_value(std::move(o)); });
    if (future.wait_for(timeout) != std::future_status::ready) return fail("test: no answer in time");
    return future.get();
}

inline Outcome call_json(const Dispatcher& d, const std::string& name, const Json& args) {
    return call(d, name, Payload::of_json(args));
}

// The JSON of a successful answer (null when it failed or was binary).
inline Json json_of(const Outcome& o) {
    if (!o) return Json();
    if (auto* j = std::get_if<Json>(&*o)) return *j;
    return Json();
}

}  // namespace kavrel::test
