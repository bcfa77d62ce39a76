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

#include "core/json_fwd.hpp"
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

    // Reads the rule at the cursor (for records that hold a MixRule field);
    // instantiated for the text and value cursors.
    template <class R>
    static core::Status read(R& r, MixRule& out);

    static core::Result<MixRule> deserialize(const core::json::Value& v);
    static core::Result<MixRule> deserialize(std::string_view text);
    core::json::Value serialize() const;

    // The rule's permittivity of the mixture (see ema.hpp).
    core::vec<cplx> apply(View<cplx> n_i, View<cplx> n_h, double f) const;
};

}  // namespace orvenna::materials
