/*
 * Draws random errors for a group's channels and checks, loads, saves and edits group records. The
 * two draw helpers feed apply_error, which sums their deviations onto a value under one of three
 * laws. Loading passes the version gate, then routes each field by its index through the order
 * tables; saving walks the same key tables by name. Neither loading nor editing checks ranges, so
 * a caller that needs valid factors must run validate afterwards. Index tables, key arrays and the
 * Channel enumeration depend on each other's order and must be changed together.
 */
#include "structure/group.hpp"

#include <cmath>

#include "core/format.hpp"
#include "core/json.hpp"
#include "structure/messages.hpp"
#include "structure/version.hpp"

namespace orvenna::structure::group {

namespace json = core::json;
using core::Status;
using core::fmt::format;
using json::finite_or_null;
using json::Value;

// The index found is cast straight to a Channel, which is right only while CHANNELS lists its rows
// in enumerator order. Matching is exact and case-sensitive.
std::optional<Channel> channel_named(std::string_view name) {
    for (std::size_t i = 0; i < CHANNELS.size(); ++i)
        if (CHANNELS[i].name == name) return static_cast<Channel>(i);
    return std::nullopt;
}

// ---- draws ----

double gauss_draw(core::rng::Source& rng, double mean, double std_dev) {
    // The negated test also sends a NaN deviation here. Returning before the generator is touched
    // means a disabled term does not advance the random stream.
    if (!(std_dev > 0.0 && std::isfinite(std_dev))) return mean;
    return mean + std_dev * core::rng::standard_normal(rng);
}

double uniform_draw(core::rng::Source& rng, double h) {
    // The sum is tested as well as h because the scale below is h + h: h = 1e308 is finite, but
    // its double overflows to infinity.
    if (!(h > 0.0) || !std::isfinite(h + h)) return 0.0;
    // The largest scale whose top draw, (1 - 2^-52) * s - h, stays within h.
    double s = h + h;
    while (s * (1.0 - 0x1p-52) - h > h) s = std::nextafter(s, 0.0);
    // One generator output is consumed per call. With h = 0.01 the scale is 0.02, so a unit draw
    // of 0.75 gives 0.75 * 0.02 - 0.01 = 0.005.
    return core::rng::unit52_f64(rng.next_u64()) * s - h;
}

double Group::apply_error(enums::ErrorType type, const ErrorParams& p, core::rng::Source& rng, double x) {
    // Drawn ahead of the switch so that every law starts with the same draw. Under the uniform law
    // abs_std_dev therefore still matters to reproducibility: a positive finite value advances the
    // stream, while zero does not.
    const double g_abs = gauss_draw(rng, p.abs_mean_delta_g, p.abs_std_dev);
    switch (type) {
        case enums::ErrorType::gaussian: {
            const double g_rel = gauss_draw(rng, p.rel_mean_delta_g, p.rel_std_dev);
            // The relative deviation scales the original x, not the already shifted value. With x
            // = 100, g_abs = 0.5 and g_rel = 0.01 the result is 100.5 + 1 = 101.5.
            return (x + g_abs) + x * g_rel;
        }
        case enums::ErrorType::uniform: {
            // g_abs is drawn (its outputs consumed) but not used.
            const double u_abs = uniform_draw(rng, p.abs_variance);
            const double u_rel = uniform_draw(rng, p.rel_variance);
            return (x + u_abs) + x * u_rel;
        }
        // An enumerator value outside the three laws falls in with the combined law, so every path
        // returns a value.
        case enums::ErrorType::gaussian_uniform:
        default: {
            // Each draw gets its own statement because C++ does not fix the evaluation order of
            // operands in a sum. Folding them into the return expression could reorder the draws
            // and change results for a given seed.
            const double g_rel = gauss_draw(rng, p.rel_mean_delta_g, p.rel_std_dev);
            const double u_abs = uniform_draw(rng, p.abs_variance);
            const double u_rel = uniform_draw(rng, p.rel_variance);
            return (((x + g_abs) + x * g_rel) + u_abs) + x * u_rel;
        }
    }
}

// ---- checks ----

validation::Issues Group::validate() const {
    validation::Issues out;
    // Written as a negated comparison so that NaN fails too. Zero and positive infinity pass.
    if (!(thick_factor >= 0.0))
        out.push_back(validation::blocking(format(msg::GROUP_THICK_FACTOR, group_name, thick_factor)));
    if (!(n_factor >= 0.0)) out.push_back(validation::blocking(format(msg::GROUP_N_FACTOR, group_name, n_factor)));
    if (!(k_factor >= 0.0)) out.push_back(validation::blocking(format(msg::GROUP_K_FACTOR, group_name, k_factor)));
    // One issue covers the whole mask, however many entries are wrong. The error mask is not
    // checked because any non-zero entry there counts as on.
    for (const auto m : optimization_mask)
        if (m != 0 && m != 1) {
            out.push_back(validation::blocking(format(msg::GROUP_OPT_MASK, group_name)));
            break;
        }
    return out;
}

// ---- JSON ----

namespace {

constexpr json::RecordSpec ERROR_PARAMS{"struct ErrorParams", ErrorParams::KEYS, 0, true};

template <class R>
Status read_params(R& r, ErrorParams& out) {
    // Slots are matched to keys by position alone, so fields(), values() and KEYS must keep one
    // order; otherwise numbers land in the wrong members without any error.
    auto slots = out.fields();
    return json::read_record(r, ERROR_PARAMS, [&](std::size_t i, R& in) -> Status {
        return json::store(in.f64(), *slots[i]);
    });
}

// The fields of a group state, in declaration order.
constexpr std::array<std::string_view, 22> GROUP_FIELDS = {
    "group_name",           "thick_factor",           "thick_summand",          "n_factor",
    "k_factor",             "inh_delta_summand",      "roughness_summand",      "interface_summand",
    "error_mask",           "optimization_mask",      "thickness_error_type",   "n_error_type",
    "k_error_type",         "inh_delta_error_type",   "roughness_error_type",   "interface_error_type",
    "thickness_error_params", "inh_delta_error_params", "roughness_error_params", "interface_error_params",
    "n_error_params",       "k_error_params"};
// The shift expression sets the low 22 bits, one for each name in GROUP_FIELDS. It has to grow
// with the array when a field is added.
constexpr json::RecordSpec GROUP{"struct Group", GROUP_FIELDS, (std::uint64_t{1} << 22) - 1, true, false};

// Field i of GROUP_FIELDS in 10..15 is the error type, 16..21 the parameters,
// of this channel.
constexpr std::array<Channel, 6> TYPE_ORDER = {Channel::thickness, Channel::n,         Channel::k,
                                               Channel::inh_delta, Channel::roughness, Channel::interface};
// Differs from TYPE_ORDER because the state lists the n and k parameters last. Offset 2 is
// roughness here but k there, so the two tables cannot be merged.
constexpr std::array<Channel, 6> PARAMS_ORDER = {Channel::thickness, Channel::inh_delta, Channel::roughness,
                                                 Channel::interface, Channel::n,         Channel::k};

// Entries are collected in a local mask and copied out only once the length is right, so a failed
// read leaves the target as it was.
template <class R, std::size_t N>
Status read_mask(R& in, std::array<std::int32_t, N>& out) {
    const std::string expected = format("an array of length {}", N);
    std::size_t n = 0;
    std::array<std::int32_t, N> mask{};
    ORVENNA_JSON_TRY(json::read_seq(in, expected, [&](R& r) -> Status {
        // Tested before the store, which keeps n++ inside the array. For a six-entry mask the
        // seventh element stops the read and is reported as length 7.
        if (n == N) return r.fail(json::msg::invalid_length(n + 1, expected));
        return json::store(r.i32(), mask[n++]);
    }));
    if (n != N) return in.fail(json::msg::invalid_length(n, expected));
    out = mask;
    return {};
}

// Dispatches on the position in GROUP_FIELDS: 0 is the name, 1 to 7 the numbers, 8 and 9 the
// masks, 10 to 15 the error types, the rest the parameters. Index 13, for example, gives
// TYPE_ORDER[3], the inh_delta channel.
template <class R>
Status read_group(R& r, Group& g) {
    return json::read_record(r, GROUP, [&](std::size_t i, R& in) -> Status {
        if (i == 0) {
            return json::store(in.string(), g.group_name);
        }
        if (i <= 7) {
            return json::store(in.f64(), g.*NUMBERS[i - 1].field);
        }
        if (i == 8) return read_mask(in, g.error_mask);
        if (i == 9) return read_mask(in, g.optimization_mask);
        if (i <= 15) {
            // Two failures are possible here: the value is no 32-bit integer, or it is one but
            // names no error type.
            auto code = in.i32();
            if (!code) return core::fail(std::move(code.error()));
            return json::store(enums::try_from_i32<enums::ErrorType>(*code), g.error_type(TYPE_ORDER[i - 10]));
        }
        return read_params(in, g.params(PARAMS_ORDER[i - 16]));
    });
}

Value mask_json(std::span<const std::int32_t> mask) {
    Value out = Value::array();
    for (const auto m : mask) out.push_back(m);
    return out;
}

// A JSON array of exactly N integers, each read by its low 32 bits.
template <std::size_t N>
std::optional<std::array<std::int32_t, N>> mask_from_json(const Value& v) {
    if (!v.is_array() || v.size() != N) return std::nullopt;
    std::array<std::int32_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        if (!v[i].is_number_integer()) return std::nullopt;
        // The narrowing keeps the low 32 bits, so 4294967297 becomes 1. Values other than 0 and 1
        // are accepted; validate reports them for the optimisation mask.
        out[i] = static_cast<std::int32_t>(v[i].get<std::int64_t>());
    }
    return out;
}

}  // namespace

