// The needle scan of the synthesis: insertion sites inside the films, the
// summed needle function against an independent characteristic-matrix
// derivative of the merit, and the choice of the best site.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "synthesis/pipeline/needle_scan.hpp"
#include "thin_film_oracle.hpp"

using namespace orvenna;
using namespace orvenna::synthesis::pipeline;
namespace merit = orvenna::synthesis::merit;
using structure::expansion::Span;

namespace {

// build_scan_sites is instantiated with this type and reads its members by name, so they cannot be
// renamed freely. The default lets {10.0} stand for a film that may hold needles.
struct Film {
    double thickness;
    bool needle = true;
};

// Reports a refusal as a test failure and then returns an empty list, so the caller goes on to its
// own checks without dereferencing a missing value. The message is read only on failure, because
// error() has no value to give otherwise.
std::vector<ScanSite> sites_of(const std::vector<Film>& films, const std::vector<Span>& spans, double step) {
    auto r = build_scan_sites(std::span<const Film>(films), std::span<const Span>(spans), step);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : std::vector<ScanSite>{};
}

// A span of one bulk row. The first pair is the half-open range of rows, the second the half-open
// range of interface rows, empty here because both ends are equal.
Span single(std::size_t row) { return {row, row + 1, row, row, false}; }

using thin_film_oracle::characteristic;
using thin_film_oracle::RT;

}  // namespace

TEST(NeedleScanSites, DepthsInsideEligibleFilms) {
    // A 10 nm film gives 1..9 nm at a 1 nm step and only 4 nm at a 4 nm step.
    auto s1 = sites_of({{10.0}}, {single(0)}, 1.0);
    ASSERT_EQ(s1.size(), 9u);
    for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(s1[k].depth, double(k + 1));
    auto s4 = sites_of({{10.0}}, {single(0)}, 4.0);
    // The depth 8 is dropped because only 2 nm would remain below it: a site needs at least one
    // full step on either side.
    ASSERT_EQ(s4.size(), 1u);
    EXPECT_EQ(s4[0].depth, 4.0);

    // Absolute depths run over every earlier film, scanned or not; a film
    // without the needle flag, of zero thickness, thinner than two steps or
    // inside a graded span (two bulk rows) has no site.
    const std::vector<Film> films = {{7.0}, {30.0, false}, {0.0}, {3.0}, {4.0}, {4.0}, {5.0}};
    // Rows 4 and 5 would each be thick enough for one site alone. Their shared span has an empty
    // interface range and so counts two bulk rows, which excludes both.
    const std::vector<Span> spans = {single(0), single(1), single(2), single(3), {4, 6, 4, 4, false}, single(6)};
    auto s = sites_of(films, spans, 2.0);
    std::vector<std::pair<std::size_t, double>> got;
    for (const auto& site : s) got.emplace_back(site.film, site.absolute);
    const std::vector<std::pair<std::size_t, double>> want = {{0, 2.0}, {0, 4.0}, {6, 50.0}};
    EXPECT_EQ(got, want);
}

TEST(NeedleScanSites, InterfaceSliceWithOneBulkRowIsScannedAndRowsPastTheSpansToo) {
    // Span of an interface row and one bulk row: only the bulk row is a film
    // with sites of its own, the slice (1 nm) too thin to hold one.
    const std::vector<Film> films = {{1.0}, {6.0}, {6.0}};
    // Row 0 is the interface slice and row 1 the bulk. Row 2 belongs to no span and is still
    // scanned: its first site lies at 1 + 6 + 2 = 9 nm.
    auto s = sites_of(films, {{0, 2, 0, 1, true}}, 2.0);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].film, 1u);
    EXPECT_EQ(s[2].film, 2u);
    EXPECT_EQ(s[2].absolute, 9.0);
}

TEST(NeedleScanSites, TinyStepIsRefusedInsteadOfExhaustingMemory) {
    // Called directly because sites_of would turn the expected refusal into a failure. The
    // temporary vectors live until the end of this full expression, which covers the call that
    // views them.
    auto r = build_scan_sites(std::span<const Film>(std::vector<Film>{{1000.0}}),
                              std::span<const Span>(std::vector<Span>{single(0)}), 1e-9);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "needle scan: 999999999998 sites at scan_step_nm = 0.000000001 exceed the limit of 1000000 sites; use a "
              "larger scan_step_nm");
}

TEST(NeedleScan, BestSiteIgnoresNonFiniteTotals) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // NaN appears with both sign bits across these cases, so a choice based on bit order would be
    // caught. Equal minima resolve to the first one, index 2.
    EXPECT_EQ(best_site(std::vector<double>{1.0, -std::copysign(nan, -1.0), -2.0, -2.0}), 2u);
    // Negative infinity is smaller than 3.0 but is not finite, so it must not win.
    EXPECT_EQ(best_site(std::vector<double>{-inf, 3.0, std::copysign(nan, -1.0)}), 1u);
    EXPECT_EQ(best_site(std::vector<double>{nan, inf}), std::nullopt);
    EXPECT_EQ(best_site(std::vector<double>{}), std::nullopt);
}

