#pragma once
// The user script that hands our own top frame its bridge object and the invoke key.
#include <string>
#include <string_view>

namespace kavrel::shell {

// bridge.js followed by its installation with the shell's addresses and `invoke_key`; it installs
// nothing unless the document is one of the own origins, so another site's page never sees the key
// (nor the secret in `music_media_base`, the music server's base; empty when there is none).
std::string bridge_user_script(std::string_view invoke_key, std::string_view music_media_base = {});

}  // namespace kavrel::shell
