/*
 * Turns CIE table text into named columns, picks out the wavelengths and the one complete x, y, z
 * triplet, and builds the embedded default tables. Caller text goes through parse_cie_tables and
 * then xyz_column_names, which return bad input as a failed Result. The embedded documents take
 * their own path through record readers and length, grid and finiteness checks into one
 * process-wide object; a failure there is raised as an internal error.
 */
#include "color/tables.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>

#include "color/messages.hpp"
#include "core/error.hpp"
#include "core/format.hpp"
#include "core/json.hpp"
#include "core/unicode.hpp"

namespace orvenna::color::tables {

namespace json = core::json;
using core::fmt::format;

// Exact, case-sensitive match. The pointer refers into this table, so it is valid only while the
// table lives and its columns stay unchanged.
const core::vec<double>* CieTable::column(std::string_view name) const {
    for (const Column& c : columns)
        if (c.name == name) return &c.values;
    return nullptr;
}

core::Result<CieTable> parse_cie_tables(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc) return core::fail(format(msg::TABLE_INVALID_JSON, doc.error()));
    if (!doc->is_object()) return core::fail(msg::TABLE_NO_DATA);
    const auto data = doc->find("data");
    if (data == doc->end() || !data->is_object()) return core::fail(msg::TABLE_NO_DATA);
    // Refusing an empty mapping here is what lets the row count check below call columns.front().
    if (data->empty()) return core::fail(msg::TABLE_EMPTY_DATA);

    CieTable table;
    // The value model keeps object keys in ascending byte order.
    for (const auto& [name, col] : data->items()) {
        // Stays null when the column is no object, has no "values" or holds something other than
        // an array there, so the three cases share one message.
        const json::Value* values = nullptr;
        if (col.is_object()) {
            const auto it = col.find("values");
            if (it != col.end() && it->is_array()) values = &*it;
        }
        if (!values) return core::fail(format(msg::TABLE_NO_VALUES, name));
        if (values->empty()) return core::fail(format(msg::TABLE_NO_ROWS, name));
        Column c{name, {}};
        c.values.reserve(values->size());
        for (std::size_t row = 0; row < values->size(); ++row) {
            const json::Value& v = (*values)[row];
            if (!v.is_number()) return core::fail(format(msg::TABLE_NOT_NUMBER, name, row));
            const double x = v.get<double>();
            if (!std::isfinite(x)) return core::fail(format(msg::TABLE_NOT_FINITE, name, row));
            c.values.push_back(x);
        }
        table.columns.push_back(std::move(c));
    }
    // The first column in byte order sets the expected length: with "lambda" of 3 rows and
    // "x(lambda)" of 2, the message names "x(lambda)", whichever of the two is wrong.
    const std::size_t rows = table.columns.front().values.size();
    for (const Column& c : table.columns)
        if (c.values.size() != rows) return core::fail(format(msg::TABLE_ROW_COUNT, c.name, c.values.size(), rows));
    return table;
}

core::Result<TripletNames> xyz_column_names(const CieTable& table) {
    constexpr std::string_view suffix = "(lambda)";
    if (!table.column("lambda")) return core::fail(msg::TABLE_NO_LAMBDA);

    // Family qualifier -> column of each component ("" = not seen yet). A
    // name such as "x_bar(lambda)", "X bar(lambda)" or "xbar(lambda)" is
    // component x of the family "bar"; "x(lambda)" belongs to the bare family.
    std::map<std::string, std::array<std::string, 3>> families;
    for (const Column& c : table.columns) {
        const std::string_view name = c.name;
        if (name.size() < suffix.size() || !name.ends_with(suffix)) continue;
        // Only the stem is lowercased; the suffix has already matched case-sensitively.
        // "X_bar(lambda)" becomes "x_bar", then "xbar" after the erase, which is slot 0 of family
        // "bar".
        std::string key = core::unicode::to_lower(name.substr(0, name.size() - suffix.size()));
        std::erase_if(key, [](char ch) { return ch == ' ' || ch == '\t' || ch == ',' || ch == '_'; });
        if (key.empty() || (key[0] != 'x' && key[0] != 'y' && key[0] != 'z')) continue;
        // key[0] is x, y or z here, so the index is 0, 1 or 2. When two names reduce to the same
        // key the later column replaces the earlier: "x_bar(lambda)" wins over "x bar(lambda)", as
        // a space sorts before an underscore.
        families[key.substr(1)][static_cast<std::size_t>(key[0] - 'x')] = c.name;
    }
    const auto complete = [](const auto& f) { return !f[0].empty() && !f[1].empty() && !f[2].empty(); };
    const std::size_t n_complete = static_cast<std::size_t>(
        std::count_if(families.begin(), families.end(), [&](const auto& f) { return complete(f.second); }));

    if (n_complete == 0) {
        std::string names;
        for (const Column& c : table.columns) names += (names.empty() ? "" : ", ") + c.name;
        return core::fail(format(msg::TABLE_NO_TRIPLET, names));
    }
    if (n_complete > 1) {
        std::vector<std::string> labels;
        for (const auto& [qualifier, f] : families) labels.push_back(qualifier.empty() ? "(bare)" : qualifier);
        // The map puts the empty qualifier first, but its label "(bare)" may belong later, for
        // example after a qualifier starting with '%', so the labels need their own sort.
        std::sort(labels.begin(), labels.end());
        std::string joined;
        for (const auto& l : labels) joined += (joined.empty() ? "" : ", ") + l;
        return core::fail(format(msg::TABLE_AMBIGUOUS, joined));
    }
    for (const auto& [qualifier, f] : families)
        if (complete(f)) return TripletNames{"lambda", f[0], f[1], f[2]};
    core::internal_error("xyz_column_names: a complete family vanished");
}

