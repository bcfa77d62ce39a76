/*
 * Checks, bakes, copies and serialises a layer stack whose layers find their adjustment records in
 * a group table by material name. Validation gathers issues from layers, groups and a nominal
 * expansion, and the gate turns the list into either one error or the remaining warnings. Several
 * materials may point at one record, so the code that checks, resets or copies records has to
 * allow for meeting the same one twice. The two baking steps have an order: bake_films refuses
 * groups that still scale n or k, and bake_materials is what folds those factors into tables and
 * sets them back to 1. Loops over many layers ask the interrupt poll, and a stopped call returns a
 * partial result that must be discarded.
 */
#include "structure/structure.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <span>
#include <unordered_set>

#include "core/format.hpp"
#include "core/interrupt.hpp"
#include "core/json.hpp"
#include "structure/messages.hpp"
#include "structure/providers.hpp"
#include "structure/version.hpp"

namespace orvenna::structure::structure {

using core::fail;
using core::Result;
using core::fmt::format;
using validation::blocking;
using validation::Issues;
using validation::warning;

namespace {

// The copies over every layer ask the caller's interrupt poll every so many
// layers (a million layers take a good part of a second); once it says stop
// they end early, cut short, and the caller discards what they return.
using core::interrupt::PollCounter;

// Null means the material has no group. The pointer is borrowed from the table's shared record, so
// it must not be kept beyond a change to that table entry.
const core::RefCell<group::Group>* group_of(const GroupMap& groups, std::string_view material) {
    const auto it = groups.find(material);
    return it == groups.end() ? nullptr : it->second.get();
}

// The comparison is exact, and writing it as a negated equality makes a NaN factor count as
// scaling.
bool scales_nk(const group::Group& g) { return !(g.n_factor == 1.0 && g.k_factor == 1.0); }

// What the n + ik of the nominal rows show, gathered row by row.
struct IndexFlags {
    bool non_finite = false;
    bool n_negative = false;
    bool k_negative = false;

    // Flags are only ever switched on, so the rows can arrive in slices of any size and order. A
    // NaN fails both sign tests and sets non_finite alone, while a real part of minus infinity
    // sets non_finite and n_negative.
    void scan(std::span<const core::cplx> indices) {
        for (const auto& z : indices) {
            non_finite |= !std::isfinite(z.real()) || !std::isfinite(z.imag());
            n_negative |= z.real() < 0.0;
            k_negative |= z.imag() < 0.0;
        }
    }

