// Design requests: the reader (one pass over the text, the structure and the
// library through their own record readers) and the assembly, in which the
// first failing step ends the build with its own message.
#include "synthesis/design/design_request.hpp"

#include <set>
#include <utility>

#include "program/build.hpp"
#include "core/format.hpp"
#include "synthesis/design/messages.hpp"
#include "structure/enums.hpp"
#include "structure/validation.hpp"

namespace orvenna::synthesis::design {

namespace json = core::json;
namespace fmt = core::fmt;
using core::fail;
using core::Result;
using core::Status;
using json::TextReader;
using structure::layer::Layer;

namespace {

// A JSON object read entry by entry in document order; a repeated key is refused.
template <class F>
Status read_map(TextReader& r, F&& entry) {
    ORVENNA_JSON_TRY(r.begin_object("a map"));
    std::set<std::string, std::less<>> seen;
    for (;;) {
        // The result has two layers: the outer one carries a syntax error, the inner one is empty
        // once the object has no more keys. Both must be tested before the key is used.
        auto key = r.next_key();
        if (!key) return fail(std::move(key.error()));
        if (!*key) break;
        // The test runs before `entry`, so a repeated key never reaches the callback and can't
        // overwrite what the first one stored.
        if (!seen.insert(**key).second) return r.fail(json::msg::duplicate_field(**key));
        ORVENNA_JSON_TRY(entry(std::move(**key), r));
    }
    return r.end_object();
}

// A flag object: flag name -> any JSON value (judged when applied to a film).
Status read_flags(TextReader& r, json::Value& out) {
    out = json::Value::object();
    return read_map(r, [&](std::string key, TextReader& in) -> Status {
        auto v = in.value();
        if (!v) return fail(std::move(v.error()));
        out[key] = std::move(*v);
        return {};
    });
}

// The case numbers are positions in `FIELDS`, so reordering that array means renumbering the cases
// here. The containers are cleared before they are filled, so that entries already in `out` don't
// mix with those read.
Status read_request(TextReader& r, DesignRequest& out) {
    static constexpr json::RecordSpec spec{"struct DesignRequest", DesignRequest::FIELDS,
                                           cfg::detail::from_field(2, 7)};
    return json::read_record(r, spec, [&](std::size_t i, TextReader& in) -> Status {
        switch (i) {
            case 0: return cfg::StructureCfg::read(in, out.structure);
            case 1: out.library.clear(); return cfg::detail::read_list(in, out.library);
            case 2:
                out.contrast.clear();
                return read_map(in, [&](std::string host, TextReader& v) -> Status {
                    // The subscript creates the host's entry before the string is known to be
                    // good. A failed read can therefore leave an empty entry behind, which
                    // `deserialize` drops together with its local request.
                    return json::store(v.string(), out.contrast[std::move(host)]);
                });
            case 3: return read_flags(in, out.film_flags);
            case 4:
                out.per_film_flags.clear();
                return read_map(in, [&](std::string code, TextReader& v) -> Status {
                    return read_flags(v, out.per_film_flags[std::move(code)]);
                });
            case 5: return json::store(in.string(), out.ambient_name);
            default: return json::store(in.string(), out.substrate_name);
        }
    });
}

// The row is returned as a copy, because one library code may serve a boundary, a film and several
// seeds, and the table is still needed for the expansion.
Result<NkRow> library_nk(const NkTable& table, const std::string& code) {
    const auto it = table.find(code);
    if (it == table.end()) return fail(fmt::format(msg::REQUEST_CODE_NOT_FOUND, fmt::quoted(code)));
    return it->second;
}

// The ambient or substrate row: named by the request, its n + ik from the
// layer row's material when there is one, else the constant `fallback`.
Result<LayerSpec> boundary(const std::vector<const cfg::LayerRow*>& rows, const std::string& name,
                           const NkTable& table, core::cplx fallback, std::size_t n_wavs) {
    // Without a layer row the fallback is repeated for each wavelength, so the row has the length
    // the stack later checks. With a row, only the n + ik come from its material; the name is
    // still the request's.
    if (rows.empty()) return fixed_spec(name, NkRow(n_wavs, fallback));
    auto nk = library_nk(table, rows.front()->material_code);
    if (!nk) return fail(std::move(nk.error()));
    return fixed_spec(name, std::move(*nk));
}

// One film: the row's settings, then the request-wide flags, then the film's own.
Result<Layer> film_layer(const cfg::LayerRow& row, const DesignRequest& request) {
    // These are starting values and must be set before the row and the flag maps are applied,
    // since each later step may override them. A film that nothing overrides is thus open to both
    // optimization and needles.
    Layer layer;
    layer.material_name = row.material_code;
    layer.thickness = row.thickness_nm;
    layer.inh_delta = 0.1;
    layer.optimize = true;
    layer.needle = true;
    layer.layer_type = structure::enums::LayerType::film;
    layer.inh_mode = structure::gradient::InhMode{structure::gradient::inh::Fixed{}};
    ORVENNA_JSON_TRY(cfg::apply_row(layer, row));
    ORVENNA_JSON_TRY(cfg::apply_flag_map(layer, request.film_flags));
    // The lookup is by material code, and this map goes last so that a film's own flag wins over
    // the same flag in `film_flags`.
    if (const auto own = request.per_film_flags.find(row.material_code); own != request.per_film_flags.end())
        ORVENNA_JSON_TRY(cfg::apply_flag_map(layer, own->second));
    // The findings are taken after the flags, so they judge the layer in its final state.
    if (row.gradient) {
        // Only the blocking findings matter here; the warnings are dropped.
        const auto issues = layer.property_issues(fmt::format(msg::REQUEST_FILM_LABEL, fmt::quoted(row.material_code)));
        ORVENNA_JSON_TRY(structure::validation::ValidationIssue::gate(issues, msg::REQUEST_GATE_LABEL));
    }
    return layer;
}

}  // namespace

Result<DesignRequest> DesignRequest::deserialize(std::string_view text) {
    auto read = json::from_text<DesignRequest>(text, [](TextReader& r) -> Result<DesignRequest> {
        DesignRequest out;
        ORVENNA_JSON_TRY(read_request(r, out));
        return out;
    });
    if (!read) return fail(fmt::format(msg::REQUEST_INVALID, read.error()));
    return read;
}

Result<DesignBuild> build_design(const DesignRequest& request, std::span<const double> wavelengths) {
    const std::size_t n_wavs = wavelengths.size();

    // Every definition is evaluated, used or not; a later key replaces an earlier one.
    NkTable table;
    for (const cfg::MaterialDef& def : request.library) {
        auto spec = cfg::spec_from_def(def);
        if (!spec) return fail(std::move(spec.error()));
        auto nk = spec->evaluate(structure::specs::Grid(wavelengths.data(), n_wavs));
        if (!nk) return fail(std::move(nk.error()));
        // The code is the key when the definition has one, otherwise its name. Two definitions
        // with code "H" leave the row of the second.
        table.insert_or_assign(def.code ? *def.code : def.name, std::move(*nk));
    }

    // The pointers refer to rows inside `request`, which outlives them. Films keep their document
    // order, while an ambient or substrate row may stand anywhere in the list.
    std::vector<const cfg::LayerRow*> ambients, films, substrates;
    for (const cfg::LayerRow& row : request.structure.layers) {
        switch (row.layer_type) {
            case 0: ambients.push_back(&row); break;
            case 1: films.push_back(&row); break;
            case 2: substrates.push_back(&row); break;
            default: return fail(fmt::format(msg::REQUEST_LAYER_TYPE, row.layer_type));
        }
    }
    // Zero rows of either kind is accepted, since `boundary` then falls back to a constant index.
    if (ambients.size() > 1) return fail(msg::REQUEST_AMBIENTS);
    if (substrates.size() > 1) return fail(msg::REQUEST_SUBSTRATES);

    auto ambient = boundary(ambients, request.ambient_name, table, {1.0, 0.0}, n_wavs);
    if (!ambient) return fail(std::move(ambient.error()));
    auto substrate = boundary(substrates, request.substrate_name, table, {1.52, 0.0}, n_wavs);
    if (!substrate) return fail(std::move(substrate.error()));

    std::vector<Layer> layers;
    std::set<std::string, std::less<>> codes;
    // Material codes must be unique among films because later steps find a film by that name: its
    // own flags, the pinned backgrounds and its table entry. The films "H", "L", "H" fail at the
    // third.
    for (const cfg::LayerRow* row : films) {
        const std::string& code = row->material_code;
        if (!codes.insert(code).second) return fail(fmt::format(msg::REQUEST_DUPLICATE_FILM, fmt::quoted(code)));
        // A graded film needs a library row under its own code too. Testing here means a missing
        // code is reported before any problem with the film's flags.
        if (!table.contains(code)) return fail(fmt::format(msg::REQUEST_CODE_NOT_FOUND, fmt::quoted(code)));
        auto layer = film_layer(*row, request);
        if (!layer) return fail(std::move(layer.error()));
        layers.push_back(std::move(*layer));
    }

    // Seeds in ascending host order; hosts need not name a film.
    ContrastSeeds contrast;
    for (const auto& [host, code] : request.contrast) {
        // A contrast code missing from the library ends the build, even when its host names no
        // film.
        auto nk = library_nk(table, code);
        if (!nk) return fail(std::move(nk.error()));
        contrast.insert_or_assign(host, seed_spec(fmt::format(msg::REQUEST_SEED_NAME, host), std::move(*nk)));
    }

    GroupTable groups;
    for (const cfg::GroupRow& row : request.structure.groups) {
        auto group = cfg::build_group(row);
        if (!group) return fail(std::move(group.error()));
        // A later group row with the same name replaces the earlier one.
        groups.insert_or_assign(row.name, std::move(*group));
    }

    // `layers` feeds both the expansion and the set of pinned names, so it is passed by reference
    // and not moved. The pinned set is taken from the finished layers and so sees the flags after
    // their overrides.
    auto designed = DesignStack::from_design(std::move(*ambient), std::move(*substrate), layers, table,
                                             groups, wavelengths,
                                             pinned_backgrounds(layers));
    if (!designed) return fail(std::move(designed.error()));
    return DesignBuild{std::move(*designed), std::move(contrast)};
}

}  // namespace orvenna::synthesis::design