namespace {

struct CmfDefault {
    core::vec<double> wavelengths, x, y, z;
};
struct IllumDefault {
    core::vec<double> values, wavelengths;
};

// The order matters: the index handed to the callback in read_cmf picks an entry of its slots
// array, which follows this same order.
constexpr std::string_view CMF_FIELDS[] = {"wavelengths", "x", "y", "z"};
constexpr std::string_view ILLUM_FIELDS[] = {"values", "wavelengths"};
constexpr json::RecordSpec CMF_SPEC{"struct CmfDefault", CMF_FIELDS, 0, true, false};
constexpr json::RecordSpec ILLUM_SPEC{"struct IllumDefault", ILLUM_FIELDS, 0, true, false};

core::Result<CmfDefault> read_cmf(std::string_view text) {
    return json::from_text<CmfDefault>(text, [](json::TextReader& r) -> core::Result<CmfDefault> {
        CmfDefault d;
        core::vec<double>* slots[] = {&d.wavelengths, &d.x, &d.y, &d.z};
        ORVENNA_JSON_TRY(json::read_record(r, CMF_SPEC, [&](std::size_t i, json::TextReader& rr) {
            return json::read_f64_seq(rr, *slots[i]);
        }));
        return d;
    });
}

core::Result<IllumDefault> read_illum(std::string_view text) {
    return json::from_text<IllumDefault>(text, [](json::TextReader& r) -> core::Result<IllumDefault> {
        IllumDefault d;
        // Values come first, matching ILLUM_FIELDS; reordering only one of the two lists would
        // fill each member with the other's numbers.
        core::vec<double>* slots[] = {&d.values, &d.wavelengths};
        ORVENNA_JSON_TRY(json::read_record(r, ILLUM_SPEC, [&](std::size_t i, json::TextReader& rr) {
            return json::read_f64_seq(rr, *slots[i]);
        }));
        return d;
    });
}

// The negated comparison also rejects a NaN that has a neighbour; 360, 361, 361 fails at i = 2.
core::Status check_grid(const core::vec<double>& w, const char* label) {
    for (std::size_t i = 1; i < w.size(); ++i)
        if (!(w[i] > w[i - 1])) return core::fail(format(msg::DEFAULT_NOT_INCREASING, label));
    // Strict order still lets through an infinity at either end and a lone NaN, so finiteness
    // needs its own pass.
    for (double x : w)
        if (!std::isfinite(x)) return core::fail(format(msg::DEFAULT_NON_FINITE_WAVELENGTH, label));
    return {};
}

core::Result<DefaultTables> build_default_tables() {
    auto cmf = read_cmf(CMF_DEFAULT_JSON);
    if (!cmf) return core::fail(format(msg::DEFAULT_CMF_JSON, cmf.error()));
    auto ill = read_illum(D65_DEFAULT_JSON);
    if (!ill) return core::fail(format(msg::DEFAULT_D65_JSON, ill.error()));
    const std::size_t n = cmf->wavelengths.size();
    // The lengths must agree before the loop below indexes x, y and z by the wavelength count.
    if (n == 0 || cmf->x.size() != n || cmf->y.size() != n || cmf->z.size() != n)
        return core::fail(msg::DEFAULT_CMF_LENGTH);
    if (ill->wavelengths.empty() || ill->values.size() != ill->wavelengths.size())
        return core::fail(msg::DEFAULT_D65_LENGTH);
    ORVENNA_JSON_TRY(check_grid(cmf->wavelengths, "CMF"));
    ORVENNA_JSON_TRY(check_grid(ill->wavelengths, "D65"));
    // Position counted across x, y, z and the D65 values as if joined: with n = 471, a bad y[9] is
    // reported as 471 + 9 = 480.
    std::size_t flat = 0;
    for (const auto* values : {&cmf->x, &cmf->y, &cmf->z, &ill->values})
        for (double v : *values) {
            if (!std::isfinite(v)) return core::fail(format(msg::DEFAULT_NON_FINITE_VALUE, flat));
            ++flat;
        }
    DefaultTables t;
    t.cmf_wavelengths = std::move(cmf->wavelengths);
    t.cmf_xyz.resize(n);
    for (std::size_t i = 0; i < n; ++i) t.cmf_xyz[i] = {cmf->x[i], cmf->y[i], cmf->z[i]};
    t.d65_wavelengths = std::move(ill->wavelengths);
    t.d65_values = std::move(ill->values);
    return t;
}

}  // namespace

const DefaultTables& default_tables() {
    static std::once_flag once;
    static DefaultTables* tables = nullptr;  // lives until the process ends
    // If the build throws, call_once leaves the flag unset and a later call tries again; the
    // exception leaves this function before the null pointer could be dereferenced.
    std::call_once(once, [] {
        auto built = build_default_tables();
        if (!built) core::internal_error(format(msg::DEFAULT_BROKEN, built.error()));
        tables = new DefaultTables(std::move(*built));
    });
    return *tables;
}

}  // namespace orvenna::color::tables