    // The whole expansion's values, asking the caller's poll between slices:
    // a hundred thousand rows of a few hundred wavelengths take a good part of
    // a second to look through. False once stopped.
    bool scan_answering(std::span<const core::cplx> indices) {
        return core::interrupt::in_pieces(0, indices.size(), core::interrupt::kPointsPerPoll,
                                          [&](std::size_t b, std::size_t e) { scan(indices.subspan(b, e - b)); });
    }
};

// The checks on the rows of the nominal expansion, their n + ik already
// scanned into `flags`.
void check_rows(const expansion::SolverArrays& sa, const IndexFlags& flags, const std::vector<layer::Layer>& layers,
                Issues& out) {
    // The spans index into `layers` through their logical number, so `layers` must be the same
    // list the expansion was made from.
    const std::size_t rows = sa.n_rows();
    bool non_finite = flags.non_finite;
    for (double t : sa.thicknesses) non_finite |= !std::isfinite(t);
    if (non_finite) out.push_back(blocking(msg::NOMINAL_NON_FINITE));
    if (flags.n_negative) out.push_back(blocking(msg::NOMINAL_N_NEGATIVE));
    if (flags.k_negative) out.push_back(blocking(msg::NOMINAL_K_NEGATIVE));

    // The first and last rows are exempt from the thickness test, so with fewer than three rows
    // there is nothing to test.
    if (rows >= 3) {
        // The span cursor only moves forward, which works because r ascends and the spans lie in
        // row order; the walk does not search the spans again for each row.
        std::size_t s = 0;
        for (std::size_t r = 1; r + 1 < rows; ++r) {
            // Zero and negative thicknesses both go on to the test below, and so does NaN, since
            // it is not greater than zero.
            if (sa.thicknesses[r] > 0.0) continue;
            while (s < sa.spans.size() && sa.spans[s].end <= r) ++s;
            bool excused = false;
            if (s < sa.spans.size() && sa.spans[s].start <= r) {
                const auto& span = sa.spans[s];
                // In a layer with an interface, the span's first row is the interface row and may
                // be empty. Its body rows may be empty only all together. With a span of rows 4 to
                // 6, thicknesses 0, 5, 3 pass and 2, 0, 0 pass, but 2, 5, 0 is reported because of
                // row 6.
                if (layers[span.logical].interface) {
                    bool body_gone = true;
                    for (std::size_t q = span.start + 1; q < span.end; ++q) body_gone &= sa.thicknesses[q] <= 0.0;
                    excused = r == span.start || body_gone;
                }
            }
            if (!excused) {
                // One message covers the whole stack, so the walk ends at the first row without an
                // excuse.
                out.push_back(blocking(msg::NOMINAL_ZERO_ROWS));
                break;
            }
        }
    }

    // A negative interface summand can drive an interface row below zero
    // thickness, which the solver would take as a thicker neighbour.
    for (const auto& span : sa.spans) {
        // Only the first layer found is reported, with its thickness, index and material.
        if (span.slice && sa.thicknesses[span.start] < 0.0) {
            out.push_back(blocking(format(msg::NOMINAL_NEGATIVE_INTERFACE, sa.thicknesses[span.start], span.logical,
                                          layers[span.logical].material_name)));
            break;
        }
    }
}

}  // namespace

// With `nominal` given, the expanded rows are handed back through it, but only when the expansion
// succeeds. They are handed back even if the row checks add blocking issues, so the caller has to
// look at the issues and not just at whether `nominal` is filled.
Issues Structure::validate(const providers::MaterialProvider* provider,
                          std::optional<expansion::SolverArrays>* nominal, expansion::SolverArrays* cut) const {
    Issues out;
    // An empty stack gets this single issue; groups are not looked at, so no unused-group warnings
    // join it.
    if (layers.empty()) {
        out.push_back(blocking(msg::STRUCTURE_EMPTY));
        return out;
    }
    bool missing_material = false;
    // A million layers' checks take a while: the caller's poll is asked every
    // few thousand layers, and once it says stop the issues are returned cut
    // short (the caller discards them).
    PollCounter poll;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (poll.requested()) return out;
        const auto& L = layers[i];
        auto issues = L.property_issues(format(msg::LAYER_LABEL, i, L.material_name));
        out.insert(out.end(), std::make_move_iterator(issues.begin()), std::make_move_iterator(issues.end()));
        // Without a provider the material names go untested, and the expansion further down is
        // skipped as well.
        if (provider && !provider->contains(L.material_name)) {
            out.push_back(blocking(format(msg::MATERIAL_NOT_FOUND, i, L.material_name)));
            missing_material = true;
        }
    }
    // Records are told apart by address, so one shared by several materials is validated once, at
    // the first layer that uses it.
    std::unordered_set<const core::RefCell<group::Group>*> seen;
    for (const auto& L : layers) {
        const auto* g = group_of(groups, L.material_name);
        if (!g || !seen.insert(g).second) continue;
        auto issues = g->read()->validate();
        out.insert(out.end(), std::make_move_iterator(issues.begin()), std::make_move_iterator(issues.end()));
    }
    // The views point into the layers' own names, which stay unchanged for the rest of this const
    // method.
    std::unordered_set<std::string_view> used;
    for (const auto& L : layers) used.insert(L.material_name);
    for (const auto& [name, g] : groups)
        if (!used.contains(name)) out.push_back(warning(format(msg::GROUP_UNUSED, name)));

