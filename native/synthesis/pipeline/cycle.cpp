// Needle cycles: the seed film and the scan of the whole stack (the loop
// itself is a template over the numeric context, in cycle.hpp).
#include "synthesis/pipeline/cycle.hpp"

#include <cmath>

#include "core/math.hpp"

namespace orvenna::synthesis::pipeline {

core::Result<SpectralInputs> SpectralInputs::from_spec(const merit::MeritSpec& spec,
                                                       std::span<const double> angles_deg,
                                                       std::span<const double> wavelengths) {
    // No simulation exists yet, hence the null. run_needle_cycles folds again from a simulated
    // stack when refold_per_cycle is set, which is why spec and angles_deg are kept below.
    auto targets = merit::build_needle_targets(spec, angles_deg, wavelengths, nullptr);
    if (!targets) return core::fail(std::move(targets.error()));
    SpectralInputs in;
    in.targets = std::move(*targets);
    in.wavelengths.assign(wavelengths.begin(), wavelengths.end());
    in.sin_theta.reserve(angles_deg.size());
    // Degrees become sines in the order given, so entry i here and in angles_deg is the same
    // angle; 30 gives about 0.5.
    for (double a : angles_deg) in.sin_theta.push_back(std::sin(a * core::kPi / 180.0));
    in.spec = spec;  // target arrays are shared, not copied
    in.angles_deg.assign(angles_deg.begin(), angles_deg.end());
    return in;
}

// Only the material and its nk come from the template. Its thickness, roughness and flags are not
// carried over, so a template marked as not optimisable still yields an optimisable film.
LayerSpec seed_film(const LayerSpec& seed_template, double thickness_nm) {
    LayerSpec film;
    film.material = seed_template.material;
    film.nk = seed_template.nk;
    film.thickness = thickness_nm;
    film.rough_type = 0;
    film.rough_val = 0.0;
    film.coherent = film.optimize = film.needle = true;
    return film;
}

// Takes the targets apart from inputs.targets because the cycles may have refolded them since the
// inputs were built.
core::Result<core::vec<double>> scan_stack(const DesignStack& stack, const SpectralInputs& inputs,
                                           const merit::NeedleTargets& targets,
                                           std::span<const core::cplx> needle_nk,
                                           std::span<const ScanSite> sites) {
    const auto arrays = stack.solver_arrays();
    ScanStack s;
    s.wavelengths = inputs.wavelengths;
    s.sin_theta = inputs.sin_theta;
    s.n_rows = arrays.n_rows;
    s.indices = arrays.indices;
    s.thicknesses = arrays.thicknesses;
    s.rough_types = arrays.rough_types;
    s.rough_vals = arrays.rough_vals;
    ScanRequest req;
    req.first_row = 0;
    // The last row is inclusive: three films between ambient and substrate make five rows, so 4.
    // The test for zero keeps the unsigned subtraction from wrapping.
    req.last_row = arrays.n_rows == 0 ? 0 : arrays.n_rows - 1;
    req.targets = &targets;
    req.needle_n_per_wav = needle_nk;
    req.sites = sites;
    return needle_pass_scan(s, req);
}

}  // namespace orvenna::synthesis::pipeline
