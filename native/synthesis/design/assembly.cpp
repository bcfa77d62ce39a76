// Stack assembly: films checked in order (names and lengths first, then each
// film's layer), graded partners resolved through the film table, then one
// expansion through DesignStack::from_design.
#include "synthesis/design/assembly.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/format.hpp"
#include "core/math.hpp"
#include "synthesis/design/messages.hpp"
#include "structure/enums.hpp"
#include "structure/validation.hpp"

namespace orvenna::synthesis::design {

namespace fmt = core::fmt;
using core::fail;
using core::Result;

namespace {

// n + ik is stored as two doubles, n first.
std::span<const double> parts_of(std::span<const cplx> nk) {
    // A row of 3 points becomes 6 doubles, n0, k0, n1, k1, n2, k2, so a single scan covers both
    // parts.
    return {reinterpret_cast<const double*>(nk.data()), 2 * nk.size()};
}

}  // namespace

bool nk_finite(std::span<const cplx> nk) { return core::all_finite(parts_of(nk)); }

CopiedNk copy_nk(std::span<const cplx> nk) {
    CopiedNk out{core::uninit_vec<cplx>(nk.size())};  // every value written
    out.finite = core::copy_all_finite(parts_of(nk), reinterpret_cast<double*>(out.row.data()));
    return out;
}

// The slow second look, which check_nk_finite takes only after the quick scan has failed: it goes
// point by point to find the index and values to report.
core::Status nk_not_finite(std::span<const cplx> nk, const std::string& label, const char* field) {
    for (std::size_t i = 0; i < nk.size(); ++i)
        if (!std::isfinite(nk[i].real()) || !std::isfinite(nk[i].imag()))
            return fail(fmt::format(msg::NK_NOT_FINITE, label, field, nk[i].real(), nk[i].imag(), i));
    return {};
}

// Each seed is checked in turn, even one that a later seed of the same host would replace. The
// first bad seed ends the call and no map is returned.
Result<ContrastSeeds> contrast_map(std::span<const ArraySeed> seeds, std::size_t n_wavs) {
    ContrastSeeds out;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const ArraySeed& s = seeds[i];
        if (s.nk.size() != n_wavs) return fail(fmt::format(msg::CONTRAST_LENGTH, s.host, s.nk.size(), n_wavs));
        if (auto ok = check_nk_finite(
                s.nk,
                [&] { return fmt::format(msg::NK_SEED_LABEL, i, fmt::quoted(s.host), fmt::quoted(s.material)); },
                "nk");
            !ok)
            return fail(std::move(ok.error()));
        out.insert_or_assign(s.host, seed_spec(s.material, s.nk));
    }
    return out;
}

namespace {

std::string quoted_list(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + fmt::quoted(n);
    // An empty list reads "none", so the message does not show a blank.
    return out.empty() ? "none" : out;
}

}  // namespace

Result<std::vector<std::string>> check_seed_hosts(std::span<const ArraySeed> seeds,
                                                  std::span<const ArrayFilm> films) {
    // An empty seed list is valid and must leave here: none_of is true for an empty range, so the
    // test below would refuse it.
    if (seeds.empty()) return std::vector<std::string>{};
    std::vector<std::string> film_names;
    std::set<std::string, std::less<>> carried;
    for (const ArrayFilm& f : films) {
        film_names.push_back(f.name);
        carried.insert(f.name);
    }
    const auto on_a_film = [&](const ArraySeed& s) { return carried.contains(s.host); };
    // Only film names count at this point, as the materials of seeds have not been added yet. At
    // least one seed must be able to start on an existing film.
    if (std::none_of(seeds.begin(), seeds.end(), on_a_film)) {
        std::vector<std::string> hosts;
        for (const ArraySeed& s : seeds) hosts.push_back(s.host);
        return fail(fmt::format(msg::SEEDS_NO_HOST, quoted_list(hosts), quoted_list(film_names)));
    }
    // Needles add films of the seed materials: whatever a carried host
    // receives may itself host the next needles.
    for (bool grew = true; grew;) {
        grew = false;
        // Repeats until a pass adds nothing, because seeds may be listed in any order. With film A
        // and the seeds B to C, then A to B, the first pass adds only B, the second adds C and the
        // third ends the loop. It must end, since each seed can add at most one name.
        for (const ArraySeed& s : seeds)
            if (carried.contains(s.host) && carried.insert(s.material).second) grew = true;
    }
    std::vector<std::string> warnings;
    // Goes by index because the warning names the seed by its position in the list.
    for (std::size_t i = 0; i < seeds.size(); ++i)
        if (!carried.contains(seeds[i].host))
            warnings.push_back(fmt::format(msg::SEED_HOST_UNUSED, i, fmt::quoted(seeds[i].host),
                                           fmt::quoted(seeds[i].material), quoted_list(film_names)));
    return warnings;
}

std::vector<std::string> ceiling_warnings(const DesignStack& stack, double clamp_max_nm) {
    std::vector<std::string> warnings;
    for (const auto& span : stack.spans) {
        // The ceiling is held against the thickness of the whole span, and the span is named after
        // its first film. A total equal to the ceiling gives no warning: with 500 nm, 500 passes
        // and 500.1 is reported.
        const double total = stack.span_thickness(span);
        if (total > clamp_max_nm)
            warnings.push_back(fmt::format(msg::START_ABOVE_CEILING, fmt::quoted(stack.films[span.start].name()),
                                           total, clamp_max_nm, clamp_max_nm));
    }
    return warnings;
}