    // The nominal expansion needs every material on a grid.
    if (!provider || missing_material) return out;
    const auto grid = provider->grid();
    if (!grid) return out;
    // A caller that keeps the rows gets the whole expansion; otherwise the
    // rows are checked as they are made and dropped, so a structure too
    // large to hold expanded still validates.
    IndexFlags flags;
    core::Result<expansion::SolverArrays> expanded;
    if (nominal) {
        expanded = expansion::expand(entries(), *provider, *grid, snapshot_groups(), expansion::ErrorOptions{},
                                     nullptr, cut);
        // The expansion is complete here but the scan was stopped. The rows must be moved to `cut`
        // before the failure is assigned, because that assignment replaces them.
        if (expanded && !flags.scan_answering(expanded->indices)) {
            if (cut) *cut = std::move(*expanded);
            expanded = core::fail(core::interrupt::kInterrupted);
        }
    } else {
        expanded = expansion::expand_nominal_streaming(entries(), *provider, *grid, snapshot_groups(),
                                                       [&](std::span<const core::cplx> rows) { flags.scan(rows); });
    }
    // A failed or interrupted expansion becomes a blocking issue, and the flags gathered so far
    // are dropped, since they may cover only part of the rows.
    if (!expanded) {
        out.push_back(blocking(format(msg::NOMINAL_FAILED, expanded.error())));
        return out;
    }
    check_rows(*expanded, flags, layers, out);
    if (nominal) *nominal = std::move(*expanded);
    return out;
}

// Blocking messages are joined by line breaks into one error, and the warnings are then dropped.
// Without a blocking issue the call succeeds and returns the warning texts in order, possibly
// none.
Result<std::vector<std::string>> gate_issues(const Issues& issues, std::string_view label) {
    std::string blocked;
    std::vector<std::string> warnings;
    // Kept apart from `blocked` so that a blocking issue with an empty message still fails the
    // gate.
    bool any_blocking = false;
    for (const auto& issue : issues) {
        if (!issue.blocking()) {
            warnings.push_back(issue.message);
            continue;
        }
        blocked += any_blocking ? "\n" : "";
        blocked += issue.message;
        any_blocking = true;
    }
    if (any_blocking) return fail(format(msg::STRUCTURE_INVALID, label, blocked));
    return warnings;
}

Result<std::vector<std::string>> Structure::gate(const Issues& issues) { return gate_issues(issues, LABEL); }

// Returns the number of layers that had a group, not the number of groups. The layers take over
// the film adjustments and the groups become neutral in them, so a second call does not apply them
// again.
Result<std::size_t> Structure::bake_films() {
    if (layers.empty() || groups.empty()) return std::size_t{0};
    // This pass runs before anything is changed, so a refusal leaves layers and groups as they
    // were.
    for (const auto& L : layers)
        if (const auto* cell = group_of(groups, L.material_name)) {
            const auto g = cell->read();
            if (scales_nk(*g)) return fail(format(msg::BAKE_FILMS_NK, g->group_name, g->n_factor, g->k_factor));
        }
    std::size_t count = 0;
    std::set<std::string> baked;
    for (auto& L : layers) {
        const auto* cell = group_of(groups, L.material_name);
        if (!cell) continue;
        const auto g = cell->read();
        // The factor applies before the summand, and the result is held at zero: 10 with factor
        // 0.5 and summand -8 gives -3, stored as 0. Roughness is held at zero too, while inh_delta
        // and interface_thickness may go negative.
        L.thickness = std::fmax(L.thickness * g->thick_factor + g->thick_summand, 0.0);
        L.inh_delta = L.inh_delta + g->inh_delta_summand;
        L.roughness = std::fmax(L.roughness + g->roughness_summand, 0.0);
        L.interface_thickness = L.interface_thickness + g->interface_summand;
        baked.insert(L.material_name);
        ++count;
    }
    // Reset once per material, after every layer has taken the values: a
    // record shared by several materials must not be reset half-way.
    for (const auto& name : baked) {
        // The lookup cannot miss, because `baked` holds only names that were found in `groups`. A
        // shared record is reset once per name, which does no harm as the values are constants.
        auto g = groups.find(name)->second->write();
        g->thick_factor = 1.0;
        g->thick_summand = 0.0;
        g->inh_delta_summand = 0.0;
        g->roughness_summand = 0.0;
        g->interface_summand = 0.0;
    }
    return count;
}