// The scan's totals are a fixed multiple of the merit's derivative with
// respect to the thickness of a film inserted at each site, the derivative
// taken by central differences of an independent characteristic-matrix merit.
TEST(NeedleScan, TotalsFollowTheMeritDerivativeOfAnInsertedFilm) {
    const std::vector<double> wl = {450.0, 500.0, 550.0, 600.0, 650.0};
    const std::vector<double> angles = {0.0, 35.0};
    const std::vector<double> n_rows = {1.0, 2.35, 1.46, 2.35, 1.52};
    const std::vector<double> d_rows = {0.0, 60.0, 95.0, 40.0, 0.0};
    const double n_needle = 1.8;
    const std::size_t nw = wl.size(), na = angles.size(), P = nw * na, L = n_rows.size();

    merit::NeedleTargets tg;
    auto bucket = [&](merit::Bucket& b, double target, double w0) {
        b.targets.assign(P, target);
        b.weights.resize(P);
        // Weights cycle through 1.0, 1.1 and 1.2 times w0, so points read in the wrong order would
        // change the sum.
        for (std::size_t p = 0; p < P; ++p) b.weights[p] = w0 * (1.0 + 0.1 * double(p % 3));
    };
    bucket(tg.r, 0.0, 1.0);
    bucket(tg.t, 0.98, 0.5);
    // Unused quantities get zero weight but keep their full length P, because the scan rejects
    // buckets of any other size.
    for (merit::Bucket* b : {&tg.a, &tg.rb, &tg.tb, &tg.ab}) b->targets.assign(P, 0.0), b->weights.assign(P, 0.0);
    for (auto& ph : tg.phi) ph.targets.assign(P, 0.0), ph.weights.assign(P, 0.0);
    tg.grads_r.assign(P, 0.0);
    tg.grads_t.assign(P, 0.0);

    std::vector<core::cplx> indices;
    // One run of L row indices per wavelength, wavelength outermost. The buckets are angle-major
    // instead, with p = a * nw + w.
    for (std::size_t w = 0; w < nw; ++w)
        for (double n : n_rows) indices.emplace_back(n, 0.0);
    std::vector<double> sin_theta;
    for (double a : angles) sin_theta.push_back(std::sin(a * M_PI / 180.0));
    const std::vector<std::int32_t> rough_types(L, 0);
    const std::vector<double> rough_vals(L, 0.0);
    const std::vector<core::cplx> needle_nk(nw, {n_needle, 0.0});
    const std::vector<Film> films = {{d_rows[1]}, {d_rows[2]}, {d_rows[3]}};
    const auto sites = sites_of(films, {single(0), single(1), single(2)}, 7.0);
    // Sites are multiples of 7 that leave at least 7 nm below. The 60 nm film stops at 49 (7
    // sites), the 95 nm film at 84 (12) and the 40 nm film at 28 (4).
    ASSERT_EQ(sites.size(), 7u + 12u + 4u);

    // The stack and the request view the vectors above instead of owning them, so those must
    // outlive the call to needle_pass_scan.
    ScanStack stack{wl, sin_theta, L, indices, d_rows, rough_types, rough_vals};
    ScanRequest req;
    req.first_row = 0;
    req.last_row = L - 1;
    req.targets = &tg;
    req.needle_n_per_wav = needle_nk;
    req.sites = sites;
    auto totals = needle_pass_scan(stack, req);
    ASSERT_TRUE(totals) << totals.error();
    ASSERT_EQ(totals->size(), sites.size());

    // Weighted squared deviations of R and T summed over angle, wavelength and both polarisations.
    // Its overall scale need not match the scan's, since only the ratio between the two is tested
    // for constancy.
    auto merit = [&](const std::vector<double>& n, const std::vector<double>& d) {
        double m = 0.0;
        for (std::size_t a = 0; a < na; ++a)
            for (std::size_t w = 0; w < nw; ++w) {
                const std::size_t p = a * nw + w;
                for (bool pp : {false, true}) {
                    const RT rt = characteristic(n, d, wl[w], angles[a] * M_PI / 180.0, pp);
                    m += tg.r.weights[p] * std::pow(rt.R - tg.r.targets[p], 2) +
                         tg.t.weights[p] * std::pow(rt.T - tg.t.targets[p], 2);
                }
            }
        return m;
    };
    // The difference also evaluates a layer of thickness -h. This is only a formal value: the
    // characteristic matrix is a smooth function of thickness through zero, which allows a central
    // difference.
    const double h = 1e-4;
    std::vector<double> ratio;
    std::size_t best_fd = 0;
    double best_fd_value = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < sites.size(); ++j) {
        // Sites count films from 0 while the stack has the ambient in row 0, hence the shift by
        // one.
        const std::size_t row = sites[j].film + 1;
        auto with = [&](double delta) {
            std::vector<double> n = n_rows, d = d_rows;
            // The host is split around the needle: 60 nm at depth 7 becomes 7, delta and 53. The
            // remainder is taken from d_rows because d[row] has just been overwritten.
            d[row] = sites[j].depth;
            n.insert(n.begin() + row + 1, {n_needle, n_rows[row]});
            d.insert(d.begin() + row + 1, {delta, d_rows[row] - sites[j].depth});
            return merit(n, d);
        };
        const double fd = (with(h) - with(-h)) / (2.0 * h);
        // Signs are compared separately because the ratio test alone would accept a constant
        // negative factor, which would turn the best site into the worst.
        EXPECT_EQ(std::signbit(fd), std::signbit((*totals)[j])) << "site " << j;
        ratio.push_back((*totals)[j] / fd);
        // The strict comparison keeps the first of equal minima, the same tie rule that best_site
        // follows.
        if (fd < best_fd_value) best_fd_value = fd, best_fd = j;
    }
    // The first site sets the unknown constant, and every other ratio must match it to one part in
    // 10^4.
    for (std::size_t j = 0; j < ratio.size(); ++j) EXPECT_NEAR(ratio[j], ratio[0], 1e-4 * std::fabs(ratio[0])) << j;
    EXPECT_EQ(best_site(*totals), best_fd);
}

