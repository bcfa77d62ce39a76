#include "structure/expansion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/format.hpp"
#include "core/interrupt.hpp"
#include "materials/ema.hpp"
#include "structure/messages.hpp"
#include "structure/providers.hpp"

namespace orvenna::structure::expansion {

using core::fail;
using core::Result;
using core::fmt::format;
using materials::View;

const group::Group* find_group(const GroupTable& groups, std::string_view material) {
    const auto it = groups.find(material);
    return it == groups.end() ? nullptr : &it->second;
}

namespace {

const group::Group& default_group() {
    static const group::Group g = [] {
        group::Group d;
        d.group_name = "_default_";
        return d;
    }();
    return g;
}

const group::Group& group_or_default(const GroupTable& groups, std::string_view material) {
    const group::Group* g = find_group(groups, material);
    return g ? *g : default_group();
}

double apply(const group::Group& g, group::Channel c, core::rng::Source& rng, double x) {
    return group::Group::apply_error(g.error_type(c), g.params(c), rng, x);
}

// max(x, 0) with NaN giving 0.
double floor0(double x) { return std::fmax(x, 0.0); }

bool draws(const ErrorOptions& options, core::rng::Source* rng, const group::Group& g, std::size_t channel) {
    return options.apply_errors && rng && g.error_mask[channel] != 0;
}

// A provider's row, refused unless it holds one value per grid point: a
// grid-less provider hands back stored arrays whatever their length.
Result<Row> fetch_row(const providers::MaterialProvider& provider, std::string_view name, providers::GridView grid) {
    auto row = provider.nk(name, grid);
    if (!row) return fail(std::move(row.error()));
    if (row->size() != grid.size()) return fail(format(msg::DICT_LENGTH, name, row->size(), grid.size()));
    return std::move(*row);
}

void scale_nk(Row& row, const group::Group& g) {
    if (g.n_factor == 1.0 && g.k_factor == 1.0) return;
    for (auto& z : row) z = cplx(z.real() * g.n_factor, z.imag() * g.k_factor);
}

// The random n and k errors of one row: one (a, r) pair per channel for the
// whole row. Real parts are floored at 0, imaginary parts are not.
void perturb_nk(Row& row, const group::Group& g, const ErrorOptions& options, core::rng::Source* rng) {
    if (draws(options, rng, g, 1)) {
        const auto [a, r] = channel_draws(g.error_type(group::Channel::n), g.params(group::Channel::n), *rng);
        for (auto& z : row) {
            const double x = z.real();
            z.real(floor0((a + x) + r * x));
        }
    }
    if (draws(options, rng, g, 2)) {
        const auto [a, r] = channel_draws(g.error_type(group::Channel::k), g.params(group::Channel::k), *rng);
        for (auto& z : row) {
            const double y = z.imag();
            z.imag(y + (a + r * y));
        }
    }
}

double drift_of(const layer::Layer& L, double T) {
    return gradient::effective_inh_delta(L.inh_mode, L.inh_delta, T);
}

Row scaled(const Row& row, double s) {
    Row out = core::uninit_vec<cplx>(row.size());
    for (std::size_t j = 0; j < row.size(); ++j) out[j] = row[j] * s;
    return out;
}

}  // namespace

Emission Emission::with_capacity(std::size_t entry_count) {
    Emission e;
    e.entry_rows.reserve(entry_count);
    e.entry_thicknesses.reserve(entry_count);
    return e;
}

namespace {

// Appends one row whose values are copied from `values`.
void push_values(Emission& e, std::span<const cplx> values, bool coherent, std::int32_t rough_type, double thickness,
                 double roughness) {
    e.thicknesses.push_back(thickness);
    if (e.keep_values) e.indices.insert(e.indices.end(), values.begin(), values.end());
    e.coherent.push_back(coherent ? 1 : 0);
    e.rough_vals.push_back(roughness);
    e.rough_types.push_back(rough_type);
}

}  // namespace

void push_row(Emission& e, Row&& row, bool coherent, std::int32_t rough_type, double thickness, double roughness) {
    push_values(e, row, coherent, rough_type, thickness, roughness);
}

namespace {

Row compute_mix(const PendingMix& m) {
    return m.rule ? mix_row(*m.rule, *m.first, *m.second, m.f) : looyenga_mix(*m.first, *m.second);
}

// Appends a mixture row, now or as a placeholder filled by resolve_mixes.
void push_mix(Emission& e, PendingMix mix, bool coherent, std::int32_t rough_type, double thickness,
              double roughness) {
    if (!e.keep_values || !e.defer_mixes) {
        push_row(e, e.keep_values ? compute_mix(mix) : Row(), coherent, rough_type, thickness, roughness);
        return;
    }
    mix.row = e.rows();
    const std::size_t n = mix.first->size();
    push_row(e, Row(n), coherent, rough_type, thickness, roughness);
    e.pending.push_back(std::move(mix));
}

}  // namespace

void Emission::resolve_mixes() {
    if (pending.empty()) return;
    const std::size_t n_wavs = thicknesses.empty() ? 0 : indices.size() / thicknesses.size();
    // Small grids: enough rows per task to be worth a hand-off.
    const std::size_t serial_below = n_wavs >= 4096 ? 2 : 4096 / std::max<std::size_t>(n_wavs, 1) + 1;
    // The mixing rules may iterate for long (Bruggeman): the caller's
    // interrupt poll stays answered while the rows are shared out.
    core::interrupt::parallel_for(pending.size(), serial_below, [&](std::size_t i) {
        const PendingMix& m = pending[i];
        const Row values = compute_mix(m);
        std::copy(values.begin(), values.end(), indices.begin() + static_cast<std::ptrdiff_t>(m.row * n_wavs));
    });
    pending.clear();
}

Row looyenga_mix(const Row& a, const Row& b) {
    const auto eps = materials::ema::looyenga(View<cplx>(a), View<cplx>(b), 0.5);
    return materials::ema::eps_to_nk(View<cplx>(eps));
}

std::pair<double, double> channel_draws(enums::ErrorType type, const group::ErrorParams& p, core::rng::Source& rng) {
    switch (type) {
        case enums::ErrorType::gaussian: {
            const double a = group::gauss_draw(rng, p.abs_mean_delta_g, p.abs_std_dev);
            const double r = group::gauss_draw(rng, p.rel_mean_delta_g, p.rel_std_dev);
            return {a, r};
        }
        case enums::ErrorType::uniform: {
            const double a = group::uniform_draw(rng, p.abs_variance);
            const double r = group::uniform_draw(rng, p.rel_variance);
            return {a, r};
        }
        default: {
            const double ga = group::gauss_draw(rng, p.abs_mean_delta_g, p.abs_std_dev);
            const double ua = group::uniform_draw(rng, p.abs_variance);
            const double gr = group::gauss_draw(rng, p.rel_mean_delta_g, p.rel_std_dev);
            const double ur = group::uniform_draw(rng, p.rel_variance);
            return {ga + ua, gr + ur};
        }
    }
}

namespace {

// The mixed sub-layers of a two-material gradient over the body thickness t.
core::Status emit_graded(Emission& e, const LogicalEntry& entry, const GroupTable& groups, const Row& row, double t,
                         std::int32_t type, double w, const ErrorOptions& options, core::rng::Source* rng,
                         const providers::MaterialProvider& provider, providers::GridView grid) {
    const layer::Layer& L = entry.layer;
    const gradient::GradientSpec& spec = *L.gradient;
    if (auto err = spec.expansion_error(L.inhomogen)) return fail(format(msg::LAYER_PREFIXED, L.material_name, *err));

    auto material_row = [&](const std::string& name) -> Result<Row> {
        if (name == L.material_name) return row;
        auto fetched = fetch_row(provider, name, grid);
        if (!fetched)
            return fail(format(msg::GRADIENT_FETCH, L.material_name, spec.material_a, spec.material_b,
                               fetched.error()));
        const group::Group& g = group_or_default(groups, name);
        scale_nk(*fetched, g);
        perturb_nk(*fetched, g, options, rng);
        return std::move(*fetched);
    };
    auto row_a = material_row(spec.material_a);
    if (!row_a) return fail(std::move(row_a.error()));
    auto row_b = material_row(spec.material_b);
    if (!row_b) return fail(std::move(row_b.error()));

    std::size_t n;
    if (spec.sublayers) {
        n = std::min<std::uint32_t>(std::max<std::uint32_t>(*spec.sublayers, 2), 256);
    } else {
        double g_min = std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < grid.size(); ++j)
            if (grid[j] < g_min) g_min = grid[j];
        double n_max = 0.0;
        for (const Row* r : {&*row_a, &*row_b})
            for (const auto& z : *r)
                if (z.real() > n_max) n_max = z.real();
        double step = 20.0;
        if (std::isfinite(g_min) && n_max > 0.0) step = std::fmin(g_min / (n_max * 10.0), 20.0);
        const double count = std::ceil(t / step);
        n = count >= 64.0 ? 64 : count <= 3.0 ? 3 : static_cast<std::size_t>(count);
    }

