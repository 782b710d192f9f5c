#pragma once
// Deep links (the "kavrel" scheme): picking them out of a launch's arguments, their normalised text,
// and the payload of the internal "new URL" notification that carries them to the handler.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::shell {

// The normalised text of an absolute URL of a non-special scheme (scheme lower-cased, dot segments of
// a hierarchical path resolved, characters outside each part's allowed set percent-encoded), or
// nullopt when the text is not such a URL.
std::optional<std::string> normalise_url(std::string_view text);

// The lower-cased scheme of a normalised URL.
std::string_view url_scheme(std::string_view normalised);

// The arguments that are URLs of one of `schemes`, normalised, in order (the program path included
// in the scan; it never matches).
std::vector<std::string> deep_links_in_args(std::span<const std::string> args, std::span<const std::string> schemes);

// The "new URL" notification's payload: a JSON array of the URLs' texts.
std::string deep_link_notification(std::span<const std::string> urls);

// The URLs of a notification payload, each normalised; nullopt unless it is a JSON array of URLs.
std::optional<std::vector<std::string>> read_deep_link_payload(std::string_view json_text);

}  // namespace kavrel::shell
