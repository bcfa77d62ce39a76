/*
 * Reads a mixing rule from JSON, writes it back and evaluates it. Both deserialize overloads go
 * through the one read template, which picks the alternative by its tag's position and fills in
 * its parameters. The position in NAMES, the variant's index and the case labels in read are the
 * same number, so the three must be changed together. Serializing and applying instead dispatch on
 * the type held by the variant.
 */
#include "materials/mix_rule.hpp"

#include "core/json.hpp"
#include "materials/ema.hpp"

namespace orvenna::materials {

// The tag's index selects the case: 0, 4 and 5 carry a parameter record, 1 to 3 carry none.
// Parameters are collected in locals and stored in out.rule only after the record has been read,
// so a failure inside a record does not leave a half-filled rule.
template <class R>
core::Status MixRule::read(R& r, MixRule& out) {
    namespace json = core::json;
    // The callback below receives a field's position in this array, not its name: 0 is max_iter
    // and 1 is tol. Swapping the entries would send each value to the wrong member.
    static constexpr std::array<std::string_view, 2> bruggeman_fields = {"max_iter", "tol"};
    static constexpr std::array<std::string_view, 1> mori_tanaka_fields = {"l"};
    static constexpr std::array<std::string_view, 1> power_law_fields = {"alpha"};
    static constexpr json::RecordSpec bruggeman{"struct variant MixRule::Bruggeman", bruggeman_fields};
    static constexpr json::RecordSpec mori_tanaka{"struct variant MixRule::MoriTanaka", mori_tanaka_fields};
    static constexpr json::RecordSpec power_law{"struct variant MixRule::PowerLaw", power_law_fields};

    return json::read_enum(r, json::EnumSpec{NAMES}, [&](json::Variant<R>& v) -> core::Status {
        switch (v.index()) {
            case 0: {
                mix::Bruggeman b;
                ORVENNA_JSON_TRY(v.record(bruggeman, [&](std::size_t i, R& in) -> core::Status {
                    if (i == 0) {
                        // The count is read as an unsigned integer, whereas tol below is read as a
                        // floating-point number.
                        auto x = in.u64();
                        if (!x) return core::fail(std::move(x.error()));
                        b.max_iter = *x;
                    } else {
                        auto x = in.f64();
                        if (!x) return core::fail(std::move(x.error()));
                        b.tol = *x;
                    }
                    return {};
                }));
                out.rule = b;
                return {};
            }
            case 4:
            // The two rules with a single double share this branch; they differ only in the record
            // description, and so in the field name accepted, and in the type built at the end.
            case 5: {
                double x = 0.0;
                // The field position is ignored because either record has just one field.
                ORVENNA_JSON_TRY(v.record(v.index() == 4 ? mori_tanaka : power_law,
                                          [&](std::size_t, R& in) -> core::Status {
                                              auto y = in.f64();
                                              if (!y) return core::fail(std::move(y.error()));
                                              x = *y;
                                              return {};
                                          }));
                if (v.index() == 4)
                    out.rule = mix::MoriTanaka{x};
                else
                    out.rule = mix::PowerLaw{x};
                return {};
            }
            default:
                // Confirms that the tag comes without parameters before the rule is set. A further
                // parameterless rule needs its own line here: without one its tag would be
                // accepted while out.rule kept its previous value.
                ORVENNA_JSON_TRY(v.unit());
                if (v.index() == 1) out.rule = mix::MaxwellGarnett{};
                if (v.index() == 2) out.rule = mix::Looyenga{};
                if (v.index() == 3) out.rule = mix::Lichtenecker{};
                return {};
        }
    });
}
// The template's body is in this source file, so other files can link only against the cursor
// types instantiated here; another cursor type needs its own line.
template core::Status MixRule::read(core::json::TextReader&, MixRule&);
template core::Status MixRule::read(core::json::ValueReader&, MixRule&);

core::Result<MixRule> MixRule::deserialize(const core::json::Value& v) {
    return core::json::from_value<MixRule>(v, [](core::json::ValueReader& r) -> core::Result<MixRule> {
        // Starts out as Bruggeman with zero max_iter and tol, the variant's first alternative,
        // until read replaces it.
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
            // The tag becomes the key of a one-entry object around the parameters, so MoriTanaka
            // with l = 0.5 gives {"MoriTanaka": {"l": 0.5}}. The last branch writes the bare name
            // for every remaining type, so a new rule with parameters needs a branch of its own or
            // they would be dropped silently.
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
            // Each alternative must have a line here, since there is no final else: a type without
            // one would run off the end of a lambda that has to return a vector.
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