// Appends "_table", or counts up when the name already ends in "table" with optional digits: "Ag"
// gives "Ag_table", then "Ag_table2", then "Ag_table3". The word matches in any case but is
// written back in lower case, and digits after anything else stay part of the name, so "Ag2" gives
// "Ag2_table".
std::string next_table_name(std::string_view s) {
    std::size_t digits = 0;
    while (digits < s.size() && s[s.size() - 1 - digits] >= '0' && s[s.size() - 1 - digits] <= '9') ++digits;
    const std::string_view p = s.substr(0, s.size() - digits);
    const std::string_view d = s.substr(s.size() - digits);
    // Reads five characters without checking, so the caller tests the length first. Only ASCII
    // capitals are folded, which keeps the result independent of the locale.
    auto is_table = [](std::string_view tail) {
        static constexpr std::string_view word = "table";
        for (std::size_t i = 0; i < word.size(); ++i) {
            char c = tail[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[i]) return false;
        }
        return true;
    };
    if (p.size() >= 5 && is_table(p.substr(p.size() - 5))) {
        // A bare "table" counts as the first one, so its successor is 2.
        std::uint64_t next = 2;
        if (!d.empty()) {
            std::uint64_t v = 0;
            bool fits = true;
            for (char c : d) {
                const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
                // Tests before multiplying whether v * 10 + digit still fits in 64 bits, since
                // unsigned overflow would wrap without notice.
                if (v > (UINT64_MAX - digit) / 10) {
                    fits = false;
                    break;
                }
                v = v * 10 + digit;
            }
            // A number too large to hold, or the largest one, whose successor would wrap to 0,
            // starts again at 2. Leading zeros are lost: "table007" gives "table8".
            next = fits && v != UINT64_MAX ? v + 1 : 2;
        }
        return std::string(p.substr(0, p.size() - 5)) + "table" + std::to_string(next);
    }
    return std::string(s) + "_table";
}

// Works in two phases. First a scaled table is built for each layer material whose group changes n
// or k, then groups and layers are switched to the new names. The returned map leads from old to
// new names and leaves out materials that needed no table.
Result<std::map<std::string, std::string>> Structure::bake_materials(providers::GridView grid,
                                                                     const providers::DictProvider& source,
                                                                     providers::DictProvider& target) {
    std::set<std::string> names;
    for (const auto& L : layers) names.insert(L.material_name);
    std::map<std::string, std::string> renamed;
    // No record is reset in this loop. If two materials share a record with n_factor 1.1, a reset
    // after the first would leave the second's table unscaled. It also means a failed lookup
    // returns with layers and groups untouched.
    for (const auto& name : names) {
        const auto* cell = group_of(groups, name);
        if (!cell) continue;
        // A copy, so no read access to the record is held while the source computes the indices.
        const group::Group g = *cell->read();
        if (!scales_nk(g)) continue;
        auto nk = source.nk(name, grid);
        if (!nk) return fail(std::move(nk.error()));
        // The loop below indexes both by grid position, so the lengths must agree.
        if (nk->size() != grid.size()) return fail(format(msg::BAKE_LENGTH, name, nk->size(), grid.size()));
        core::json::Value wl = core::json::Value::array(), re = core::json::Value::array(),
                          im = core::json::Value::array();
        for (std::size_t j = 0; j < grid.size(); ++j) {
            wl.push_back(grid[j]);
            re.push_back((*nk)[j].real() * g.n_factor);
            im.push_back((*nk)[j].imag() * g.k_factor);
        }
        // The new name will serve as a key in both `target` and `groups`, so it must be free in
        // both. Tables inserted earlier in this loop are already seen through `target`.
        auto in_use = [&](const std::string& candidate) {
            return target.contains(candidate) || groups.contains(candidate) || source.contains(candidate);
        };
        std::string fresh = next_table_name(name);
        while (in_use(fresh)) fresh = next_table_name(fresh);
        specs::MaterialSpec spec;
        spec.model = "Table";
        // Each table is a pair of parallel arrays, wavelengths first and values second, so n and k
        // both carry the wavelength list.
        spec.params["n_data"] = core::json::Value::array({wl, re});
        spec.params["k_data"] = core::json::Value::array({wl, im});
        target.insert(fresh, providers::Entry{std::move(spec)});
        renamed.emplace(name, std::move(fresh));
    }
    // A grid already set on the target is kept. Otherwise it receives its own copy of the points
    // behind the view, even when no table was made.
    if (!target.grid()) target.set_grid(providers::Grid(grid.ptr, grid.ptr + grid.size()));
    for (const auto& [old_name, new_name] : renamed) {
        // The old key is present: each renamed material had a group, and the fresh names never
        // match an existing group key.
        auto node = groups.extract(old_name);
        SharedGroup record = std::move(node.mapped());
        {
            // The inner scope ends the write access before the record goes back into the table.
            // The factors return to 1 because the table values already contain them; keeping them
            // would scale twice.
            auto g = record->write();
            g->n_factor = 1.0;
            g->k_factor = 1.0;
            g->group_name = new_name;
        }
        groups.insert_or_assign(new_name, std::move(record));
        replace_material(old_name, new_name);
    }
    return renamed;
}

