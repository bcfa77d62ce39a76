/*
 * Converts curve keys between Python tuples and the engine's OpticalKey, and turns a Python int
 * into a plan-cache capacity.
 */
#include "bindings/spectralweave/args.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "bindings/spectralweave/messages.hpp"
#include "core/format.hpp"

namespace orvenna::bindings::spectralweave {

namespace sw = orvenna::spectralweave::opticalweaver;

sw::OpticalKey arg_key(nb::handle h, ArgContext ctx) {
    if (!nb::isinstance<nb::tuple>(h)) raise_type(ctx, msg::EXPECTED_KEY);
    const auto t = nb::borrow<nb::tuple>(h);
    if (t.size() != 3)
        throw nb::value_error(
            core::fmt::format(msg::KEY_LENGTH, ctx.function, ctx.argument, t.size()).c_str());
    // The angle is converted first, so a bad one is reported before either text; the order of the
    // two text conversions is unspecified.
    const double angle = arg_f64(t[0], ctx);
    return sw::OpticalKey::from(angle, arg_str(t[1], ctx), arg_str(t[2], ctx));
}

nb::object key_to_python(const sw::OpticalKey& key) {
    return nb::make_tuple(key.angle, nb::str(key.type->data(), key.type->size()),
                          nb::str(key.polarisation->data(), key.polarisation->size()));
}

std::size_t arg_cache_size(nb::handle h, ArgContext ctx) {
    // Where size_t has 32 bits, a request of 2^33 is capped at SIZE_MAX instead of wrapping to 0
    // in the cast.
    return static_cast<std::size_t>(std::min<std::uint64_t>(arg_u64(h, ctx), SIZE_MAX));
}

}  // namespace orvenna::bindings::spectralweave