core::Result<ErrorParams> ErrorParams::from_json(const Value& v) {
    return json::from_value<ErrorParams>(v, [](json::ValueReader& r) -> core::Result<ErrorParams> {
        ErrorParams out;
        ORVENNA_JSON_TRY(read_params(r, out));
        return out;
    });
}

Value ErrorParams::to_json() const {
    Value out = Value::object();
    const auto v = values();
    for (std::size_t i = 0; i < KEYS.size(); ++i) out[std::string(KEYS[i])] = finite_or_null(v[i]);
    return out;
}

core::Result<Group> Group::from_state(const Value& state) {
    // The gate comes before the field read, so a version problem is returned in its own words and
    // not wrapped as a malformed group.
    ORVENNA_JSON_TRY(version::check_schema_version(state, "Group"));
    auto g = json::from_value<Group>(state, [](json::ValueReader& r) -> core::Result<Group> {
        Group out;
        ORVENNA_JSON_TRY(read_group(r, out));
        return out;
    });
    if (!g) return core::fail(format(msg::GROUP_MALFORMED, g.error()));
    return g;
}

Value Group::to_state() const {
    Value out = Value::object();
    out["schema_version"] = static_cast<std::uint64_t>(version::SCHEMA_VERSION);
    out["group_name"] = group_name;
    for (const auto& n : NUMBERS) out[n.key] = finite_or_null(this->*n.field);
    out["error_mask"] = mask_json(error_mask);
    out["optimization_mask"] = mask_json(optimization_mask);
    for (const auto& c : CHANNELS) {
        // The lookup cannot come back empty, since the name is taken from the table being
        // searched.
        const auto ch = *channel_named(c.name);
        out[std::string(c.type_key)] = enums::code(error_type(ch));
        out[std::string(c.params_key)] = params(ch).to_json();
    }
    return out;
}

