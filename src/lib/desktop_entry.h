#pragma once
// Text for freedesktop desktop entries (the autostart entry, the deep-link handler entry).
#include <string>
#include <string_view>

namespace kavrel {

// A string value: backslashes and control characters escaped.
std::string desktop_entry_value(std::string_view value);

// One argument of an Exec key, ready to be the key's value: quoted (always, or only when it holds a
// reserved character), the characters reserved inside quotes escaped, "%" doubled so it is no
// field code, then escaped as a string value.
std::string desktop_exec_argument(std::string_view arg, bool always_quote);

}  // namespace kavrel
