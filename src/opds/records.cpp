// One description per companion record serves its reading and its writing, so the two never drift.
#include <array>
#include <cmath>
#include <stdexcept>
#include <tuple>

#include "lib/strict_json.h"
#include "opds/companion.h"

namespace kavrel::opds {

namespace {

// Ties a JSON key to the member it fills. The member's type M picks the read_field overload, so a
// member of a new type needs an overload of its own before it can be listed.
template <class R, class M>
struct Field {
    std::string_view name;
    M R::*member;
    bool required = false;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member, bool required = false) {
    return {name, member, required};
}

// Has no general definition, so reading or writing a record without a specialisation fails to
// compile.
template <class R>
struct Fields;

// The tuple's order is the order in which read_record reads the fields, and hence decides which
// error it reports first. A member left out of its table is neither read nor written.
template <>
struct Fields<DownloadReq> {
    static constexpr auto all = std::tuple{field("id", &DownloadReq::id, true), field("title", &DownloadReq::title),
                                           field("vol", &DownloadReq::vol), field("chapters", &DownloadReq::chapters),
                                           field("at", &DownloadReq::at)};
};

template <>
struct Fields<DownloadControl> {
    static constexpr auto all =
        std::tuple{field("id", &DownloadControl::id, true), field("vol", &DownloadControl::vol),
                   field("chapters", &DownloadControl::chapters), field("action", &DownloadControl::action)};
};

template <>
struct Fields<DownloadStatus> {
    static constexpr auto all =
        std::tuple{field("id", &DownloadStatus::id, true), field("title", &DownloadStatus::title),
                   field("vol", &DownloadStatus::vol),        field("status", &DownloadStatus::status),
                   field("progress", &DownloadStatus::progress), field("chapters", &DownloadStatus::chapters),
                   field("reason", &DownloadStatus::reason)};
};

template <>
struct Fields<ActivityRecord> {
    static constexpr auto all = std::tuple{field("kind", &ActivityRecord::kind), field("title", &ActivityRecord::title),
                                           field("detail", &ActivityRecord::detail), field("at", &ActivityRecord::at)};
};

template <>
struct Fields<TaskReq> {
    static constexpr auto all =
        std::tuple{field("id", &TaskReq::id, true), field("kind", &TaskReq::kind),     field("series", &TaskReq::series),
                   field("title", &TaskReq::title), field("params", &TaskReq::params), field("at", &TaskReq::at)};
};

template <>
struct Fields<TaskStatus> {
    static constexpr auto all =
        std::tuple{field("id", &TaskStatus::id, true),     field("kind", &TaskStatus::kind),
                   field("title", &TaskStatus::title),     field("status", &TaskStatus::status),
                   field("progress", &TaskStatus::progress), field("message", &TaskStatus::message),
                   field("result", &TaskStatus::result),   field("run_at", &TaskStatus::run_at)};
};

template <>
struct Fields<RemoteCmd> {
    static constexpr auto all = std::tuple{field("action", &RemoteCmd::action, true), field("value", &RemoteCmd::value)};
};

// One reader per field type; only texts are ever required.
Status read_field(const RecordFields& f, std::string_view name, bool required, std::string& out) {
    out = required ? TRY(f.text(name)) : TRY(f.text_or(name, ""));
    return {};
}
Status read_field(const RecordFields& f, std::string_view name, bool, std::uint64_t& out) {
    out = TRY(f.u64_or(name, 0));
    return {};
}
Status read_field(const RecordFields& f, std::string_view name, bool, double& out) {
    out = TRY(f.number_or(name, 0));
    return {};
}
Status read_field(const RecordFields& f, std::string_view name, bool, std::optional<std::uint64_t>& out) {
    // Stays optional so that no value and 0 remain distinct, as same_target needs for vol.
    out = TRY(f.nullable_u64(name));
    return {};
}
Status read_field(const RecordFields& f, std::string_view name, bool, std::optional<std::vector<double>>& out) {
    out = TRY(nullable_list_of(f, name, number_item));
    return {};
}
Status read_field(const RecordFields& f, std::string_view name, bool, Json& out) {
    // Kept as raw JSON without checking its shape; an absent field becomes null, and this overload
    // never fails.
    const Json* v = f.find(name);
    out = v ? *v : Json(nullptr);
    return {};
}

// The fold visits the table in order and assigns each member under its key. The required flag
// plays no part, so empty texts and zeros are written too.
template <class R>
Json write(const R& r) {
    Json j = Json::object();
    std::apply([&](const auto&... d) { ((j[std::string(d.name)] = r.*(d.member)), ...); }, Fields<R>::all);
    return j;
}

// from_json returns nothing, so a failure has to leave as an exception. The record is assigned
// only after the read has succeeded, so a failed read leaves r as it was.
template <class R>
void read_or_throw(const Json& j, R& r) {
    auto got = read_record<R>(j);
    if (!got) throw std::invalid_argument(got.error());
    r = std::move(*got);
}

}  // namespace

template <class R>
Result<R> read_record(const Json& value) {
    constexpr auto names =
        std::apply([](const auto&... d) { return std::array<std::string_view, sizeof...(d)>{d.name...}; },
                   Fields<R>::all);
    const auto f = TRY(RecordFields::of(value, std::span<const std::string_view>(names)));
    R r{};
    Status read = {};
    // The comma fold runs left to right and carries the first failure along: if title fails in a
    // DownloadReq, id has been read, while vol, chapters and at are skipped and title's error is
    // returned.
    std::apply(
        [&](const auto&... d) {
            ((read = read ? read_field(f, d.name, d.required, r.*(d.member)) : read), ...);
        },
        Fields<R>::all);
    if (!read) return fail(std::move(read).error());
    return r;
}

template <class R>
Result<R> parse_record(std::string_view body) {
    return read_record<R>(TRY(parse_strict_json(body)));
}

// The template bodies live in this source file, so other files can link only against the instances
// named here. parse_record has them for the four records read from request bodies; a further one
// needs its own line.
template Result<DownloadReq> read_record<DownloadReq>(const Json&);
template Result<DownloadControl> read_record<DownloadControl>(const Json&);
template Result<DownloadStatus> read_record<DownloadStatus>(const Json&);
template Result<ActivityRecord> read_record<ActivityRecord>(const Json&);
template Result<TaskReq> read_record<TaskReq>(const Json&);
template Result<TaskStatus> read_record<TaskStatus>(const Json&);
template Result<RemoteCmd> read_record<RemoteCmd>(const Json&);
template Result<DownloadReq> parse_record<DownloadReq>(std::string_view);
template Result<DownloadControl> parse_record<DownloadControl>(std::string_view);
template Result<TaskReq> parse_record<TaskReq>(std::string_view);
template Result<RemoteCmd> parse_record<RemoteCmd>(std::string_view);

// Argument-dependent lookup finds these hooks when a record is converted to Json, as Json(*cmd)
// does in post_remote_command.
void to_json(Json& j, const DownloadReq& r) { j = write(r); }
void to_json(Json& j, const DownloadControl& r) { j = write(r); }
void to_json(Json& j, const DownloadStatus& r) { j = write(r); }
void to_json(Json& j, const ActivityRecord& r) { j = write(r); }
void to_json(Json& j, const TaskReq& r) { j = write(r); }
void to_json(Json& j, const TaskStatus& r) { j = write(r); }
void to_json(Json& j, const RemoteCmd& r) { j = write(r); }
void from_json(const Json& j, DownloadStatus& r) { read_or_throw(j, r); }
void from_json(const Json& j, ActivityRecord& r) { read_or_throw(j, r); }
void from_json(const Json& j, TaskStatus& r) { read_or_throw(j, r); }

// Two targets match when id, volume and chapter list agree; title and action are not compared.
// Chapters are compared by position, so {1, 2} and {2, 1} are different targets.
bool same_target(const std::string& id_a, const std::optional<std::uint64_t>& vol_a,
                 const std::optional<std::vector<double>>& chapters_a, const std::string& id_b,
                 const std::optional<std::uint64_t>& vol_b, const std::optional<std::vector<double>>& chapters_b) {
    if (id_a != id_b || vol_a != vol_b) return false;
    // An absent list differs from an empty one. Once this passes, testing chapters_a alone tells
    // whether both are absent, and after that test both may be dereferenced.
    if (chapters_a.has_value() != chapters_b.has_value()) return false;
    if (!chapters_a) return true;
    if (chapters_a->size() != chapters_b->size()) return false;
    for (std::size_t i = 0; i < chapters_a->size(); ++i) {
        if (!((*chapters_a)[i] == (*chapters_b)[i])) return false;  // NaN == NaN is false
    }
    return true;
}

// handle_control_request calls this before append, so a replacement moves to the back of the
// queue, and it still fits when the queue was full because the erased entry freed its slot. The
// caller holds the queue's lock, and incoming must not refer to an element of queue, since erasing
// moves elements.
void drop_same_target(std::vector<DownloadControl>& queue, const DownloadControl& incoming) {
    std::erase_if(queue, [&](const DownloadControl& c) { return same_target(c, incoming); });
}

}  // namespace kavrel::opds