    const double h = t / static_cast<double>(n);
    const auto first = std::make_shared<const Row>(std::move(*row_b));
    const auto second = std::make_shared<const Row>(std::move(*row_a));
    std::vector<std::pair<double, double>> subs;  // (thickness, fraction of material_b)
    subs.reserve(n);
    const double span = static_cast<double>(n - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const double di = static_cast<double>(i);
        double f;
        if (const auto* fs = std::get_if<gradient::mode::FixedSpan>(&spec.mode)) {
            f = i == 0 ? fs->f_start : i == n - 1 ? fs->f_end : fs->f_start + ((fs->f_end - fs->f_start) * di) / span;
        } else {
            const auto& rc = std::get<gradient::mode::RateCapped>(spec.mode);
            const double z = (t * di) / span;
            f = rc.f_start + rc.rate * (z / rc.ref_thickness);
            if (f < rc.f_min) f = rc.f_min;
            if (f > rc.f_max) f = rc.f_max;
        }
        const double thickness = i + 1 < n ? h : t - h * span;
        subs.emplace_back(thickness, f);
    }
    if (entry.inverted) std::reverse(subs.begin(), subs.end());
    for (std::size_t i = 0; i < subs.size(); ++i)
        push_mix(e, PendingMix{0, first, second, &spec.ema, subs[i].second}, L.coherent, i == 0 ? type : 0,
                 subs[i].first, i == 0 ? w : 0.0);
    return {};
}

}  // namespace