// Each branch checks the value's form before assigning, so a returned reason means the group is
// unchanged. Ranges are not checked: a negative factor is stored and left for validate to report.
std::optional<std::string> Group::apply_property(std::string_view key, const Value& v) {
    for (const auto& n : NUMBERS)
        if (key == n.key) {
            if (!v.is_number()) return format(msg::PROPERTY_NOT_NUMBER, key);
            this->*n.field = v.get<double>();
            return std::nullopt;
        }
    if (key == "group_name") {
        if (!v.is_string()) return std::string(msg::PROPERTY_NAME_NOT_STRING);
        group_name = v.get<std::string>();
        return std::nullopt;
    }
    if (key == "error_mask") {
        auto m = mask_from_json<6>(v);
        if (!m) return std::string(msg::PROPERTY_ERROR_MASK);
        error_mask = *m;
        return std::nullopt;
    }
    if (key == "optimization_mask") {
        auto m = mask_from_json<7>(v);
        if (!m) return std::string(msg::PROPERTY_OPT_MASK);
        optimization_mask = *m;
        return std::nullopt;
    }
    // The row number c indexes the error arrays directly, which again relies on CHANNELS following
    // the Channel order.
    for (std::size_t c = 0; c < CHANNELS.size(); ++c) {
        const auto& info = CHANNELS[c];
        if (key == info.type_key) {
            if (!v.is_number_integer()) return format(msg::PROPERTY_ERROR_TYPE, key);
            auto t = enums::try_from_i32<enums::ErrorType>(static_cast<std::int32_t>(v.get<std::int64_t>()));
            if (!t) return format(msg::PROPERTY_ERROR_TYPE, key);
            error_types[c] = *t;
            return std::nullopt;
        }
        if (key == info.params_key) {
            // The parameters are replaced as a whole, never merged with the channel's current
            // ones.
            auto p = ErrorParams::from_json(v);
            if (!p) return format(msg::PROPERTY_PARAMS, key);
            error_params[c] = *p;
            return std::nullopt;
        }
    }
    return format(msg::PROPERTY_UNKNOWN, key);
}

}  // namespace orvenna::structure::group
