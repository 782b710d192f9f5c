/*
 * Escapes text for desktop entries in two layers: an Exec argument is first quoted by the Exec
 * rules, then passed through the string value escaping that a reader undoes first.
 */
#include "lib/desktop_entry.h"

namespace kavrel {

std::string desktop_entry_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string desktop_exec_argument(std::string_view arg, bool always_quote) {
    constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";
    const bool quote = always_quote || arg.find_first_of(RESERVED) != std::string_view::npos;
    std::string out;
    if (quote) out.push_back('"');
    for (char c : arg) {
        // With the second layer, a$b becomes "a\$b" here and "a\\$b" in the file.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
        // Applies unquoted too: 100% becomes 100%%.
        if (c == '%') out.push_back('%');
        out.push_back(c);
    }
    if (quote) out.push_back('"');
    return desktop_entry_value(out);
}

}  // namespace kavrel