// Copies the records by value, so an expansion works on fixed numbers and holds no access to the
// shared ones. A shared record is copied once under each of its names.
expansion::GroupTable Structure::snapshot_groups() const {
    expansion::GroupTable out;
    out.reserve(groups.size());
    for (const auto& [name, g] : groups) out.emplace(name, *g->read());
    return out;
}

// Compares and changes only a layer's own material name; the two materials named by a gradient are
// left alone. Returns how many layers changed.
std::size_t Structure::replace_material(std::string_view old_name, std::string_view new_name) {
    std::size_t count = 0;
    for (auto& L : layers)
        if (L.material_name == old_name) {
            L.material_name = std::string(new_name);
            ++count;
        }
    return count;
}

// Gives layer indices in stack order. A layer needs its own optimize flag, and if its material has
// a group, the first element of that group's mask must be nonzero too; a layer without a group
// goes by its flag alone.
std::vector<std::size_t> Structure::optimization_entries() const {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (!layers[i].optimize) continue;
        const auto* g = group_of(groups, layers[i].material_name);
        if (!g || g->read()->optimization_mask[0] != 0) out.push_back(i);
    }
    return out;
}

// Entry i belongs to layer i. After a stop the list is shorter than `layers`, so its length cannot
// be relied on then.
std::vector<expansion::LogicalEntry> Structure::entries() const {
    std::vector<expansion::LogicalEntry> out;
    out.reserve(layers.size());
    PollCounter poll;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (poll.requested()) break;
        out.push_back({layers[i], false});
    }
    return out;
}

// Can be const because the write goes to the record behind the pointer, not to the table. Other
// materials or structures holding the same record see the new mask as well.
bool Structure::set_optimization_mask(std::string_view group, const std::array<std::int32_t, 7>& mask) const {
    const auto it = groups.find(group);
    if (it == groups.end()) return false;
    it->second->write()->optimization_mask = mask;
    return true;
}

// The first part has one name per layer, repeats included, so position i is layer i's material.
// Gradient materials follow, each once: layers A, B, A with a gradient from B to C give A, B, A,
// C.
std::vector<std::string> Structure::material_names() const {
    std::vector<std::string> names;
    names.reserve(layers.size());
    PollCounter poll;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (poll.requested()) return names;
        names.push_back(layers[i].material_name);
    }
    // Only gradient materials are added, and only when no layer names them.
    if (std::none_of(layers.begin(), layers.end(), [](const layer::Layer& L) { return static_cast<bool>(L.gradient); }))
        return names;
    std::set<std::string, std::less<>> seen;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (poll.requested()) return names;
        // The end position is only a hint, which makes insertion cheap for names in ascending
        // order; other orders and repeats are still handled correctly.
        seen.insert(seen.end(), names[i]);
    }
    for (const auto& L : layers)
        if (L.gradient)
            for (const std::string* m : {&L.gradient->material_a, &L.gradient->material_b})
                if (seen.insert(*m).second) names.push_back(*m);
    return names;
}