core::Status emit_entry(Emission& e, const std::vector<LogicalEntry>& entries, std::size_t k, const GroupTable& groups,
                        const Row& recipe_row, double nominal_thickness, EntryLink link, const ErrorOptions& options,
                        core::rng::Source* rng, std::optional<Row>& previous_row,
                        const providers::MaterialProvider& provider, providers::GridView grid) {
    const LogicalEntry& entry = entries[k];
    const layer::Layer& L = entry.layer;
    const group::Group& G = group_or_default(groups, L.material_name);
    const std::size_t start = e.rows();

    double t = nominal_thickness;
    // The entry's row is made in its place in `entry_rows` (nothing else is
    // appended there before this call returns).
    e.entry_rows.push_back(recipe_row);
    Row& row = e.entry_rows.back();
    if (draws(options, rng, G, 0)) t = apply(G, group::Channel::thickness, *rng, t);
    perturb_nk(row, G, options, rng);
    t = floor0(t);
    e.entry_thicknesses.push_back(t);

    // Roughness: an inverted entry takes the roughness (and interface) of the
    // layer it now lies on, its linked source.
    double w = 0.0;
    std::int32_t type = 0;
    const bool has_source = !entry.inverted || link.linked;
    const LogicalEntry& source = entry.inverted && link.linked ? entries[link.index] : entry;
    const group::Group& GS = group_or_default(groups, source.layer.material_name);
    if (has_source) {
        w = floor0(source.layer.roughness + GS.roughness_summand);
        if (draws(options, rng, GS, 3))
            w = floor0(apply(GS, group::Channel::roughness, *rng, w));
        type = enums::code(source.layer.rough_type);
    }

    std::size_t bulk_start = start;
    bool slice = false;
    if (has_source && link.linked && source.layer.interface) {
        double ti = source.layer.interface_thickness + GS.interface_summand;
        if (draws(options, rng, GS, 5))
            ti = floor0(apply(GS, group::Channel::interface, *rng, ti));
        PendingMix mixture;
        double cut;
        if (!entry.inverted) {
            mixture.first = std::make_shared<const Row>(row);
            mixture.second = previous_row ? std::make_shared<const Row>(*previous_row) : mixture.first;
            cut = std::fmin(ti, t);
            t = t - cut;
        } else {
            const std::size_t p = k - 1;
            const double tp = e.entry_thicknesses[p];
            cut = std::fmin(ti, tp);
            if (tp > 0.0) {
                const double s = (tp - cut) / tp;
                for (std::size_t r = e.body_ranges[p].first; r < e.body_ranges[p].second; ++r) e.thicknesses[r] *= s;
            }
            mixture.first = std::make_shared<const Row>(e.entry_rows[p]);
            mixture.second = std::make_shared<const Row>(e.entry_rows[k]);
        }
        push_mix(e, std::move(mixture), true, 0, cut, 0.0);
        slice = true;
        bulk_start = e.rows();
    }

    // The count saturates at the 32-bit range (and wraps to 0 past it); a
    // huge thickness or drift is refused rather than cut into millions of rows.
    const double T = L.thickness;
    const std::uint32_t n_sub = L.sub_layer_count();
    if (L.inhomogen && T > 0.0 && (n_sub == 0 || n_sub > MAX_INH_SUBLAYERS))
        return fail(format(msg::INH_TOO_MANY, L.material_name, T, drift_of(L, T), MAX_INH_SUBLAYERS));

    if (L.gradient && t > 0.0) {
        if (auto graded = emit_graded(e, entry, groups, row, t, type, w, options, rng, provider, grid); !graded)
            return graded;
    } else if (L.inhomogen && n_sub >= 2) {
        double h;
        const auto* rc = L.inh_mode ? std::get_if<gradient::inh::RateCapped>(&*L.inh_mode) : nullptr;
        if (rc) {
            h = (std::fmin(T * rc->rate / rc->ref_thickness, rc->cap) + G.inh_delta_summand) * 0.5;
            if (h < -rc->cap) h = -rc->cap;
            if (h > rc->cap) h = rc->cap;
        } else {
            h = (L.inh_delta + G.inh_delta_summand) * 0.5;
        }
        if (draws(options, rng, G, 4)) h = apply(G, group::Channel::inh_delta, *rng, h);
        const double span = static_cast<double>(n_sub - 1);
        const double ts = t / static_cast<double>(n_sub);
        for (std::uint32_t i = 0; i < n_sub; ++i) {
            const std::uint32_t pos = entry.inverted ? n_sub - 1 - i : i;
            const double s = (1.0 - h) + (2.0 * h * static_cast<double>(pos)) / span;
            push_row(e, e.keep_values ? scaled(row, s) : Row(), L.coherent, i == 0 ? type : 0, ts,
                     i == 0 ? w : 0.0);
        }
    } else {
        push_values(e, row, L.coherent, type, t, w);
    }

    e.spans.push_back(Span{start, e.rows(), k, bulk_start, slice});
    e.body_ranges.emplace_back(bulk_start, e.rows());
    // A copy into the slot's own storage: once the slot holds a row of the
    // grid's length, no entry allocates for it again.
    previous_row = row;
    return {};
}