TEST(NeedleScan, InputChecksInOrder) {
    const std::vector<double> wl = {500.0}, sin_theta = {0.0}, d = {0.0, 50.0, 0.0}, rv = {0, 0, 0};
    const std::vector<std::int32_t> rt = {0, 0, 0};
    const std::vector<core::cplx> idx = {1.0, 2.0, 1.5}, needle = {1.8};
    merit::NeedleTargets tg;
    for (merit::Bucket* b : {&tg.r, &tg.t, &tg.a, &tg.rb, &tg.tb, &tg.ab})
        b->targets.assign(1, 0.0), b->weights.assign(1, 1.0);
    for (auto& ph : tg.phi) ph.targets.assign(1, 0.0), ph.weights.assign(1, 0.0);
    tg.grads_r.assign(1, 0.0);
    tg.grads_t.assign(1, 0.0);
    const std::vector<ScanSite> sites = {{0, 10.0, 10.0}};
    // Each call starts from a valid one-wavelength, one-angle, three-row input and a private copy
    // of the targets, so an edit cannot leak into the next case. The result is the error text, or
    // "<ok>" on success.
    auto run = [&](auto edit) {
        ScanStack s{wl, sin_theta, 3, idx, d, rt, rv};
        ScanRequest r{0, 2, &tg, needle, sites, true, true};
        merit::NeedleTargets copy = tg;
        // Redirects the request to the copy before editing, otherwise changes made to the targets
        // would not reach the scan.
        r.targets = &copy;
        edit(s, r, copy);
        auto out = needle_pass_scan(s, r);
        return out ? std::string("<ok>") : out.error();
    };
    EXPECT_EQ(run([](auto&, auto&, auto&) {}), "<ok>");
    // An empty angle list also makes the bucket lengths wrong, so this message shows that the grid
    // is checked first.
    EXPECT_EQ(run([](ScanStack& s, auto&, auto&) { s.sin_theta = {}; }), "empty spectral/angular grid");
    EXPECT_EQ(run([&](ScanStack& s, auto&, auto&) { s.indices = std::span(idx).first(2); }),
              "n_stack_cache layout mismatch");
    EXPECT_EQ(run([&](ScanStack& s, auto&, auto&) { s.rough_vals = std::span(rv).first(2); }),
              "per-layer array length mismatch");
    EXPECT_EQ(run([](auto&, auto&, merit::NeedleTargets& t) { t.phi[2].weights.clear(); }),
              "fold buckets must be angle-major na*nw");
    EXPECT_EQ(run([](auto&, auto&, merit::NeedleTargets& t) { t.grads_t.clear(); }),
              "fold grad buckets must be angle-major na*nw");
    EXPECT_EQ(run([](auto&, ScanRequest& r, auto&) { r.needle_n_per_wav = {}; }),
              "needle_n_per_wav must have one index per wavelength");
    EXPECT_EQ(run([](auto&, ScanRequest& r, auto&) { r.last_row = 3; }), "invalid block range");
    // Rows 1 and 2 are both within the stack but leave no film between them, so this passes the
    // range check and stops at the next one.
    EXPECT_EQ(run([](auto&, ScanRequest& r, auto&) { r.first_row = 1; }), "block must contain at least one host layer");
    EXPECT_EQ(run([](auto&, ScanRequest& r, auto&) { r.calc_s = r.calc_p = false; }), "no polarization branch enabled");
    // With no sites there is nothing to compute, so the scan succeeds although the disabled
    // polarisations would be an error with one site present.
    EXPECT_EQ(run([](auto&, ScanRequest& r, auto&) { r.calc_s = r.calc_p = false, r.sites = {}; }), "<ok>");
}
