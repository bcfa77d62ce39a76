// The target-set reader: one pass over the JSON text, values going straight
// into their fields. Records read in object form (keys in any order) or array
// form (values in declaration order, trailing defaults left out). A value
// whose type has alternatives is read past first; its alternatives are then
// tried in order on its text alone, and only "none matched" is reported.
#include <algorithm>
#include <array>
#include <string_view>

#include "core/format.hpp"
#include "synthesis/merit/messages.hpp"
#include "synthesis/merit/targets.hpp"

namespace orvenna::synthesis::merit {

namespace json = core::json;
using json::TextReader;
using core::Status;

// These defaults stand outside the unnamed namespace, so they have external linkage and other
// translation units can call them; the field tables and readers below are private to this one.
std::string d_kind() { return "e"; }
std::string d_norm() { return "auto"; }
std::string d_color_kind() { return "Exact"; }
std::string d_color_transform() { return "linear"; }

namespace {

// A name's position in these arrays is the index its reader callback receives, so array, switch
// and optional-bit mask must change together. Inserting a key in the middle shifts every later
// case.
constexpr std::array<std::string_view, 5> kSetFields = {"spectral", "angular", "color", "cache_size",
                                                        "tolerance_floor"};
constexpr std::array<std::string_view, 13> kSpectralFields = {
    "wavelengths", "values", "tolerances", "angle", "polarization", "spectral", "kind",
    "normalization_mode", "band", "phase", "weight", "normalize_count", "integral"};
// From position 4 on, the names and their order must match kSpectralFields, because shared_field
// serves both records by index alone.
constexpr std::array<std::string_view, 13> kAngularFields = {
    "wavelength", "angles", "values", "tolerances", "polarization", "spectral", "kind",
    "normalization_mode", "band", "phase", "weight", "normalize_count", "integral"};
constexpr std::array<std::string_view, 17> kColorFields = {
    "curve", "angle", "illuminant", "observer", "quantity", "reference", "distance", "wavelength_range", "weight",
    "yi_cx", "yi_cz", "kind", "transform", "integral", "count_norm", "phase", "band"};
constexpr std::array<std::string_view, 2> kCmfFields = {"wavelengths", "xyz"};
constexpr std::array<std::string_view, 2> kIllumFields = {"wavelengths", "values"};

// Bit masks of the optional fields.
constexpr std::uint64_t from_bit(std::size_t i, std::size_t n) { return ((std::uint64_t{1} << n) - 1) & ~((std::uint64_t{1} << i) - 1); }

// from_bit(i, n) sets bits i to n - 1: n ones with the lowest i cleared. Here from_bit(0, 5) = 31,
// so all five fields may be absent and an empty object is a valid set. n must stay below 64, since
// the shift is undefined from there on.
const json::RecordSpec kSetSpec{"struct TargetSet", kSetFields, from_bit(0, 5)};
// from_bit(6, 13) = 8191 - 63 = 8128, bits 6 to 12. The six fields up to "spectral" are therefore
// required and those from "kind" on are optional.
const json::RecordSpec kSpectralSpec{"struct SpectralTarget", kSpectralFields, from_bit(6, 13)};
const json::RecordSpec kAngularSpec{"struct AngularTarget", kAngularFields, from_bit(6, 13)};
// Bits 7 to 16 are optional, so "curve" through "distance" must be given. A new required field has
// to go before position 7, with the mask's start moved up by one.
const json::RecordSpec kColorSpec{"struct ColorTargetJson", kColorFields, from_bit(7, 17)};
// A mask of 0 makes both fields of an inline table required.
const json::RecordSpec kCmfSpec{"struct CmfTable", kCmfFields, 0};
const json::RecordSpec kIllumSpec{"struct IllumTable", kIllumFields, 0};

// These wrappers give the scalar reads one shape, a reader and an output in and a Status out, so
// record callbacks can return them directly and fits can try them.
Status f64(TextReader& r, double& out) { return json::store(r.f64(), out); }
Status text(TextReader& r, std::string& out) { return json::store(r.string(), out); }
Status flag(TextReader& r, bool& out) { return json::store(r.boolean(), out); }
Status numbers(TextReader& r, std::vector<double>& out) { return json::read_f64_seq(r, out); }

// take_null has three outcomes: a read error, a null that was consumed, or a value still waiting
// to be read. An explicit null clears whatever out held.
Status optional_f64(TextReader& r, std::optional<double>& out) {
    auto null = r.take_null();
    if (!null) return core::fail(std::move(null.error()));
    if (*null) {
        out.reset();
        return {};
    }
    // The number goes into a local first, so out is assigned only after a successful read.
    double x = 0.0;
    ORVENNA_JSON_TRY(f64(r, x));
    out = x;
    return {};
}

// Exactly N numbers in an array.
template <std::size_t N>
Status fixed_numbers(TextReader& r, std::array<double, N>& out, std::string_view expected) {
    ORVENNA_JSON_TRY(r.begin_array(expected));
    for (std::size_t i = 0; i < N; ++i) {
        auto more = r.has_element();
        if (!more) return core::fail(std::move(more.error()));
        // A short array fails with the count actually read: [1, 2] for N = 3 stops at i = 2 and
        // reports length 2. By then out is partly filled, which is why callers pass a local array
        // and copy it on success.
        if (!*more) return r.fail(json::msg::invalid_length(i, expected));
        ORVENNA_JSON_TRY(f64(r, out[i]));
    }
    return r.end_array();
}

Status optional_pair(TextReader& r, std::optional<std::pair<double, double>>& out) {
    auto null = r.take_null();
    if (!null) return core::fail(std::move(null.error()));
    if (*null) {
        out.reset();
        return {};
    }
    std::array<double, 2> p{};
    ORVENNA_JSON_TRY(fixed_numbers(r, p, "an array of length 2"));
    out = std::pair{p[0], p[1]};
    return {};
}

// Tries one alternative on the text of a value; true when it reads the whole text.
template <class F>
bool fits(std::string_view slice, F&& read) {
    // The alternative runs on its own reader, so a failed attempt doesn't move the caller's.
    // finish() is needed because a read can succeed on just the start of the text. The attempt's
    // own error is dropped here, and its output may be half written.
    TextReader sub(slice);
    return read(sub) && sub.finish();
}

Status no_variant(TextReader& r, std::string_view type) {
    return r.fail(core::fmt::format(msg::NO_VARIANT, type));
}

Status band(TextReader& r, Band& out) {
    auto null = r.take_null();
    if (!null) return core::fail(std::move(null.error()));
    if (*null) {
        out.value = std::monostate{};
        return {};
    }
    // raw() steps r past the whole value and keeps its text, so each alternative starts from the
    // first character and r is already at the right place whichever one matches. Thus 0.5 is
    // stored as a number, [0.1, 0.2] fails as a number and is stored as a list, and a string
    // matches neither.
    auto slice = r.raw();
    if (!slice) return core::fail(std::move(slice.error()));
    double x = 0.0;
    if (fits(*slice, [&](TextReader& s) { return f64(s, x); })) {
        out.value = x;
        return {};
    }
    std::vector<double> list;
    if (fits(*slice, [&](TextReader& s) { return numbers(s, list); })) {
        out.value = std::move(list);
        return {};
    }
    return no_variant(r, "Band");
}

// The value is parsed once into a tree and classified by shape, so no shape is refused at this
// stage.
Status reference(TextReader& r, ReferenceJson& out) {
    auto v = r.value();
    if (!v) return core::fail(std::move(v.error()));
    const json::Value& value = *v;
    if (value.is_number()) {
        out.value = value.get<double>();
        return {};
    }
    // all_of is true for an empty array, so the size tests below are what send [] to the generic
    // branch.
    const bool numeric_array = value.is_array() && std::all_of(value.begin(), value.end(), [](const json::Value& e) {
                                   return e.is_number();
                               });
    if (numeric_array && value.size() == 3) {
        out.value = std::array<double, 3>{value[0].get<double>(), value[1].get<double>(), value[2].get<double>()};
    } else if (numeric_array && value.size() == 2) {
        out.value = std::array<double, 2>{value[0].get<double>(), value[1].get<double>()};
    } else {
        // Everything else is kept as parsed JSON: a string, an object, null, a four-number array,
        // or a mixed one such as [1, "a"]. value refers to *v and must not be used after this
        // move.
        out.value = std::move(*v);
    }
    return {};
}

Status cmf_table(TextReader& r, CmfTable& t) {
    return json::read_record(r, kCmfSpec, [&](std::size_t i, TextReader& s) -> Status {
        if (i == 0) return numbers(s, t.wavelengths);
        t.xyz.clear();
        return json::read_seq(s, "a sequence", [&](TextReader& e) -> Status {
            // Each row is completed locally before it is appended, so xyz never receives a partial
            // triple.
            std::array<double, 3> row{};
            ORVENNA_JSON_TRY(fixed_numbers(e, row, "an array of length 3"));
            t.xyz.push_back(row);
            return {};
        });
    });
}

Status illum_table(TextReader& r, IllumTable& t) {
    return json::read_record(r, kIllumSpec, [&](std::size_t i, TextReader& s) -> Status {
        return numbers(s, i == 0 ? t.wavelengths : t.values);
    });
}

// A built-in table's name or an inline table.
template <class Json, class Table, class ReadTable>
Status table_or_name(TextReader& r, Json& out, std::string_view type, ReadTable&& read_table) {
    // A name is stored as text without being looked up. A table with a misspelt key ends as "none
    // matched" for the given type, because fits discards the detailed error.
    auto slice = r.raw();
    if (!slice) return core::fail(std::move(slice.error()));
    std::string name;
    if (fits(*slice, [&](TextReader& s) { return text(s, name); })) {
        out.value = std::move(name);
        return {};
    }
    Table table;
    if (fits(*slice, [&](TextReader& s) { return read_table(s, table); })) {
        out.value = std::move(table);
        return {};
    }
    return no_variant(r, type);
}

// The keys spectral and angular targets share, from position 4 on.
template <class T>
Status shared_field(std::size_t i, TextReader& s, T& t) {
    // Callers handle positions 0 to 3 themselves, so default stands for position 12, "integral". A
    // field added after it needs its own case, or it would be read as that flag.
    switch (i) {
        case 4: return text(s, t.polarization);
        case 5: return text(s, t.spectral);
        case 6: return text(s, t.kind);
        case 7: return text(s, t.normalization_mode);
        case 8: return band(s, t.band);
        case 9: return flag(s, t.phase);
        case 10: return f64(s, t.weight);
        case 11: return flag(s, t.normalize_count);
        default: return flag(s, t.integral);
    }
}

Status spectral_target(TextReader& r, SpectralTarget& t) {
    return json::read_record(r, kSpectralSpec, [&](std::size_t i, TextReader& s) -> Status {
        // Many wavelengths at one angle; angular_target below is the converse, one wavelength over
        // many angles, which is why the first four positions differ.
        switch (i) {
            case 0: return numbers(s, t.wavelengths);
            case 1: return numbers(s, t.values);
            case 2: return numbers(s, t.tolerances);
            case 3: return f64(s, t.angle);
            default: return shared_field(i, s, t);
        }
    });
}

Status angular_target(TextReader& r, AngularTarget& t) {
    return json::read_record(r, kAngularSpec, [&](std::size_t i, TextReader& s) -> Status {
        switch (i) {
            case 0: return f64(s, t.wavelength);
            case 1: return numbers(s, t.angles);
            case 2: return numbers(s, t.values);
            case 3: return numbers(s, t.tolerances);
            default: return shared_field(i, s, t);
        }
    });
}

Status color_target(TextReader& r, ColorTargetJson& t) {
    return json::read_record(r, kColorSpec, [&](std::size_t i, TextReader& s) -> Status {
        switch (i) {
            case 0: return text(s, t.curve);
            case 1: return f64(s, t.angle);
            // The table type appears in no parameter and can't be deduced, so it is spelled out,
            // and the type before it has to be as well.
            case 2: return table_or_name<IllumJson, IllumTable>(s, t.illuminant, "IllumJson", illum_table);
            case 3: return table_or_name<CmfJson, CmfTable>(s, t.observer, "CmfJson", cmf_table);
            case 4: return text(s, t.quantity);
            case 5: return reference(s, t.reference);
            case 6: return text(s, t.distance);
            case 7: return optional_pair(s, t.wavelength_range);
            case 8: return f64(s, t.weight);
            case 9: return optional_f64(s, t.yi_cx);
            case 10: return optional_f64(s, t.yi_cz);
            case 11: return text(s, t.kind);
            case 12: return text(s, t.transform);
            case 13: return flag(s, t.integral);
            case 14: return optional_f64(s, t.count_norm);
            case 15: return flag(s, t.phase);
            default: return band(s, t.band);
        }
    });
}

// A fresh item is built for each element, so an optional field left out of one record can't
// inherit the previous record's value. An item joins out only once it has been read completely.
template <class T, class F>
Status list(TextReader& r, std::vector<T>& out, F&& read) {
    out.clear();
    return json::read_seq(r, "a sequence", [&](TextReader& e) -> Status {
        T item;
        ORVENNA_JSON_TRY(read(e, item));
        out.push_back(std::move(item));
        return {};
    });
}

}  // namespace

// Fields absent from the text keep the values a new TargetSet starts with. The set is local to the
// callback, so a failure anywhere in the nested readers returns only the error and the partly
// filled set is discarded.
core::Result<TargetSet> TargetSet::deserialize(std::string_view text_in) {
    return json::from_text<TargetSet>(text_in, [](TextReader& r) -> core::Result<TargetSet> {
        TargetSet set;
        auto status = json::read_record(r, kSetSpec, [&](std::size_t i, TextReader& s) -> Status {
            switch (i) {
                case 0: return list(s, set.spectral, spectral_target);
                case 1: return list(s, set.angular, angular_target);
                case 2: return list(s, set.color, color_target);
                case 3: return json::store(s.u64(), set.cache_size);
                default: return f64(s, set.tolerance_floor);
            }
        });
        if (!status) return core::fail(std::move(status.error()));
        return set;
    });
}

}  // namespace orvenna::synthesis::merit