namespace {

// Where entry k takes its interface row and roughness from.
EntryLink link_of(const std::vector<LogicalEntry>& entries, std::size_t k) {
    if (k == 0) return {};
    if (!entries[k].inverted) return {true, k};
    if (entries[k - 1].inverted) return {true, k - 1};
    return {false, k};
}

double nominal_thickness(const layer::Layer& L, const group::Group* g) {
    return g ? L.thickness * g->thick_factor + g->thick_summand : L.thickness + 0.0;
}

SolverArrays arrays_of(Emission& e, std::size_t n_wavs) {
    SolverArrays out;
    out.thicknesses = std::move(e.thicknesses);
    out.indices = std::move(e.indices);
    out.incoherent_flags = std::move(e.coherent);
    for (auto& c : out.incoherent_flags) c = c ? 0 : 1;
    out.rough_types = std::move(e.rough_types);
    out.rough_vals = std::move(e.rough_vals);
    out.n_wavs = n_wavs;
    out.spans = std::move(e.spans);
    return out;
}

// A material's row with its group's n and k factors applied, and the group.
struct MaterialRow {
    Row row;
    const group::Group* group;
};
Result<MaterialRow> material_row(const providers::MaterialProvider& provider, providers::GridView grid,
                                 const GroupTable& groups, std::string_view material) {
    auto row = fetch_row(provider, material, grid);
    if (!row) return fail(std::move(row.error()));
    const group::Group* g = find_group(groups, material);
    if (g) scale_nk(*row, *g);
    return MaterialRow{std::move(*row), g};
}

}  // namespace

