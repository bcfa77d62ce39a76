// Design runs from evaluated arrays: `assemble_design` builds the design
// stack and its contrast map from film dictionaries, groups and needle seeds;
// `run_design` does the same and runs the whole needle synthesis on it without
// the interpreter lock, calling back into Python once per macro-cycle.
//
// Every argument is read and copied with the lock held, so the Python objects
// may change once the call has read them (the merit definition (`MeritSpec`)
// stays held for reading until the call returns).
#include <nanobind/stl/string.h>

#include <string>
#include <vector>

#include "bindings/common/common.hpp"
#include "bindings/common/masked.hpp"
#include "bindings/common/pyjson.hpp"
#include "bindings/registry.hpp"
#include "bindings/structure/structure.hpp"
#include "bindings/synthesis/docs.hpp"
#include "bindings/synthesis/messages.hpp"
#include "bindings/synthesis/synthesis.hpp"
#include "bindings/synthesis/report.hpp"
#include "bindings/common/warnings.hpp"
#include "core/format.hpp"
#include "synthesis/pipeline/driver.hpp"
#include "bindings/common/annotations.hpp"

namespace orvenna::bindings::synthesis {

using namespace nb::literals;
namespace design = orvenna::synthesis::design;
namespace pipeline = orvenna::synthesis::pipeline;
namespace fmt = core::fmt;

namespace {

// ---- films, groups and seeds ----

// A film's "nk" array, copied whatever its memory layout: a strided view
// (every second element of a larger array) is as good an input as any.
design::NkRow nk_row(nb::handle h, ArgContext ctx) {
    const auto a = arg_array<cplx>(h, ctx, 1, Contiguity::any);
    const Owned<cplx> copy = owned_copy(a);
    return design::NkRow(copy.span().begin(), copy.span().end());
}

// The (n, k) tuples of a gradient's "nk_b".
design::NkRow nk_pairs(nb::handle h, ArgContext ctx) {
    if (PyUnicode_Check(h.ptr()) || !PySequence_Check(h.ptr())) raise_type(ctx, msg::EXPECT_NK_PAIRS);
    return read_unless_endless_matrix(h, ctx, [&] {
        design::NkRow out;
        for (nb::handle item : h) {
            try {
                const auto [n, k] = arg_float_pair(item, ctx);
                out.emplace_back(n, k);
            } catch (const MaskedValue& e) {
                throw e.inside_index(out.size());
            }
        }
        return out;
    });
}

design::ArrayFilm::Gradient read_film_gradient(nb::handle g, const std::string& label, const char* fn) {
    const std::string where = fmt::format(msg::FILM_GRADIENT, label);
    try {
        const ArgContext ctx{fn, where.c_str()};
        design::ArrayFilm::Gradient out;
        out.material_a = arg_str(g["material_a"], ctx);
        out.material_b = arg_str(g["material_b"], ctx);
        try {
            out.nk_b = nk_pairs(g["nk_b"], ctx);
        } catch (const MaskedValue& e) {
            throw e.inside_key("nk_b");
        }
        out.mode = structure::read_grad_mode(g["mode"]);
        // A missing "sublayers" (or one the gradient cannot be indexed by) and
        // None leave the count to the expansion.
        nb::object sub = nb::steal(PyObject_GetItem(g.ptr(), nb::str("sublayers").ptr()));
        if (!sub.is_valid()) clear_missing_item();
        else if (!sub.is_none()) {
            const std::uint64_t n = arg_u64(sub, ctx);
            if (n > 0xFFFFFFFFu) raise_type(ctx, msg::EXPECT_SUBLAYERS);
            out.sublayers = static_cast<std::uint32_t>(n);
        }
        out.ema = structure::read_ema(g["ema"]);
        return out;
    } catch (const nb::python_error& e) {
        // Ctrl-C (KeyboardInterrupt) and the like stop the reading as they came.
        if (!e.matches(PyExc_Exception)) throw;
        raise_type_from_current(fmt::format(msg::GRADIENT_RECORD, fn, where));
    } catch (const MaskedValue&) {
        throw;  // placed where it was met, a ValueError of its own
    } catch (...) {
        raise_type_from_current(fmt::format(msg::GRADIENT_RECORD, fn, where));
    }
}

// The film keys in reading order.
design::ArrayFilm read_film(nb::handle item, std::size_t index, const char* fn) {
    const std::string label = fmt::format(msg::FILM_LABEL, index);
    // A missing key raises the mapping's own lookup error; a value of the
    // wrong type or out of range (an int beyond 32 bits) raises TypeError.
    auto read = [&](const char* key, auto convert) {
        const std::string where = fmt::format(msg::FILM_FIELD, label, key);
        nb::object value = item[key];
        try {
            return convert(value, ArgContext{fn, where.c_str()});
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_OverflowError)) throw;
            raise_type_from_current(fmt::format(msg::FIELD_OUT_OF_RANGE, fn, where));
        }
    };
    design::ArrayFilm f;
    f.name = read("name", arg_str);
    f.nk = read("nk", nk_row);
    f.d_nm = read("d_nm", arg_f64);
    f.coherent = read("coherent", arg_bool);
    f.roughness = read("roughness", arg_f64);
    f.rough_type = read("rough_type", arg_i32);
    f.inhomogen = read("inhomogen", arg_bool);
    f.inh_delta = read("inh_delta", arg_f64);
    f.interface = read("interface", arg_bool);
    f.interface_thickness = read("interface_thickness", arg_f64);
    f.optimize = read("optimize", arg_bool);
    f.needle = read("needle", arg_bool);
    // A missing "gradient" and None both mean a film that is not graded; any
    // other error of the lookup is raised on.
    nb::object g = nb::steal(PyObject_GetItem(item.ptr(), nb::str("gradient").ptr()));
    if (!g.is_valid()) clear_missing_item();
    else if (!g.is_none()) f.gradient = read_film_gradient(g, label, fn);
    return f;
}

