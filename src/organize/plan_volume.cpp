/*
 * Reads the plan of a command argument from JSON into volumes, stopping at the first problem.
 * read_plan fetches the argument, checks that it is an array and hands each element to
 * read_plan_volume along with its JSON pointer. An error from an element comes back wrapped with
 * the argument and command names.
 */
#include <fmt/format.h>

#include "library/names.h"
#include "organize/organize.h"

namespace kavrel::organize {

Result<PlanVolume> read_plan_volume(const Args& args, const Json& value, const std::string& pointer) {
    if (!value.is_object())
        return fail(fmt::format("invalid type: {}, expected struct PlanVolume", args_detail::json_type_name(value)));
    PlanVolume out;
    bool has_n = false, has_chapters = false;
    // Keys in the order they were written, as a record reader meets them.
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        // Other keys are skipped before the duplicate check, so repeating one of them is no error.
        if (key != "n" && key != "chapters") continue;
        if (key == "n") {
            out.n = TRY(library::de_u32(it.value()));
            has_n = true;
        } else {
            out.chapters = TRY(library::de_f64_vec(it.value()));
            has_chapters = true;
        }
        // The value is converted first, so a wrong type is reported ahead of a duplicate.
        if (args.repeated(pointer + "/" + key)) return fail(fmt::format("duplicate field `{}`", key));
    }
    if (!has_n) return fail("missing field `n`");
    if (!has_chapters) return fail("missing field `chapters`");
    return out;
}

Result<std::vector<PlanVolume>> read_plan(const Args& args, std::string_view key) {
    auto value = TRY(args.get<Json>(key));
    auto wrap = [&](std::string_view detail) {
        return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, args.command(), detail));
    };
    if (!value.is_array()) return wrap(fmt::format("invalid type: {}, expected a sequence", args_detail::json_type_name(value)));
    std::vector<PlanVolume> plan;
    plan.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // For key "plan" the third element gets the pointer "/plan/2", and its fields are looked
        // up as "/plan/2/n" and "/plan/2/chapters".
        auto v = read_plan_volume(args, value[i], fmt::format("/{}/{}", key, i));
        if (!v) return wrap(v.error());
        plan.push_back(std::move(*v));
    }
    return plan;
}

}  // namespace kavrel::organize
