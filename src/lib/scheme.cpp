/*
 * Provides header lookup for scheme requests and answers, and a locked, process-wide map from
 * scheme to base address. Both header() methods share one search, and set_header uses the same
 * name comparison.
 */
#include "lib/scheme.h"

#include <map>
#include <mutex>
#include <strings.h>

#include <fmt/format.h>

namespace kavrel {

namespace {
bool same_name(std::string_view a, std::string_view b) {
    // Equal sizes are checked first, so the comparison stays within both views, and a mere prefix
    // does not match.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

template <class Headers>
std::string find_header(const Headers& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (same_name(k, name)) return v;
    return {};
}

struct Bases {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> base;
};
Bases& bases() {
    // Never destroyed, so threads still running at exit can use it.
    static Bases* b = new Bases();
    return *b;
}
}  // namespace

std::string SchemeRequest::header(std::string_view name) const { return find_header(headers, name); }

std::string SchemeResponse::header(std::string_view name) const { return find_header(headers, name); }

void SchemeResponse::set_header(std::string name, std::string value) {
    for (auto& [k, v] : headers)
        if (same_name(k, name)) {
            // Overwrites the first match in place, keeping its spelling and position; header()
            // then returns the new value.
            v = std::move(value);
            return;
        }
    headers.emplace_back(std::move(name), std::move(value));
}

std::string scheme_base(std::string_view scheme) {
    auto& b = bases();
    std::lock_guard lock(b.mutex);
    if (auto it = b.base.find(scheme); it != b.base.end()) return it->second;
    return fmt::format("{}://localhost/", scheme);
}

void set_scheme_base(std::string_view scheme, std::string base) {
    auto& b = bases();
    std::lock_guard lock(b.mutex);
    b.base[std::string(scheme)] = std::move(base);
}

}  // namespace kavrel