std::vector<design::ArrayFilm> read_films(nb::handle films, const char* fn) {
    if (PyUnicode_Check(films.ptr()) || !PySequence_Check(films.ptr()))
        raise_type({fn, "films"}, msg::EXPECT_FILMS);
    std::vector<design::ArrayFilm> out;
    std::size_t i = 0;
    for (nb::handle item : films) out.push_back(read_film(item, i++, fn));
    return out;
}

std::vector<design::ArraySeed> read_seeds(nb::handle seeds, const char* fn) {
    const ArgContext ctx{fn, "seeds"};
    if (PyUnicode_Check(seeds.ptr()) || !PySequence_Check(seeds.ptr()))
        raise_type(ctx, msg::EXPECT_SEEDS);
    std::vector<design::ArraySeed> out;
    for (nb::handle item : seeds) {
        if (!PyTuple_Check(item.ptr())) raise_type(ctx, msg::EXPECT_SEEDS);
        const auto n = PyTuple_Size(item.ptr());
        if (n != 3)
            raise_value(fmt::format(msg::SEED_LENGTH, fn, n));
        std::string host = arg_str(item[0], ctx), material = arg_str(item[1], ctx);
        try {
            out.push_back({std::move(host), std::move(material), arg_complex_sequence(item[2], ctx)});
        } catch (const MaskedValue& e) {
            throw e.inside_index(2).inside_index(out.size());
        }
    }
    return out;
}

// ---- the common head of both functions ----

struct DesignArgs {
    pipeline::Boundary ambient, substrate;
    std::vector<design::ArrayFilm> films;
    design::GroupTable groups;
    std::vector<design::ArraySeed> seeds;
};

DesignArgs read_design(const char* fn, nb::handle ambient_nk, nb::handle ambient_name, nb::handle substrate_nk,
                       nb::handle substrate_name, nb::handle films, nb::handle groups, nb::handle seeds) {
    DesignArgs a;
    a.ambient.nk = arg_complex_sequence(ambient_nk, {fn, "ambient_nk"});
    a.ambient.name = arg_str(ambient_name, {fn, "ambient_name"});
    a.substrate.nk = arg_complex_sequence(substrate_nk, {fn, "substrate_nk"});
    a.substrate.name = arg_str(substrate_name, {fn, "substrate_name"});
    a.films = read_films(films, fn);
    a.groups = read_groups(groups, fn);
    a.seeds = read_seeds(seeds, fn);
    return a;
}

core::vec<double> grid_copy(const ArrayArg<double>& a, ArgContext ctx) {
    require_c_contiguous(a, ctx);
    return core::vec<double>(a.data.begin(), a.data.end());
}

nb::tuple assemble_design(nb::handle ambient_nk, nb::handle ambient_name, nb::handle substrate_nk,
                          nb::handle substrate_name, nb::handle films, nb::handle groups, nb::handle seeds,
                          nb::handle wavelengths) {
    constexpr const char* fn = msg::ASSEMBLE_DESIGN;
    DesignArgs a = read_design(fn, ambient_nk, ambient_name, substrate_nk, substrate_name, films, groups, seeds);
    const auto wl_arg = arg_array<double>(wavelengths, {fn, "wavelengths"}, 1, Contiguity::any);
    const core::vec<double> wl = grid_copy(wl_arg, {fn, "wavelengths"});
    // The seeds are checked before the films.
    auto contrast = unwrap(design::contrast_map(a.seeds, wl.size()));
    // Assembly expands graded films, whose mixing rules may iterate for long.
    auto designed = unwrap(answering_signals([&] {
        return design::assemble_stack(a.ambient.name, std::move(a.ambient.nk), a.substrate.name,
                                      std::move(a.substrate.nk), a.films, a.groups, wl);
    }));
    emit_warnings(fn, designed.warnings);
    return nb::make_tuple(PyDesignStack(std::move(designed.stack)), contrast_dict(std::move(contrast)));
}

