// MixRule: one effective-medium rule with its parameters, and its externally
// tagged JSON form: the bare name for a rule without parameters ("Looyenga",
// or {"Looyenga": null}), a one-key object holding a parameter object for the
// others ({"Bruggeman": {"max_iter": 100, "tol": 1e-9}}); read from JSON text,
// the parameters may also be an array in declaration order.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

#include "core/json.hpp"
#include "core/result.hpp"
#include "materials/common.hpp"

namespace orvenna::materials {

namespace mix {
struct Bruggeman {
    std::uint64_t max_iter = 0;
    double tol = 0.0;
    bool operator==(const Bruggeman&) const = default;
};
struct MaxwellGarnett {
    bool operator==(const MaxwellGarnett&) const = default;
};
struct Looyenga {
    bool operator==(const Looyenga&) const = default;
};
struct Lichtenecker {
    bool operator==(const Lichtenecker&) const = default;
};
struct MoriTanaka {
    double l = 0.0;
    bool operator==(const MoriTanaka&) const = default;
};
struct PowerLaw {
    double alpha = 0.0;
    bool operator==(const PowerLaw&) const = default;
};
}  // namespace mix

struct MixRule {
    // Alternatives in this order; the names are their JSON tags.
    using Rule = std::variant<mix::Bruggeman, mix::MaxwellGarnett, mix::Looyenga, mix::Lichtenecker, mix::MoriTanaka,
                              mix::PowerLaw>;
    static constexpr std::array<std::string_view, 6> NAMES = {"Bruggeman",    "MaxwellGarnett", "Looyenga",
                                                             "Lichtenecker", "MoriTanaka",     "PowerLaw"};
    Rule rule;

    bool operator==(const MixRule&) const = default;
    std::string_view name() const { return NAMES[rule.index()]; }

    // Reads the rule at the cursor (for records that hold a MixRule field).
    template <class R>
    static core::Status read(R& r, MixRule& out);

    static core::Result<MixRule> deserialize(const core::json::Value& v);
    static core::Result<MixRule> deserialize(std::string_view text);
    core::json::Value serialize() const;

    // The rule's permittivity of the mixture (see ema.hpp).
    core::vec<cplx> apply(View<cplx> n_i, View<cplx> n_h, double f) const;
};

template <class R>
core::Status MixRule::read(R& r, MixRule& out) {
    namespace json = core::json;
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
            case 5: {
                double x = 0.0;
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
                ORVENNA_JSON_TRY(v.unit());
                if (v.index() == 1) out.rule = mix::MaxwellGarnett{};
                if (v.index() == 2) out.rule = mix::Looyenga{};
                if (v.index() == 3) out.rule = mix::Lichtenecker{};
                return {};
        }
    });
}

}  // namespace orvenna::materials
