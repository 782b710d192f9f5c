#pragma once
// The user script that hands our own top frame its bridge object and the invoke key.
#include <string>
#include <string_view>

namespace kavrel::shell {

// bridge.js followed by its installation with the shell's addresses and `invoke_key`; it installs
// nothing unless the document is one of the own origins, so another site's page never sees the key.
std::string bridge_user_script(std::string_view invoke_key);

}  // namespace kavrel::shell