nb::dict run_design(nb::handle ambient_nk, nb::handle ambient_name, nb::handle substrate_nk, nb::handle substrate_name,
                    nb::handle films, nb::handle groups, nb::handle seeds, nb::handle wavelengths,
                    nb::handle angles_deg, nb::handle spec, nb::handle pipeline_config, nb::handle needle_config,
                    nb::handle lm, nb::handle callback) {
    constexpr const char* fn = msg::RUN_DESIGN;
    DesignArgs a = read_design(fn, ambient_nk, ambient_name, substrate_nk, substrate_name, films, groups, seeds);
    const auto wl_arg = arg_array<double>(wavelengths, {fn, "wavelengths"}, 1, Contiguity::any);
    const auto angles_arg = arg_array<double>(angles_deg, {fn, "angles_deg"}, 1, Contiguity::any);
    const PyMeritSpec& ms = arg_object<PyMeritSpec>(spec, {fn, "spec"}, msg::MERIT_SPEC);
    // Held for reading until the call returns.
    auto hold_spec = ms.rules.read(msg::MERIT_SPEC);
    const auto pc = config_or_default<PyPipelineConfig>(pipeline_config, {fn, "pipeline_config"},
                                                        msg::EXPECT_PIPELINE_CONFIG);
    const auto nc = config_or_default<PyNeedleCycleConfig>(needle_config, {fn, "needle_config"},
                                                           msg::EXPECT_NEEDLE_CONFIG);
    const auto lc = config_or_default<PyLmConfig>(lm, {fn, "lm"}, msg::EXPECT_LM_CONFIG);
    const nb::object cb = callback.is_none() ? nb::object() : nb::borrow(callback);

    const core::vec<double> wl = grid_copy(wl_arg, {fn, "wavelengths"});
    const core::vec<double> angles = grid_copy(angles_arg, {fn, "angles_deg"});
    const orvenna::synthesis::merit::MeritSpec spec_copy = ms.core;
    ReleasedRun guard(fn);
    const auto hook = phase_hook(cb, guard);
    core::Result<pipeline::DesignRun> run = core::fail("");
    {
        common::Unlocked unlocked;
        run = pipeline::run_design(std::move(a.ambient), std::move(a.substrate), a.films, a.groups, a.seeds, wl, angles,
                                   spec_copy, pc, nc, lc, hook);
    }
    if (guard.interrupted()) guard.raise_pending();
    pipeline::DesignRun done = unwrap(std::move(run));
    emit_warnings(fn, done.warnings);
    guard.warn_callback_error();
    return result_to_dict(std::move(done.result));
}

}  // namespace

void register_design_runs(nb::module_& m) {
    def(m, "run_design", &run_design, "ambient_nk"_a, "ambient_name"_a, "substrate_nk"_a, "substrate_name"_a,
        "films"_a, "groups"_a, "seeds"_a, "wavelengths"_a, "angles_deg"_a, "spec"_a,
        "pipeline_config"_a = nb::none(), "needle_config"_a = nb::none(), "lm"_a = nb::none(),
        "callback"_a = nb::none(),
        nb::sig("def run_design(ambient_nk: " ORVENNA_COMPLEX_VALUES ", ambient_name: str, "
                "substrate_nk: " ORVENNA_COMPLEX_VALUES ", substrate_name: str, "
                "films: " ORVENNA_FILMS ", "
                "groups: dict[str, orvenna._orvenna._structure.Group], seeds: collections.abc.Sequence[tuple[str, "
                "str, " ORVENNA_COMPLEX_VALUES "]], wavelengths: " ORVENNA_F64 ", angles_deg: "
                ORVENNA_F64 ", spec: MeritSpec, pipeline_config: PipelineConfig | None = None, "
                "needle_config: NeedleCycleConfig | None = None, lm: LmConfig | None = None, "
                "callback: " ORVENNA_CALLBACK " = None) -> " ORVENNA_RUN_REPORT), doc::RUN_DESIGN);
    def(m, "assemble_design", &assemble_design, "ambient_nk"_a, "ambient_name"_a, "substrate_nk"_a,
        "substrate_name"_a, "films"_a, "groups"_a, "seeds"_a, "wavelengths"_a,
        nb::sig("def assemble_design(ambient_nk: " ORVENNA_COMPLEX_VALUES ", ambient_name: str, "
                "substrate_nk: " ORVENNA_COMPLEX_VALUES ", substrate_name: str, "
                "films: " ORVENNA_FILMS ", "
                "groups: dict[str, orvenna._orvenna._structure.Group], seeds: collections.abc.Sequence[tuple[str, "
                "str, " ORVENNA_COMPLEX_VALUES "]], wavelengths: " ORVENNA_F64
                ") -> tuple[DesignStack, dict[str, LayerSpec]]"), doc::ASSEMBLE_DESIGN);
}

}  // namespace orvenna::bindings::synthesis

