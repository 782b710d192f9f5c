#pragma once
// Events leave the core through one sink, callable from any thread.
#include <memory>
#include <string_view>

#include "lib/json.h"

namespace kavrel {

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view name, const Json& payload) = 0;
};

// The host (desktop shell or test host) installs its sink at start; until then events are dropped.
void set_event_sink(std::shared_ptr<EventSink> sink);
void emit_event(std::string_view name, const Json& payload);

}  // namespace kavrel