// Prefers the row count from the expansion code. Without a provider, or when that count fails, it
// falls back to adding up what the layers declare.
std::size_t Structure::total_sub_layers(const providers::MaterialProvider* provider, providers::GridView grid) const {
    if (provider)
        if (auto rows = expansion::count_nominal_rows(entries(), *provider, grid, snapshot_groups())) return *rows;
    // Stopped by the caller's poll: the caller discards the count.
    if (core::interrupt::stopped()) return 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const std::uint32_t n = layers[i].sub_layer_count();
        // A count of 0 or 1 still means one row. An interface adds a row except on the first
        // layer, so counts 1, 5, 0 with interfaces on the first two layers give 1 + 6 + 1 = 8.
        count += n >= 2 ? n : 1;
        if (i > 0 && layers[i].interface) ++count;
    }
    return count;
}

// `copies` maps each original record to its duplicate. Passing the same map for several structures
// keeps records shared among them shared among their copies. The keys are plain addresses, so the
// originals must outlive the use of the map.
Structure Structure::detached(RecordCopies& copies) const {
    // The table is copied whole and its records replaced in place: a copied
    // hash table iterates in the original's order, so issues and merge
    // conflicts come out in the same order.
    Structure out{{}, groups};
    out.layers.reserve(layers.size());
    PollCounter poll;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (poll.requested()) break;
        out.layers.push_back(layers[i]);
    }
    for (auto& [name, record] : out.groups) {
        // Only the first meeting with a record makes a duplicate; later names that point to it
        // receive the same one.
        auto [it, fresh] = copies.try_emplace(record.get());
        if (fresh) it->second = std::make_shared<core::RefCell<group::Group>>(*record->read());
        record = it->second;
    }
    return out;
}

// A map of its own keeps sharing inside this structure but ties the result to no other copy.
Structure Structure::detached() const {
    RecordCopies copies;
    return detached(copies);
}

// A shared record is written out under each of its names, and from_state builds a separate record
// per name, so sharing does not survive the round trip.
core::json::Value Structure::to_state() const {
    core::json::Value out = core::json::Value::object();
    out["schema_version"] = static_cast<std::uint64_t>(version::SCHEMA_VERSION);
    core::json::Value states = core::json::Value::array();
    for (const auto& L : layers) states.push_back(layer::to_state(L));
    out["layers"] = std::move(states);
    core::json::Value group_states = core::json::Value::object();
    for (const auto& [name, g] : groups) group_states[name] = g->read()->to_state();
    out["groups"] = std::move(group_states);
    return out;
}

// The schema version is checked before anything else is read. A missing "layers" or "groups" key
// leaves that part empty, and the first malformed element ends the reading with its error, so no
// partly read structure is returned.
Result<Structure> Structure::from_state(const core::json::Value& state) {
    if (auto gate = version::check_schema_version(state, LABEL); !gate) return fail(std::move(gate.error()));
    Structure out;
    if (const auto it = state.find("layers"); it != state.end()) {
        if (!it->is_array()) return fail(format(msg::STRUCTURE_MALFORMED_LAYERS,
                                   core::json::msg::invalid_type(core::json::describe(*it), "a sequence")));
        for (const auto& element : *it) {
            auto L = layer::from_state(element);
            if (!L) return fail(format(msg::STRUCTURE_MALFORMED_LAYERS, L.error()));
            out.layers.push_back(std::move(*L));
        }
    }
    if (const auto it = state.find("groups"); it != state.end()) {
        // null and an empty list hold no group; any other form would be lost silently.
        const bool holds_none = it->is_null() || (it->is_array() && it->empty());
        if (!it->is_object() && !holds_none)
            return fail(format(msg::STRUCTURE_MALFORMED_GROUPS,
                               core::json::msg::invalid_type(core::json::describe(*it), "a map")));
        if (it->is_object())
            for (const auto& [name, value] : it->items()) {
                auto g = group::Group::from_state(value);
                if (!g) return fail(std::move(g.error()));
                out.groups.emplace(name, std::make_shared<core::RefCell<group::Group>>(std::move(*g)));
            }
    }
    return out;
}

}  // namespace orvenna::structure::structure
