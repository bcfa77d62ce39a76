#include "materials/mix_rule.hpp"

#include "materials/ema.hpp"

namespace orvenna::materials {

core::Result<MixRule> MixRule::deserialize(const core::json::Value& v) {
    return core::json::from_value<MixRule>(v, [](core::json::ValueReader& r) -> core::Result<MixRule> {
        MixRule out;
        ORVENNA_JSON_TRY(read(r, out));
        return out;
    });
}

core::Result<MixRule> MixRule::deserialize(std::string_view text) {
    return core::json::from_text<MixRule>(text, [](core::json::TextReader& r) -> core::Result<MixRule> {
        MixRule out;
        ORVENNA_JSON_TRY(read(r, out));
        return out;
    });
}

core::json::Value MixRule::serialize() const {
    using core::json::Value;
    const std::string key(name());
    return std::visit(
        [&](const auto& p) -> Value {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, mix::Bruggeman>)
                return Value{{key, Value{{"max_iter", p.max_iter}, {"tol", p.tol}}}};
            else if constexpr (std::is_same_v<T, mix::MoriTanaka>)
                return Value{{key, Value{{"l", p.l}}}};
            else if constexpr (std::is_same_v<T, mix::PowerLaw>)
                return Value{{key, Value{{"alpha", p.alpha}}}};
            else
                return Value(key);
        },
        rule);
}

core::vec<cplx> MixRule::apply(View<cplx> n_i, View<cplx> n_h, double f) const {
    return std::visit(
        [&](const auto& p) -> core::vec<cplx> {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, mix::Bruggeman>) return ema::bruggeman(n_i, n_h, f, p.max_iter, p.tol);
            if constexpr (std::is_same_v<T, mix::MaxwellGarnett>) return ema::maxwell_garnett(n_i, n_h, f);
            if constexpr (std::is_same_v<T, mix::Looyenga>) return ema::looyenga(n_i, n_h, f);
            if constexpr (std::is_same_v<T, mix::Lichtenecker>) return ema::lichtenecker(n_i, n_h, f);
            if constexpr (std::is_same_v<T, mix::MoriTanaka>) return ema::mori_tanaka(n_i, n_h, f, p.l);
            if constexpr (std::is_same_v<T, mix::PowerLaw>) return ema::general_power_law(n_i, n_h, f, p.alpha);
        },
        rule);
}

}  // namespace orvenna::materials
