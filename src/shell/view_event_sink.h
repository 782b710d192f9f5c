#pragma once
// Delivers the core's events to the front end: each emit becomes a call of the bridge object's
// emit() in the main web view, made on the main loop.
#include "lib/event_sink.h"

namespace kavrel::shell {

class ViewEventSink : public EventSink {
public:
    void emit(std::string_view name, const Json& payload) override;
};

}  // namespace kavrel::shell
