#include "bindings/spectralweave/args.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace orvenna::bindings {

spectralweave::opticalweaver::OpticalKey arg_key(nb::handle h, ArgContext ctx) {
    if (!nb::isinstance<nb::tuple>(h)) raise_type(ctx, "a tuple (angle, type, polarisation)");
    const auto t = nb::borrow<nb::tuple>(h);
    if (t.size() != 3)
        throw nb::value_error((std::string(ctx.function) + "(): argument '" + ctx.argument +
                               "' must be a tuple of 3 items (angle, type, polarisation), not " +
                               std::to_string(t.size()))
                                  .c_str());
    const double angle = arg_f64(t[0], ctx);
    return spectralweave::opticalweaver::OpticalKey::from(angle, arg_str(t[1], ctx), arg_str(t[2], ctx));
}

nb::object key_to_python(const spectralweave::opticalweaver::OpticalKey& key) {
    return nb::make_tuple(key.angle, nb::str(key.type->data(), key.type->size()),
                          nb::str(key.polarisation->data(), key.polarisation->size()));
}

std::size_t arg_cache_size(nb::handle h, ArgContext ctx) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(arg_u64(h, ctx), SIZE_MAX));
}

}  // namespace orvenna::bindings
