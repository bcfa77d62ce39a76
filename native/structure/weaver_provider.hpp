// The woven material provider: n and k of each material taken live from a
// shared weaving store, where each is one curve (possibly spread over frames
// of several grids) under the key (key_prefix, label, material name). Each
// curve is woven into one spectrum and brought onto the target grid (resampled
// with the one-dimensional interpolator unless strict mode forbids it); the
// answer is memoised per material until the target changes or is invalidated.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "spectralweave/opticalweaver.hpp"
#include "structure/material_provider.hpp"

namespace orvenna::structure::weaver {

using providers::Grid;
using providers::GridView;
using providers::NkArray;

struct WovenCurve {
    core::vec<double> wavelengths;
    core::vec<double> values;
};

// A weave source.
class WovenBackend {
public:
    virtual ~WovenBackend() = default;
    virtual std::optional<WovenCurve> weaved(std::string_view curve_type, std::string_view polarisation,
                                             double angle) const = 0;
};

// A shared OpticalWeaver as weave source: a NaN angle finds nothing, -0.0 is
// asked as +0.0, and a key no frame holds (or an empty weave) is absent.
class WeaverBackend final : public WovenBackend {
public:
    explicit WeaverBackend(std::shared_ptr<spectralweave::opticalweaver::OpticalWeaver> weaver)
        : weaver_(std::move(weaver)) {}
    std::optional<WovenCurve> weaved(std::string_view curve_type, std::string_view polarisation,
                                     double angle) const override;

private:
    std::shared_ptr<spectralweave::opticalweaver::OpticalWeaver> weaver_;
};

struct WeaverSettings {
    double key_prefix = 0.0;  // the angle of every key asked for
    std::string n_label = "n";
    std::string k_label = "k";
    std::string method = "linear";
    bool robust = false;
    std::uint64_t fh_d = 3;
    bool strict = false;  // a woven curve must already lie on the target grid
};

// Used from one thread at a time: `nk` fills the memo.
class WeaverProvider final : public providers::MaterialProvider {
public:
    WeaverProvider(std::shared_ptr<const WovenBackend> backend, Grid target, WeaverSettings settings)
        : backend_(std::move(backend)), target_(std::move(target)), settings_(std::move(settings)) {}

    core::Result<NkArray> nk(std::string_view name, GridView grid) const override;
    // Whether the n curve of the name weaves to something.
    bool contains(std::string_view name) const override;
    std::optional<GridView> grid() const override { return GridView(target_); }
    // Nothing asks a woven provider for its names; it knows only the memo's.
    std::vector<std::string> names() const override;

    // One curve woven and brought onto the target grid; nullopt when absent.
    core::Result<std::optional<core::vec<double>>> fetch(std::string_view label, std::string_view name) const;
    // The n curve exists and its wavelengths equal the target value for value.
    bool is_exact(std::string_view name) const;
    void set_target(Grid grid);
    void invalidate(std::optional<std::string_view> name = std::nullopt) const;

    const WeaverSettings& settings() const { return settings_; }
    bool strict() const { return settings_.strict; }
    // Answers given before keep their memo.
    void set_strict(bool strict) { settings_.strict = strict; }

private:
    std::string key_text(std::string_view label, std::string_view name) const;

    std::shared_ptr<const WovenBackend> backend_;
    Grid target_;
    WeaverSettings settings_;
    mutable providers::NkMemo memo_;
};

}  // namespace orvenna::structure::weaver
