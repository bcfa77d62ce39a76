// Synthesis report dictionaries (see report.hpp). A Python error
// while one is built propagates as the exception nanobind raises.
#include "bindings/synthesis/report.hpp"

#include <nanobind/stl/string.h>

#include <string>

#include "bindings/synthesis/messages.hpp"
#include "bindings/synthesis/synthesis.hpp"

namespace orvenna::bindings::synthesis {

namespace pipeline = orvenna::synthesis::pipeline;

namespace {

// An empty optional becomes None, so its key still appears in the dictionary. The test is on
// presence, not on value: a held 0.0 comes out as 0.0, not as None.
template <class T>
nb::object opt(const std::optional<T>& v) {
    return v ? nb::cast(*v) : nb::none();
}

nb::dict needle_dict(const orvenna::synthesis::pipeline::NeedleCycleResult& r) {
    nb::dict d;
    d["cycle"] = r.cycle;
    d["merit_before"] = r.merit_before;
    d["merit_after"] = r.merit_after;
    d["best_p"] = opt(r.best_p);
    d["predicted_improvement"] = opt(r.predicted_improvement);
    d["layer_count"] = r.layer_count;
    // The insertion is dereferenced only in the first arm, so a cycle that inserted nothing stores
    // None under the same key.
    d["insertion"] = r.insertion ? nb::object(insertion_dict(r.insertion->film_idx, r.insertion->material,
                                                             r.insertion->depth_into_layer_nm))
                                 : nb::none();
    return d;
}

nb::dict cleanup_dict(const orvenna::synthesis::pipeline::CleanupResult& c) {
    nb::dict d;
    d["merit_before"] = c.merit_before;
    d["merit_after"] = c.merit_after;
    d["layers_before"] = c.layers_before;
    d["layers_after"] = c.layers_after;
    d["layers_removed_thin"] = c.layers_removed_thin;
    d["layers_merged"] = c.layers_merged;
    return d;
}

nb::dict inflate_dict(const orvenna::synthesis::pipeline::InflateResult& f) {
    nb::dict d;
    d["merit_before"] = f.merit_before;
    d["merit_after"] = f.merit_after;
    d["total_thickness_before"] = f.total_thickness_before;
    d["total_thickness_after"] = f.total_thickness_after;
    d["layer_count"] = f.layer_count;
    d["addon_qwot"] = f.addon_qwot;
    d["reference_wavelength"] = f.reference_wavelength;
    return d;
}

}  // namespace

// Serves both a single phase and the whole run. The removed spans are appended to a fresh list, so
// editing it in Python does not touch the report.
nb::dict clamp_report_dict(const orvenna::synthesis::design::ClampReport& report) {
    nb::dict d;
    nb::list removed;
    for (const auto& s : report.spans_removed) removed.append(s);
    d["spans_removed"] = removed;
    d["spans_capped"] = report.spans_capped;
    d["rows_removed"] = report.rows_removed;
    return d;
}

nb::dict insertion_dict(std::uint64_t film_idx, const std::string& material, double depth) {
    nb::dict d;
    d["film_idx"] = film_idx;
    d["depth_into_layer_nm"] = depth;
    d["material"] = material;
    return d;
}

// Optional parts come out in two ways. An unset clean-up, inflation or mf value is a key holding
// None, while an unset clamp report leaves its key out, so a reader must test for "clamp_report"
// before indexing it.
nb::dict phase_dict(const pipeline::PipelinePhaseResult& ph) {
    nb::dict d;
    d["macro_cycle"] = ph.macro_cycle;
    d["mf_after_needle"] = ph.mf_after_needle;
    d["mf_after_cleanup"] = opt(ph.mf_after_cleanup);
    d["mf_after_inflate"] = opt(ph.mf_after_inflate);
    d["mf_end"] = ph.mf_end;
    d["layer_count"] = ph.layer_count;
    d["total_thickness_nm"] = ph.total_thickness_nm;
    nb::list needles;
    for (const auto& r : ph.needle_results) needles.append(needle_dict(r));
    d["needle_results"] = needles;
    d["cleanup"] = ph.cleanup ? nb::object(cleanup_dict(*ph.cleanup)) : nb::none();
    d["inflate"] = ph.inflate ? nb::object(inflate_dict(*ph.inflate)) : nb::none();
    if (ph.clamp_report) d["clamp_report"] = clamp_report_dict(*ph.clamp_report);
    return d;
}

nb::dict result_to_dict(pipeline::PipelineResult&& result) {
    nb::dict d;
    d["termination"] = std::string(pipeline::name(result.termination));
    d["final_mf"] = result.final_mf;
    d["final_layer_count"] = result.final_layer_count;
    d["final_total_thickness_nm"] = result.final_total_thickness_nm;
    d["stagnation_detail"] = opt(result.stagnation_detail);
    nb::list phases;
    for (const auto& ph : result.phases) phases.append(phase_dict(ph));
    d["phases"] = phases;
    if (result.clamp_report) d["clamp_report"] = clamp_report_dict(*result.clamp_report);
    // Moves the stack out of the result, so anything that needs result.stack has to be read before
    // this line.
    d["stack"] = nb::cast(PyDesignStack(std::move(result.stack)));
    return d;
}

// The closure captures two references and owns no Python object, so copying or destroying the hook
// touches no reference count and needs no interpreter lock.
pipeline::PhaseCallback phase_hook(const nb::object& callback, ReleasedRun& run) {
    if (!callback.is_valid()) return {};
    return [&callback, &run](std::uint64_t k, const pipeline::PipelinePhaseResult& phase) {
        // The return type is spelled out because the branches return different things, a failure
        // and an empty initialiser, from which no common type could be deduced.
        return common::locked([&]() -> core::Status {
            try {
                // The phase dictionary is built inside the try as well, so a Python error while
                // building it is treated like one raised by the callback.
                callback(k, phase_dict(phase));
            } catch (nb::python_error& e) {
                // Kept for after the run: a warning, or raised again when it
                // asks the program to stop.
                run.callback_raised(std::move(e));
                // The core gets a fixed message only; the exception itself stays with `run`, which
                // turns it into a warning or raises it after the run.
                return core::fail(msg::CALLBACK_FAILED);
            } catch (const std::exception& e) {
                // The text is handed over inside the handler, while the exception that owns it is
                // still alive.
                run.callback_failed(e.what());
                return core::fail(msg::CALLBACK_FAILED);
            }
            return {};
        });
    };
}

}  // namespace orvenna::bindings::synthesis
