/*
 * Builds the configuration once, on first use, and looks up windows by exact label, null when none
 * matches.
 */
#include "appconfig/app_config.h"

namespace kavrel {

const WindowConfig* AppConfig::window(std::string_view label) const {
    for (const auto& w : windows) {
        if (w.label == label) return &w;
    }
    return nullptr;
}

const AppConfig& app_config() {
    static const AppConfig config = generated::app_config();
    return config;
}

}  // namespace kavrel