// Any refusal ends the call without a stack, while findings that do not block are collected and
// travel with the result. The two outer rows are taken by value so that they can be moved into
// their specs at the end.
Result<Designed> assemble_stack(const std::string& ambient_name, NkRow ambient_nk,
                                const std::string& substrate_name, NkRow substrate_nk,
                                std::span<const ArrayFilm> films, const GroupTable& groups,
                                std::span<const double> wavelengths) {
    const std::size_t n_wavs = wavelengths.size();
    std::set<std::string, std::less<>> seen;
    for (const ArrayFilm& f : films) {
        // The name is the key of the n + ik table, so a second film of the same name would
        // overwrite the first one's row.
        if (!seen.insert(f.name).second) return fail(fmt::format(msg::ASSEMBLE_DUPLICATE, fmt::quoted(f.name)));
        if (f.nk.size() != n_wavs)
            return fail(fmt::format(msg::ASSEMBLE_NK_LENGTH, fmt::quoted(f.name), f.nk.size(), n_wavs));
        if (auto ok = check_nk_finite(
                f.nk, [&] { return fmt::format(msg::NK_FILM_LABEL, fmt::quoted(f.name)); }, "nk");
            !ok)
            return fail(std::move(ok.error()));
    }
    std::vector<std::string> warnings;
    std::vector<structure::layer::Layer> layers;
    NkTable table;
    for (const ArrayFilm& f : films) {
        const std::string label = fmt::quoted(f.name);
        structure::layer::Layer L;
        L.material_name = f.name;
        L.thickness = f.d_nm;
        L.roughness = f.roughness;
        L.inh_delta = f.inh_delta;
        L.interface_thickness = f.interface_thickness;
        L.coherent = f.coherent;
        L.inhomogen = f.inhomogen;
        L.interface = f.interface;
        L.optimize = f.optimize;
        L.needle = f.needle;
        L.layer_type = structure::enums::LayerType::film;
        L.inh_mode = structure::gradient::InhMode{structure::gradient::inh::Fixed{}};
        // The roughness type arrives as a plain integer, so a number without a matching enumerator
        // is refused here.
        auto rough = structure::enums::try_from_i32<structure::enums::RoughnessType>(f.rough_type);
        if (!rough) return fail(fmt::format(msg::ASSEMBLE_FILM, label, rough.error()));
        L.rough_type = *rough;
        if (f.gradient) {
            const ArrayFilm::Gradient& g = *f.gradient;
            if (g.nk_b.size() != n_wavs)
                return fail(fmt::format(msg::ASSEMBLE_NK_B_LENGTH, label, g.nk_b.size(), n_wavs));
            // The film's own row is stored under its name, so the gradient's first material has to
            // carry that name to be found in the table.
            if (g.material_a != f.name) return fail(fmt::format(msg::ASSEMBLE_GRADIENT_HOST, label, g.material_a));
            if (auto ok = check_nk_finite(
                    g.nk_b, [&] { return fmt::format(msg::NK_FILM_LABEL, label); }, "gradient nk_b");
                !ok)
                return fail(std::move(ok.error()));
            L.gradient = structure::gradient::GradientSpec{g.material_a, g.material_b, g.ema, g.mode, {}, g.sublayers};
        }
        const auto issues = L.property_issues(fmt::format("film {}", label));
        if (auto st = structure::validation::ValidationIssue::gate(issues, "assemble_stack"); !st)
            return fail(std::move(st.error()));
        // The gate has already returned on anything blocking, so only warnings are left to copy.
        for (const auto& issue : issues) warnings.push_back(issue.message);
        table.insert_or_assign(f.name, f.nk);
        if (f.gradient) table.insert_or_assign(f.gradient->material_b, f.gradient->nk_b);
        layers.push_back(std::move(L));
    }
    // A gradient's second material may share its name with another film only
    // when both carry the very same n + ik.
    for (const ArrayFilm& f : films) {
        if (!f.gradient) continue;
        // The lookup cannot miss, because the loop above stored a row for the second material of
        // every gradient. This is a separate pass since a later film may still replace an entry
        // while the table is being filled.
        const NkRow& held = table.find(f.gradient->material_b)->second;
        if (held != f.gradient->nk_b)
            return fail(fmt::format(msg::ASSEMBLE_SHADOWED, fmt::quoted(f.name), fmt::quoted(f.gradient->material_b)));
    }
    if (auto ok = check_nk_finite(
            ambient_nk, [&] { return fmt::format(msg::NK_AMBIENT_LABEL, fmt::quoted(ambient_name)); }, "nk");
        !ok)
        return fail(std::move(ok.error()));
    if (auto ok = check_nk_finite(
            substrate_nk, [&] { return fmt::format(msg::NK_SUBSTRATE_LABEL, fmt::quoted(substrate_name)); }, "nk");
        !ok)
        return fail(std::move(ok.error()));
    // The moves come after the checks, which still read the names and rows.
    auto ambient = fixed_spec(ambient_name, std::move(ambient_nk));
    auto substrate = fixed_spec(substrate_name, std::move(substrate_nk));
    // The layers are passed without a move, because pinned_backgrounds reads them in the same call
    // and the order in which arguments are evaluated is not fixed.
    auto designed = DesignStack::from_design(std::move(ambient), std::move(substrate), layers, table,
                                             groups, wavelengths,
                                             pinned_backgrounds(layers));
    if (!designed) return fail(std::move(designed.error()));
    // Film warnings come first and those of the expansion follow; the joined list then replaces
    // the one the expansion returned.
    for (auto& w : designed->warnings) warnings.push_back(std::move(w));
    designed->warnings = std::move(warnings);
    return designed;
}

}  // namespace orvenna::synthesis::design
