#pragma once
// The Content-Security-Policy header of the HTML documents served from the asset table.
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel {

// "sha256-" and the Base64 SHA-256 of a script's exact text, as the policy lists it.
std::string csp_script_hash(std::string_view script);

// Scripts the host injects into every page (the bridge, plug-in start-up scripts) are allowed by
// their hashes; the shell registers each before the first page loads. Duplicates are ignored.
void add_csp_script_hash(std::string hash);
std::vector<std::string> csp_script_hashes();

// "directive sources; ..." with the hashes appended to script-src.
std::string csp_header(const std::map<std::string, std::string>& directives,
                       std::span<const std::string> script_hashes);

}  // namespace kavrel
