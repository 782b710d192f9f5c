#pragma once
// The compiled-in application context as the desktop shell takes it at start.
#include <functional>
#include <string>
#include <vector>

#include "appconfig/application_context.h"

namespace kavrel::shell {

// Runs `build` on a thread of its own with an 8 MiB stack and waits for it. A thread that cannot be
// created stops the process with "unable to create thread with 8MiB stack"; a failure inside `build`
// ends the process with status 101 after a one-line message.
const ApplicationContext& build_on_configuration_thread(const std::function<const ApplicationContext&()>& build);

// The URI schemes of the deep-link plug-in's settings ("desktop.schemes"); none when unset.
std::vector<std::string> deep_link_schemes(const AppConfig& config);

}  // namespace kavrel::shell
