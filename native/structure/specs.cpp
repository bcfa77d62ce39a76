/*
 * Turns a material model, given as a name with JSON parameters, into n + ik on a wavelength grid.
 * evaluate_at finds the name's position in MODEL_NAMES and switches on it; the case reads its
 * parameters through the small readers above and passes plain numbers and views to the model
 * functions. Mixtures hold further models in their parameters, so evaluate_at calls itself for
 * them on the same grid, with a depth count that stops endless nesting. evaluation_work follows
 * the same nesting to estimate the cost without evaluating anything. The first failure ends the
 * evaluation and is returned as a message.
 */
#include "structure/specs.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/format.hpp"
#include "materials/cauchy.hpp"
#include "materials/cody_lorentz.hpp"
#include "materials/drude.hpp"
#include "materials/ema.hpp"
#include "materials/forouhi_bloomer.hpp"
#include "materials/kk.hpp"
#include "materials/lorentz.hpp"
#include "materials/sellmeier.hpp"
#include "materials/table.hpp"
#include "materials/tauc_lorentz.hpp"
#include "materials/ubf.hpp"
#include "structure/messages.hpp"

namespace orvenna::structure::specs {

namespace json = core::json;
using core::fail;
using core::Result;
using core::fmt::format;
using json::Value;

bool is_model_name(std::string_view name) {
    return std::find(MODEL_NAMES.begin(), MODEL_NAMES.end(), name) != MODEL_NAMES.end();
}

namespace {

// nullptr means that the key is absent. A key holding JSON null gives a valid pointer, so callers
// that treat null as absent must test for it.
const Value* find(const Value& params, std::string_view key) {
    auto it = params.find(key);
    return it == params.end() ? nullptr : &*it;
}

std::optional<double> number(const Value* v) {
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

// Oscillator rows, row-major, with the view the model functions take.
struct Rows {
    core::vec<double> values;
    std::size_t rows = 0, cols = 0;
    // Built on the storage of `values`, so the Rows object has to outlive the table. `values` must
    // hold rows * cols numbers.
    materials::Table table() const { return materials::Table(values.data(), rows, cols); }
};

struct TablePair {
    core::vec<double> wavelengths, values;
};

}  // namespace

// ---- parameter readers ----

Result<core::vec<double>> req_float(std::string_view model, const Value& params,
                                      std::initializer_list<std::string_view> keys) {
    core::vec<double> out;
    std::vector<std::string_view> missing;
    for (auto key : keys) {
        const Value* v = find(params, key);
        if (!v) {
            missing.push_back(key);
            // A filler that keeps positions aligned; it cannot reach a caller, because a non-empty
            // `missing` fails below.
            out.push_back(0.0);
            continue;
        }
        if (!v->is_number()) return fail(format(msg::PARAM_NOT_NUMERIC, model, key));
        out.push_back(v->get<double>());
    }
    if (!missing.empty()) {
        std::string list;
        for (std::size_t i = 0; i < missing.size(); ++i) {
            if (i) list += ", ";
            list += missing[i];
        }
        return fail(format(msg::PARAMS_MISSING, model, list));
    }
    return out;
}

Result<double> req_one(std::string_view model, const Value& params, std::string_view key) {
    auto v = req_float(model, params, {key});
    if (!v) return fail(std::move(v.error()));
    return (*v)[0];
}

// A value of the wrong type, such as a string or null, gives the fallback just as an absent key
// does, with no error.
double opt_float(const Value& params, std::string_view key, double fallback) {
    return number(find(params, key)).value_or(fallback);
}

double opt_alias(const Value& params, std::string_view key, std::string_view alias) {
    // `key` wins when both are numbers. A non-numeric value under `key` counts as absent, so
    // `alias` still gets its turn, and 0.0 is the last resort.
    if (auto v = number(find(params, key))) return *v;
    return number(find(params, alias)).value_or(0.0);
}

// All or nothing: one element that is not a number rejects the whole array. An empty array is not
// a failure and gives an empty vector.
std::optional<core::vec<double>> as_num_vec(const Value& v) {
    if (!v.is_array()) return std::nullopt;
    core::vec<double> out;
    out.reserve(v.size());
    for (const auto& x : v) {
        if (!x.is_number()) return std::nullopt;
        out.push_back(x.get<double>());
    }
    return out;
}

namespace {

Result<TablePair> req_table(const Value& params, std::string_view key) {
    const Value* v = find(params, key);
    // Expects [[wavelengths...], [values...]]. A single point passes here; the minimum of two is
    // tested by the Table case.
    if (v && v->is_array() && v->size() == 2) {
        auto wl = as_num_vec((*v)[0]);
        auto vals = as_num_vec((*v)[1]);
        if (wl && vals && wl->size() == vals->size() && !wl->empty())
            return TablePair{std::move(*wl), std::move(*vals)};
    }
    return fail(format(msg::TABLE_PAIR, key));
}

// Whether an array holds a null, what a number that is not finite becomes.
bool holds_null(const Value& v) {
    return v.is_array() && std::any_of(v.begin(), v.end(), [](const Value& x) { return x.is_null(); });
}

Result<Rows> req_osc(std::string_view model, const Value& params, std::string_view key, std::size_t columns) {
    const std::string label = std::string(model) + " " + std::string(key);
    const Value* v = find(params, key);
    if (!v || !v->is_array()) return fail(format(msg::OSC_MISSING, label, columns));
    if (v->empty()) return fail(format(msg::OSC_EMPTY, label));
    // Sized from the number of JSON rows before they are read; this holds at the end because any
    // row that does not fit returns early.
    Rows out{core::vec<double>(), v->size(), columns};
    out.values.reserve(v->size() * columns);
    std::size_t index = 0;
    for (const auto& row : *v) {
        auto r = as_num_vec(row);
        // A NaN or an infinity reaches here as null: the row is named for it,
        // not measured as a row of no numbers.
        if (!r && holds_null(row)) return fail(format(msg::OSC_NOT_FINITE, label, index));
        // An unreadable row becomes width 0, so `columns` must not be 0: the width test is also
        // what guarantees that `r` holds a value when it is used below.
        const std::size_t width = r ? r->size() : 0;
        if (width != columns) return fail(format(msg::OSC_WIDTH, label, columns, width));
        out.values.insert(out.values.end(), r->begin(), r->end());
        ++index;
    }
    return out;
}

Result<std::array<double, 3>> req_fe(const Value& params) {
    // The three separate keys win over an "fe" array, but only when all of them are present. If
    // one of them then turns out not to be a number, that is an error and the array is not tried.
    if (find(params, "A_fe") && find(params, "B_fe") && find(params, "C_fe")) {
        auto v = req_float("ForouhiBloomerMetal", params, {"A_fe", "B_fe", "C_fe"});
        if (!v) return fail(std::move(v.error()));
        return std::array<double, 3>{(*v)[0], (*v)[1], (*v)[2]};
    }
    if (const Value* fe = find(params, "fe")) {
        if (auto v = as_num_vec(*fe); v && v->size() == 3) return std::array<double, 3>{(*v)[0], (*v)[1], (*v)[2]};
    }
    return fail(msg::FE_MISSING);
}

Result<Rows> req_ubf(const Value& params) {
    const Value* v = find(params, "osc");
    if (!v || !v->is_array()) return fail(msg::UBF_MISSING);
    if (v->empty()) return fail(msg::UBF_EMPTY);
    // The order fixes the column order of the table handed to ubf_nk, and Eu must stay at index 2
    // for the check and the inversion below. "Gamma" and "gamma" are two different keys.
    static constexpr std::array<std::string_view, 6> keys = {"Eg", "Ec", "Eu", "A", "Gamma", "gamma"};
    Rows out{core::vec<double>(), v->size(), 6};
    out.values.reserve(v->size() * 6);
    std::size_t index = 0;
    for (const auto& osc : *v) {
        std::array<double, 6> x{};
        for (std::size_t j = 0; j < keys.size(); ++j) {
            auto value = osc.is_object() ? number(find(osc, keys[j])) : std::nullopt;
            if (!value) return fail(format(msg::UBF_KEY, index, keys[j]));
            x[j] = *value;
        }
        // Written as a negation so that NaN is refused along with zero and negative values. It
        // also protects the division in the next step.
        if (!(x[2] > 0.0)) return fail(format(msg::UBF_EU, index));
        // The table carries the reciprocal, not Eu itself: an Eu of 0.05 is stored as 20.
        x[2] = 1.0 / x[2];
        out.values.insert(out.values.end(), x.begin(), x.end());
        ++index;
    }
    return out;
}

Result<core::vec<cplx>> with_prefix(const char* prefix, Result<core::vec<cplx>>&& r) {
    // Only the error text gets the prefix, which names the model; a successful result is moved
    // through untouched.
    if (!r) return fail(std::string(prefix) + r.error());
    return std::move(*r);
}

std::string model_list() {
    std::string out = "[";
    for (std::size_t i = 0; i < MODEL_NAMES.size(); ++i) {
        if (i) out += ", ";
        out += core::fmt::quoted(MODEL_NAMES[i]);
    }
    return out + "]";
}

}  // namespace

// ---- reading ----

Result<MaterialSpec> MaterialSpec::deserialize(const Value& v) {
    static constexpr std::array<std::string_view, 2> fields = {"model", "params"};
    static constexpr json::RecordSpec spec{"struct MaterialSpec", fields, 0, true, true};
    return json::from_value<MaterialSpec>(v, [](json::ValueReader& r) -> Result<MaterialSpec> {
        MaterialSpec out;
        auto status = json::read_record(r, spec, [&](std::size_t i, json::ValueReader& in) -> core::Status {
            // The index is the position in `fields`: 0 is "model", and the rest of the lambda
            // handles "params".
            if (i == 0) {
                auto s = in.string();
                if (!s) return fail(std::move(s.error()));
                out.model = std::move(*s);
                return {};
            }
            // The kind is looked at before the value is read, so that params that are not an
            // object are refused with a type error. The readers above rely on this, as they look
            // keys up in it.
            auto kind = in.peek();
            if (!kind) return fail(std::move(kind.error()));
            if (*kind != json::Kind::object) return in.invalid_type("a map");
            auto p = in.value();
            if (!p) return fail(std::move(p.error()));
            out.params = std::move(*p);
            return {};
        });
        if (!status) return fail(std::move(status.error()));
        return out;
    });
}

// ---- evaluation ----

Result<core::vec<cplx>> MaterialSpec::evaluate(Grid wavelengths) const { return evaluate_at(wavelengths, 0); }

double MaterialSpec::evaluation_work(std::size_t grid_size) const { return work_at(grid_size, 0); }

double MaterialSpec::work_at(std::size_t grid_size, int depth) const {
    // Starts at 1 so that a model without oscillators still costs something. Two "osc" rows make
    // 3, and on 100 points that is 300 units before any extra for particular models.
    double rows = 1.0;
    for (std::string_view key : {"osc", "ib"})
        if (const Value* v = find(params, key); v && v->is_array()) rows += static_cast<double>(v->size());
    double per_value = rows;
    if (model == "Bruggeman") per_value += 100.0;  // its Newton budget
    double work = per_value * static_cast<double>(grid_size);
    // These models are charged for a second grid of fixed size, whatever the size of the requested
    // one, so they stay costly even for a single wavelength.
    if (model == "TaucLorentz" || model == "CodyLorentz" || model == "UBF")
        work += rows * static_cast<double>(materials::kk::GRID_N);
    // The same depth limit as in evaluate_at, so nesting that would be refused there adds no work
    // here. A nested model that cannot be read adds nothing either.
    if (depth < MAX_NESTING)
        for (std::string_view key : {"host", "inclusion", "top", "bottom"})
            if (const Value* v = find(params, key); v && !v->is_null())
                if (auto nested = deserialize(*v)) work += nested->work_at(grid_size, depth + 1);
    return work;
}

Result<core::vec<cplx>> MaterialSpec::evaluate_at(Grid wl, int depth) const {
    using namespace materials;
    if (wl.empty()) return fail(msg::EMPTY_GRID);
    // The position found here selects the case below, so the case numbers must match the order of
    // MODEL_NAMES. Inserting a name in the middle shifts each later one.
    const auto it = std::find(MODEL_NAMES.begin(), MODEL_NAMES.end(), model);
    if (it == MODEL_NAMES.end())
        return fail(format(msg::UNKNOWN_MODEL, core::fmt::quoted(model), model_list()));
    const Value& p = params;
    const std::string_view m = model;

#define ORVENNA_READ(var, expr)                              \
    auto var = (expr);                                       \
    if (!var) return fail(std::move(var.error()))

    // A nested material model under `key`, read and evaluated on the same grid;
    // its error passes through unchanged.
    auto nested = [&](std::string_view key) -> Result<core::vec<cplx>> {
        const Value* v = find(p, key);
        if (!v || v->is_null()) return fail(format(msg::COMPOSITE_MISSING, key));
        // Read before the depth test, so a malformed model below the limit is reported as
        // malformed, not as too deep.
        auto spec = deserialize(*v);
        if (!spec) return fail(format(msg::COMPOSITE_MALFORMED, key, spec.error()));
        // The outermost model has depth 0, so MAX_NESTING levels may lie below it.
        if (depth + 1 > MAX_NESTING) return fail(format(msg::COMPOSITE_TOO_DEEP, MAX_NESTING));
        return spec->evaluate_at(wl, depth + 1);
    };

    switch (it - MODEL_NAMES.begin()) {
        case 0: {  // Konstant
            ORVENNA_READ(n, req_one(m, p, "n"));
            return table::konstant_nk(wl, *n, opt_float(p, "k", 0.0));
        }
        case 1: {  // Table
            ORVENNA_READ(n_data, req_table(p, "n_data"));
            std::optional<TablePair> k_data;
            // Leaving k_data out is allowed, but a key that is present has to hold a valid pair;
            // null fails in req_table.
            if (find(p, "k_data")) {
                ORVENNA_READ(k, req_table(p, "k_data"));
                k_data = std::move(*k);
            }
            for (std::string_view key : {"interpolation_type_n", "interpolation_type_k"}) {
                const Value* t = find(p, key);
                // Only a string other than "linear" is refused. An absent key or a value of
                // another type passes.
                if (t && t->is_string() && t->get_ref<const std::string&>() != "linear")
                    return fail(format(msg::TABLE_NOT_LINEAR, key, core::fmt::quoted(t->get_ref<const std::string&>())));
            }
            const auto& grid = n_data->wavelengths;
            if (grid.size() < 2) return fail(format(materials::msg::TABLE_TOO_SHORT, grid.size()));
            if (k_data) {
                // Must come before the loop below, which indexes the k wavelengths by the length
                // of the n grid.
                if (k_data->values.size() != grid.size())
                    return fail(format(materials::msg::TABLE_K_MISMATCH, grid.size(), k_data->values.size()));
                // k sampled on other wavelengths than n would be read off the
                // wrong points: the two curves must share one grid.
                for (std::size_t i = 0; i < grid.size(); ++i)
                    if (!(k_data->wavelengths[i] == grid[i]))
                        return fail(format(msg::TABLE_K_GRID, i, k_data->wavelengths[i], grid[i]));
            }
            std::optional<View<double>> k;
            // The view borrows from k_data, which is therefore declared outside the block that
            // reads it.
            if (k_data) k = View<double>(k_data->values);
            return table::table_nk(wl, View<double>(grid), View<double>(n_data->values), k,
                                   opt_float(p, "n_factor", 1.0), opt_float(p, "k_factor", 1.0));
        }
        case 2: {  // Cauchy
            ORVENNA_READ(c, req_float(m, p, {"A", "B", "C"}));
            return cauchy::cauchy_nk(wl, (*c)[0], (*c)[1], (*c)[2]);
        }
        case 3: {  // CauchyUrbach
            ORVENNA_READ(c, req_float(m, p, {"A", "B", "C", "alpha0", "Eu", "lambda_g"}));
            return cauchy::cauchy_urbach_nk(wl, (*c)[0], (*c)[1], (*c)[2], (*c)[3], (*c)[4], (*c)[5]);
        }
        case 4: {  // Sellmeier
            ORVENNA_READ(c, req_float(m, p, {"B1", "C1", "B2", "C2", "B3", "C3"}));
            return sellmeier::sellmeier_nk_checked(wl, (*c)[0], (*c)[1], (*c)[2], (*c)[3], (*c)[4], (*c)[5]);
        }
        case 5: {  // SellmeierUrbach
            ORVENNA_READ(c, req_float(m, p, {"B1", "C1", "B2", "C2", "B3", "C3", "alpha0", "Eu", "lambda_g"}));
            const auto& x = *c;
            return sellmeier::sellmeier_urbach_nk_checked(wl, x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], x[8]);
        }
        case 6: {  // Lorentz
            ORVENNA_READ(osc, req_osc(m, p, "osc", 3));
            return lorentz::lorentz_nk(wl, osc->table(), opt_float(p, "epsilon_inf", 1.0));
        }
        case 7: {  // Drude
            ORVENNA_READ(c, req_float(m, p, {"omega_p", "gamma", "epsilon_inf"}));
            return drude::drude_nk(wl, (*c)[0], (*c)[1], (*c)[2]);
        }
        case 8: {  // DrudeLorentz
            // Both values are optional and become 0.0 when neither spelling holds a number, while
            // the plain Drude case requires its parameters. The oscillator rows are still
            // mandatory.
            const double wp = opt_alias(p, "omega_p", "wp");
            const double gamma = opt_alias(p, "gamma_drude", "gamma");
            ORVENNA_READ(osc, req_osc(m, p, "osc", 3));
            return drude::drude_lorentz_nk(wl, wp, gamma, opt_float(p, "epsilon_inf", 1.0), osc->table());
        }
        case 9: {  // CodyLorentz
            ORVENNA_READ(c, req_float(m, p, {"Eg", "Et", "Eu"}));
            ORVENNA_READ(osc, req_osc(m, p, "osc", 4));
            return with_prefix("CodyLorentz: ", cody_lorentz::cody_lorentz_nk(wl, (*c)[0], (*c)[1], (*c)[2],
                                                                               osc->table(),
                                                                               opt_float(p, "epsilon_inf", 1.0)));
        }
        case 10:
        case 11: {  // ForouhiBloomerSingle, ForouhiBloomerMulti
            // Both names take the same path and accept one row or more.
            ORVENNA_READ(ib, req_osc(m, p, "ib", 4));
            return forouhi_bloomer::fb_interband_nk(wl, opt_float(p, "n_inf", 1.0), ib->table());
        }
        case 12:
        case 13: {  // ForouhiBloomerMetal, ForouhiBloomerMetal2021
            ORVENNA_READ(ib, req_osc(m, p, "ib", 4));
            ORVENNA_READ(fe, req_fe(p));
            return forouhi_bloomer::fb_metal_nk(wl, opt_float(p, "n_inf", 1.0), View<double>(fe->data(), 3),
                                                ib->table());
        }
        case 14: {  // TaucLorentz
            ORVENNA_READ(eg, req_one(m, p, "Eg"));
            ORVENNA_READ(osc, req_osc(m, p, "osc", 3));
            return with_prefix("TaucLorentz: ", tauc_lorentz::tauc_lorentz_nk(wl, *eg, osc->table(),
                                                                               opt_float(p, "epsilon_inf", 1.0)));
        }
        case 15: {  // UBF
            ORVENNA_READ(osc, req_ubf(p));
            return with_prefix("UBF: ", ubf::ubf_nk(wl, osc->table(), opt_float(p, "epsilon_inf", 1.0)));
        }
        case 22: {  // Roughness: the 50:50 Looyenga mixture of the two neighbours
            ORVENNA_READ(bottom, nested("bottom"));
            ORVENNA_READ(top, nested("top"));
            // At a fraction of 0.5 the Looyenga formula weights both materials equally, so it does
            // not matter which neighbour is passed first.
            return ema::eps_to_nk(ema::looyenga(View<cplx>(*bottom), View<cplx>(*top), 0.5));
        }
        // Positions 16 to 21 share the reading of host, inclusion and fraction. The host is read
        // first, so it is the one named when both are missing.
        default: {  // the effective-medium models
            ORVENNA_READ(host, nested("host"));
            ORVENNA_READ(inclusion, nested("inclusion"));
            ORVENNA_READ(f, req_one(m, p, "fraction"));
            // The views borrow from the two results above, which stay alive until eps has been
            // computed. The mixing functions take the inclusion first and the host second;
            // swapping them would apply the fraction to the wrong material.
            const View<cplx> ni(*inclusion), nh(*host);
            core::vec<cplx> eps;
            switch (it - MODEL_NAMES.begin()) {
                // work_at adds the same 100 per grid point for this model, so the two numbers have
                // to change together.
                case 16: eps = ema::bruggeman(ni, nh, *f, 100, 1e-9); break;
                case 17: eps = ema::maxwell_garnett(ni, nh, *f); break;
                case 18: eps = ema::looyenga(ni, nh, *f); break;
                case 19: eps = ema::lichtenecker(ni, nh, *f); break;
                case 20: eps = ema::mori_tanaka(ni, nh, *f, opt_float(p, "L", 0.3333333333333333)); break;
                // Catches position 21 and also any position beyond 22: a name appended to
                // MODEL_NAMES needs its own case, or it is evaluated as this power law.
                default: eps = ema::general_power_law(ni, nh, *f, opt_float(p, "alpha", 0.5)); break;
            }
            // The mixing functions return permittivities, so this step turns them back into the n
            // + ik that callers, including an enclosing mixture, expect.
            return ema::eps_to_nk(View<cplx>(eps));
        }
    }
#undef ORVENNA_READ
}

}  // namespace orvenna::structure::specs