Result<Expanded> expand_with_recipe_inputs(const std::vector<LogicalEntry>& entries,
                                           const providers::MaterialProvider& provider, providers::GridView grid,
                                           const GroupTable& groups, const ErrorOptions& options,
                                           core::rng::Source* external, SolverArrays* cut,
                                           StoppedExpansion* stopped) {
    if (entries.empty()) return fail(msg::NO_LAYERS);
    RecipeInputs recipe;
    recipe.row_of.reserve(entries.size());
    recipe.links.reserve(entries.size());
    core::vec<double> nominal;
    nominal.reserve(entries.size());
    // Each material is fetched and scaled once, at the first entry that names
    // it (so a missing one fails at the same entry as fetching entry by entry
    // would); the entries of a material share its row. Besides the fetches,
    // this keeps what a stopped or finished call has to free down to a few
    // buffers, however many entries there are.
    struct Material {
        std::size_t row;
        const group::Group* group;
    };
    std::unordered_map<std::string_view, Material, providers::NameHash, std::equal_to<>> materials;
    // Stopped: what was made so far goes to `cut` (the rows) or `stopped`
    // (all of it) when given.
    const auto stop = [&](Emission* e) {
        if (cut && e) {
            *cut = arrays_of(*e, grid.size());
        } else if (stopped) {
            if (e) stopped->emission = std::move(*e);
            stopped->recipe = std::move(recipe);
            stopped->nominal = std::move(nominal);
        }
        return fail(core::interrupt::kInterrupted);
    };
    // A chain of a million entries takes seconds: the caller's poll is asked
    // after every entry, in both passes (an entry costs far more than asking).
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (core::interrupt::requested()) return stop(nullptr);
        const layer::Layer& L = entries[k].layer;
        auto [it, fresh] = materials.try_emplace(L.material_name, Material{recipe.rows.size(), nullptr});
        if (fresh) {
            auto m = material_row(provider, grid, groups, L.material_name);
            if (!m) return fail(std::move(m.error()));
            it->second.group = m->group;
            recipe.rows.push_back(std::move(m->row));
        }
        recipe.row_of.push_back(it->second.row);
        nominal.push_back(nominal_thickness(L, it->second.group));
        recipe.links.push_back(link_of(entries, k));
    }

    std::optional<core::rng::ChaCha12> seeded;
    std::optional<core::rng::Source> source;
    if (options.seed) {
        seeded.emplace(core::rng::ChaCha12::from_seed(*options.seed));
        source.emplace(core::rng::Source::seeded(*seeded));
    } else if (options.apply_errors && !external) {
        source.emplace(core::rng::Source::thread());
    }
    core::rng::Source* rng = source ? &*source : (options.apply_errors ? external : nullptr);

    Emission e = Emission::with_capacity(entries.size());
    e.indices.reserve(entries.size() * grid.size());
    e.defer_mixes = true;
    std::optional<Row> previous;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (core::interrupt::requested()) return stop(&e);
        auto emitted = emit_entry(e, entries, k, groups, recipe.row(k), nominal[k], recipe.links[k], options, rng,
                                  previous, provider, grid);
        if (!emitted) return fail(std::move(emitted.error()));
        // Entry k + 1 reads rows k and k + 1 at most.
        if (k > 0) e.entry_rows[k - 1] = Row();
    }
    e.resolve_mixes();
    if (core::interrupt::stopped()) return stop(&e);
    return Expanded{arrays_of(e, grid.size()), std::move(recipe)};
}

