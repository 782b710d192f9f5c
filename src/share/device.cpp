/*
 * Turns a Device into JSON and back; read_device parses the text strictly, then device_from checks
 * the fields in turn and stops at the first that fails. The optional `tls` and `fp` are left out
 * when unset, and a null for either reads as unset.
 */
#include <fmt/format.h>

#include "share/share.h"
#include "share/strict_json.h"

namespace kavrel::share {

Json device_json(const Device& d) {
    Json j = Json::object();
    j["id"] = d.id;
    j["name"] = d.name;
    j["platform"] = d.platform;
    j["version"] = d.version;
    if (d.tls) j["tls"] = *d.tls;
    if (d.fp) j["fp"] = *d.fp;
    return j;
}

Result<Device> read_device(std::string_view text) { return device_from(TRY(parse_strict(text))); }

Result<Device> device_from(const Json& j) {
    if (!j.is_object()) return fail(fmt::format("invalid type: {}, expected struct Device", j.type_name()));
    Device d;
    d.id = TRY(string_field(*TRY(required_field(j, "id")), "id"));
    d.name = TRY(string_field(*TRY(required_field(j, "name")), "name"));
    d.platform = TRY(string_field(*TRY(required_field(j, "platform")), "platform"));
    if (const Json* v = optional_field(j, "version")) d.version = TRY(string_field(*v, "version"));
    if (const Json* v = optional_field(j, "tls"); v && !v->is_null()) {
        // Keeps the narrowing to 16 bits exact: 65535 passes, while 65536, -1 and 80.5 are
        // refused.
        if (!v->is_number_unsigned() || v->get<std::uint64_t>() > 65535)
            return fail(fmt::format("invalid value: {}, expected u16 for `tls`", v->dump()));
        d.tls = std::uint16_t(v->get<std::uint64_t>());
    }
    if (const Json* v = optional_field(j, "fp"); v && !v->is_null()) d.fp = TRY(string_field(*v, "fp"));
    return d;
}

}  // namespace kavrel::share
