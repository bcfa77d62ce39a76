/*
 * Scans the ambient's index, one value per wavelength, for non-zero imaginary parts and, if there
 * are any, builds a row without them and a message with their count, first position and largest
 * magnitude. An empty row counts as transparent.
 */
#include "smatrix/optics/incident_medium.hpp"

#include <cmath>

#include "core/format.hpp"

namespace orvenna::smatrix::optics {

std::optional<std::pair<core::vec<cplx>, std::string>> sanitize_incident_index(std::span<const cplx> ambient_row) {
    // NaN compares unequal to zero, so it counts as absorbing.
    std::size_t first = ambient_row.size();
    std::size_t count = 0;
    double largest = 0.0;
    for (std::size_t i = 0; i < ambient_row.size(); ++i) {
        const double im = ambient_row[i].imag();
        if (im != 0.0) {
            // The row size marks "none found yet"; once count is positive, first is a valid index,
            // which the message relies on when it reads ambient_row[first].
            if (first == ambient_row.size()) first = i;
            ++count;
        }
        // Imaginary parts of -0.02, NaN and 0 give count 2, first 0 and largest 0.02; if all are
        // NaN, largest stays 0.
        if (!std::isnan(im)) largest = std::fmax(largest, std::fabs(im));
    }
    if (count == 0) return std::nullopt;

    core::vec<cplx> clean(ambient_row.size());
    for (std::size_t i = 0; i < ambient_row.size(); ++i) clean[i] = {ambient_row[i].real(), 0.0};

    std::string text = core::fmt::format(
        "the incident medium (layer 0) is absorbing at {} of {} wavelengths (first at index {}: {}; largest "
        "|Im(n)| = {}). {}",
        count, ambient_row.size(), first, core::fmt::complex(ambient_row[first]), core::fmt::exponent(largest),
        "Its absorption has been dropped -- the stack is solved with a transparent ambient of index Re(n[0]). "
        "Reflectance is not defined against an absorbing ambient: R = |r|^2 stops being an energy ratio (R + T "
        "climbs past 1), and at oblique incidence the transverse wavevector goes complex, so a real angle of "
        "incidence no longer identifies one incident wave. The results are therefore the transparent-ambient "
        "values; attenuation along the path through the ambient is not included. Put the absorbing medium on the "
        "substrate side (fully supported) if you need it carried.");
    return std::make_pair(std::move(clean), std::move(text));
}

}  // namespace orvenna::smatrix::optics