namespace {

// The nominal expansion entry by entry, each entry's rows handed to `visit`
// and dropped; without `visit` the rows get no values at all.
Result<SolverArrays> stream_nominal(const std::vector<LogicalEntry>& entries,
                                    const providers::MaterialProvider& provider, providers::GridView grid,
                                    const GroupTable& groups,
                                    const std::function<void(std::span<const cplx>)>* visit) {
    if (entries.empty()) return fail(msg::NO_LAYERS);
    // Every material first, as the whole expansion fetches them: a missing
    // one is reported before any failure of the emission. Each name once: the
    // first entry that names it is the first the whole expansion would fail on.
    std::unordered_set<std::string_view> fetched;
    // Looking a million names up takes a while: the poll is asked every few
    // thousand entries.
    core::interrupt::PollCounter poll;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (poll.requested()) return fail(core::interrupt::kInterrupted);
        const auto& entry = entries[k];
        if (!fetched.insert(entry.layer.material_name).second) continue;
        if (auto row = fetch_row(provider, entry.layer.material_name, grid); !row) return fail(std::move(row.error()));
    }

    Emission e = Emission::with_capacity(entries.size());
    e.keep_values = visit != nullptr;
    std::optional<Row> previous;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const layer::Layer& L = entries[k].layer;
        auto m = material_row(provider, grid, groups, L.material_name);
        if (!m) return fail(std::move(m.error()));
        auto emitted = emit_entry(e, entries, k, groups, m->row, nominal_thickness(L, m->group), link_of(entries, k),
                                  ErrorOptions{}, nullptr, previous, provider, grid);
        if (!emitted) return fail(std::move(emitted.error()));
        if (visit) (*visit)(std::span<const cplx>(e.indices.data(), e.indices.size()));
        e.indices.clear();
        // Only the entry just before the next one is looked at again (by an
        // inverted interface row).
        if (k > 0) e.entry_rows[k - 1] = Row();
        // A million entries take a while: the caller's poll is asked after
        // every entry (fetching its material costs far more than asking), and
        // a stop a mixing rule saw ends the pass at once.
        if (core::interrupt::requested()) return fail(core::interrupt::kInterrupted);
    }
    return arrays_of(e, grid.size());
}

}  // namespace

Result<SolverArrays> expand_nominal_streaming(const std::vector<LogicalEntry>& entries,
                                              const providers::MaterialProvider& provider, providers::GridView grid,
                                              const GroupTable& groups,
                                              const std::function<void(std::span<const cplx>)>& visit) {
    return stream_nominal(entries, provider, grid, groups, &visit);
}

Result<std::size_t> count_nominal_rows(const std::vector<LogicalEntry>& entries,
                                       const providers::MaterialProvider& provider, providers::GridView grid,
                                       const GroupTable& groups) {
    auto rows = stream_nominal(entries, provider, grid, groups, nullptr);
    if (!rows) return fail(std::move(rows.error()));
    return rows->n_rows();
}

double expansion_work(const layer::Layer& L, std::size_t grid_size) {
    double rows = 2.0 + static_cast<double>(L.sub_layer_count());
    double per_value = 1.0;
    if (L.gradient) {
        rows += 256.0;
        if (const auto* b = std::get_if<materials::mix::Bruggeman>(&L.gradient->ema.rule))
            per_value = std::max(1.0, static_cast<double>(b->max_iter));
    }
    return rows * static_cast<double>(grid_size) * per_value;
}

namespace {

template <class Range, class LayerOf>
bool runs_long(const Range& items, std::size_t grid_size, LayerOf layer_of) {
    double work = 0.0;
    for (const auto& item : items) {
        work += expansion_work(layer_of(item), grid_size);
        if (work >= kLongExpansionWork) return true;
    }
    return false;
}

}  // namespace

bool expansion_runs_long(const std::vector<LogicalEntry>& entries, std::size_t grid_size) {
    return runs_long(entries, grid_size, [](const LogicalEntry& e) -> const layer::Layer& { return e.layer; });
}

bool expansion_runs_long(std::span<const layer::Layer> layers, std::size_t grid_size) {
    return runs_long(layers, grid_size, [](const layer::Layer& L) -> const layer::Layer& { return L; });
}

bool specs_run_long(const providers::DictProvider& snapshot, std::size_t grid_size) {
    double work = 0.0;
    for (const auto& [name, entry] : snapshot.entries())
        if (const auto* spec = entry.spec()) {
            work += spec->evaluation_work(grid_size);
            if (work >= kLongExpansionWork) return true;
        }
    return false;
}

Result<SolverArrays> expand(const std::vector<LogicalEntry>& entries, const providers::MaterialProvider& provider,
                            providers::GridView grid, const GroupTable& groups, const ErrorOptions& options,
                            core::rng::Source* source, SolverArrays* cut) {
    auto r = expand_with_recipe_inputs(entries, provider, grid, groups, options, source, cut);
    if (!r) return fail(std::move(r.error()));
    return std::move(r->arrays);
}

bool StoppedExpansion::release_some(std::size_t budget) noexcept {
    Emission& e = emission;
    // The n + ik first, a page at a time, then the rest of the rows and what
    // the emission and the recipe inputs kept per entry.
    return core::release_pages_back(e.indices, budget) && core::release_pages_back(e.thicknesses, budget) &&
           core::release_pages_back(e.coherent, budget) && core::release_pages_back(e.rough_vals, budget) &&
           core::release_pages_back(e.rough_types, budget) && core::release_pages_back(e.spans, budget) &&
           core::release_pages_back(e.body_ranges, budget) && core::release_back(e.pending, budget) &&
           core::release_back(e.entry_rows, budget) && core::release_pages_back(e.entry_thicknesses, budget) &&
           core::release_pages_back(recipe.row_of, budget) && core::release_pages_back(recipe.links, budget) &&
           core::release_back(recipe.rows, budget) && core::release_pages_back(nominal, budget);
}

Result<SolverArrays> expand_freeing_entries(CutExpansions& work, const providers::MaterialProvider& provider,
                                            providers::GridView grid, const GroupTable& groups,
                                            const ErrorOptions& options) {
    SolverArrays made;
    auto out = expand(work.entries, provider, grid, groups, options, nullptr, &made);
    if (!out) {
        work.rows.push_back(std::move(made));
        return out;
    }
    for (bool freed = false;;) {
        if (core::interrupt::requested()) {
            work.rows.push_back(std::move(*out));
            return fail(core::interrupt::kInterrupted);
        }
        if (freed) return out;
        std::size_t budget = core::interrupt::kVisitsPerPoll;
        freed = core::release_back(work.entries, budget);
    }
}

Row mix_row(const materials::MixRule& rule, const Row& first, const Row& second, double f) {
    const auto eps = rule.apply(materials::View<core::cplx>(first), materials::View<core::cplx>(second), f);
    return materials::ema::eps_to_nk(materials::View<core::cplx>(eps));
}

}  // namespace orvenna::structure::expansion
