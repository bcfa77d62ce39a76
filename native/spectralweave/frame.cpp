// Curve keys, stored curves and frames of one wavelength grid.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>

#include "core/error.hpp"
#include "core/format.hpp"
#include "core/interrupt.hpp"
#include "spectralweave/messages.hpp"
#include "spectralweave/opticalweaver.hpp"

namespace orvenna::spectralweave::opticalweaver {

namespace {

// Frame numbers are unique across the process and every thread.
std::atomic<std::uint64_t> next_uid{0};

Text make_text(std::string s) {
    return std::allocate_shared<const std::string>(core::mi_allocator<std::string>{}, std::move(s));
}

}  // namespace

Buffer make_buffer(std::span<const double> values) {
    return std::allocate_shared<const core::vec<double>>(core::mi_allocator<core::vec<double>>{}, values.begin(),
                                                         values.end());
}

Buffer make_buffer(core::vec<double>&& values) {
    return std::allocate_shared<const core::vec<double>>(core::mi_allocator<core::vec<double>>{}, std::move(values));
}

std::optional<Buffer> make_buffer_polled(std::span<const double> values) {
    core::vec<double> out = core::uninit_vec<double>(values.size());
    const bool whole =
        core::interrupt::in_pieces(0, values.size(), core::hash::kPollPiece, [&](std::size_t b, std::size_t e) {
            // A page at a time: a copy of megabytes in one go streams past
            // the cache, which is slower into pages not yet mapped.
            constexpr std::size_t kPage = 4096 / sizeof(double);
            for (std::size_t c = b; c < e; c += kPage)
                std::memcpy(out.data() + c, values.data() + c, std::min(kPage, e - c) * sizeof(double));
        });
    if (!whole) return std::nullopt;
    return make_buffer(std::move(out));
}

// ---- OpticalKey ----

OpticalKey OpticalKey::from(double angle, std::string type, std::string polarisation) {
    return OpticalKey{make_text(std::move(type)), make_text(std::move(polarisation)), angle};
}

std::tuple<double, std::string, std::string> OpticalKey::as_tuple() const {
    return {angle, *type, *polarisation};
}

std::uint64_t OpticalKey::angle_bits() const noexcept { return std::bit_cast<std::uint64_t>(angle); }

bool operator==(const OpticalKey& a, const OpticalKey& b) noexcept {
    return a.angle_bits() == b.angle_bits() && *a.type == *b.type && *a.polarisation == *b.polarisation;
}

std::int64_t total_order_key(double x) noexcept {
    const auto i = std::bit_cast<std::int64_t>(x);
    return i ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(i >> 63) >> 1);
}

bool key_before(const OpticalKey& a, const OpticalKey& b) noexcept {
    const std::int64_t x = total_order_key(a.angle), y = total_order_key(b.angle);
    if (x != y) return x < y;
    if (const int c = a.type->compare(*b.type); c != 0) return c < 0;
    return *a.polarisation < *b.polarisation;
}

std::size_t OpticalKeyHash::operator()(const OpticalKey& k) const noexcept {
    const std::uint64_t bits = k.angle_bits();
    std::uint64_t h = core::hash::keyed(&bits, sizeof bits, seed);
    h = core::hash::keyed(*k.type, h);
    return core::hash::keyed(*k.polarisation, h);
}

// ---- SpectralData ----

SpectralData SpectralData::copy_of(std::span<const double> values) {
    return SpectralData{make_buffer(values), 0, values.size()};
}

std::span<const double> SpectralData::values() const {
    ORVENNA_INVARIANT(buffer && offset + len <= buffer->size() && offset <= buffer->size(),
                      "SpectralData view beyond its buffer");
    return {buffer->data() + offset, len};
}

// ---- HiddenKeys ----

HiddenKeys::HiddenKeys(std::span<const OpticalKey> batch_keys) : keys(batch_keys.begin(), batch_keys.end()) {
    index.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) index.try_emplace(keys[i], static_cast<std::uint32_t>(i));
}

// ---- SpectralDataFrame ----

core::Result<FramePtr> SpectralDataFrame::create(std::span<const double> wavelength) {
    const std::uint64_t uid = next_uid.fetch_add(1);
    if (wavelength.empty()) return core::fail(msg::EMPTY_GRID);
    for (std::size_t i = 0; i + 1 < wavelength.size(); ++i)
        if (!(wavelength[i] < wavelength[i + 1])) return core::fail(msg::GRID_NOT_INCREASING);
    return std::allocate_shared<SpectralDataFrame>(core::mi_allocator<SpectralDataFrame>{}, Passkey{}, uid,
                                                   make_buffer(wavelength));
}

core::Result<FramePtr> SpectralDataFrame::create_polled(std::span<const double> wavelength) {
    const std::uint64_t uid = next_uid.fetch_add(1);
    if (wavelength.empty()) return core::fail(msg::EMPTY_GRID);
    // Pieces that overlap by one value, so that every step is checked once.
    const std::size_t n = wavelength.size();
    bool rising = true;
    const bool whole = core::interrupt::in_pieces(0, n - 1, core::hash::kPollPiece, [&](std::size_t b, std::size_t e) {
        if (!rising) return;
        for (std::size_t i = b; i < e; ++i)
            if (!(wavelength[i] < wavelength[i + 1])) {
                rising = false;
                return;
            }
    });
    if (!whole) return core::fail(core::interrupt::kInterrupted);
    if (!rising) return core::fail(msg::GRID_NOT_INCREASING);
    auto grid = make_buffer_polled(wavelength);
    if (!grid) return core::fail(core::interrupt::kInterrupted);
    return std::allocate_shared<SpectralDataFrame>(core::mi_allocator<SpectralDataFrame>{}, Passkey{}, uid,
                                                   std::move(*grid));
}

SpectralDataFrame::SpectralDataFrame(Passkey, std::uint64_t uid, Buffer grid)
    : uid_(uid), grid_(std::move(grid)), wl_min_(grid_->front()), wl_max_(grid_->back()) {}

std::size_t SpectralDataFrame::len() const {
    std::shared_lock lock(lock_);
    return curves_.size() - (hidden_ ? hidden_->count : 0);
}

core::vec<OpticalKey> SpectralDataFrame::keys() const {
    std::shared_lock lock(lock_);
    if (!hidden_ || hidden_->count == 0) return keys_of(curves_);
    core::vec<OpticalKey> out;
    out.reserve(curves_.size() - hidden_->count);
    for (const auto& entry : curves_)
        if (!is_hidden(entry.first)) out.push_back(entry.first);
    return out;
}

std::optional<std::size_t> SpectralDataFrame::hidden_place(const OpticalKey& key) const {
    if (!hidden_ || hidden_->count == 0) return std::nullopt;
    const auto at = hidden_->owner->index.find(key);
    if (at == hidden_->owner->index.end() || !hidden_->hides[at->second]) return std::nullopt;
    return at->second;
}

std::optional<SpectralData> SpectralDataFrame::get_data(const OpticalKey& key) const {
    std::shared_lock lock(lock_);
    auto it = curves_.find(key);
    if (it == curves_.end() || is_hidden(key)) return std::nullopt;
    return it->second;
}

bool SpectralDataFrame::put(const OpticalKey& key, SpectralData& data) {
    auto [it, inserted] = curves_.try_emplace(key, std::move(data));
    if (inserted) {
        ++changes_;
        return true;
    }
    if (const auto k = hidden_place(key)) {
        // A batch put the key here ahead of its store: this store comes
        // first, and the batch's own, if it comes, replaces it later.
        Hidden& h = *hidden_;
        h.hides[*k] = 0;
        --h.count;
        h.taken.emplace_back(*k, std::exchange(it->second, std::move(data)));
        ++changes_;
        return true;
    }
    std::swap(it->second, data);  // the stored key object stays
    return false;
}

core::Result<bool> SpectralDataFrame::set_data(const OpticalKey& key, SpectralData data,
                                               std::optional<std::span<const double>> wavelength) {
    if (wavelength && !core::hash::same_bits(*wavelength, this->wavelength()))
        return core::fail(core::fmt::format(msg::GRID_CONFLICT, uid_));
    if (data.len != grid_->size())
        return core::fail(core::fmt::format(msg::FRAME_LENGTH, uid_, data.len, grid_->size()));
    std::unique_lock lock(lock_);
    return put(key, data);
}

namespace {

// Moves every entry of `from` into `into`, which holds none of their keys:
// the nodes are relinked, not made again.
void move_entries(KeyMap<SpectralData>& into, KeyMap<SpectralData>& from) {
    while (!from.empty()) into.insert(from.extract(from.begin()));
}

}  // namespace

core::Status SpectralDataFrame::set_many(std::span<const OpticalKey> keys, std::span<SpectralData> data,
                                        std::span<std::uint8_t> fresh) {
    for (const SpectralData& d : data)
        if (d.len != grid_->size()) return core::fail(core::fmt::format(msg::FRAME_LENGTH, uid_, d.len, grid_->size()));
    std::unique_lock lock(lock_);
    store_each(keys, data, fresh);
    return {};
}

void SpectralDataFrame::store_each(std::span<const OpticalKey> keys, std::span<SpectralData> data,
                                   std::span<std::uint8_t> fresh) {
    for (std::size_t i = 0; i < keys.size(); ++i) fresh[i] = put(keys[i], data[i]) ? 1 : 0;
}

std::uint64_t SpectralDataFrame::find_many(std::span<const OpticalKey> keys, std::span<SpectralData*> held,
                                           std::span<SpectralData> data, bool join,
                                           std::optional<KeyMap<SpectralData>>& added,
                                           const std::shared_ptr<HiddenKeys>& hide) {
    // Hiding writes to the map; a search alone only reads it.
    std::unique_lock<std::shared_mutex> writing(lock_, std::defer_lock);
    std::shared_lock<std::shared_mutex> reading(lock_, std::defer_lock);
    if (hide) {
        writing.lock();
        // What a batch that will not be stored left here goes first.
        if (hidden_ && hidden_->owner->abandoned.load(std::memory_order_relaxed)) drop_hidden_locked(SIZE_MAX);
    } else {
        reading.lock();
    }
    std::size_t n_added = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto it = curves_.find(keys[i]);
        held[i] = it == curves_.end() || is_hidden(keys[i]) ? nullptr : &it->second;
        n_added += held[i] ? 0 : 1;
    }
    // Keys hidden for another batch are in the map though new to the frame:
    // it neither joins nor hides more until they are shown or dropped.
    if (n_added == 0 || hidden_) return changes_;
    if (join && curves_.size() <= kFewToJoin) {
        // As many buckets as the frame's map would have grown to taking the
        // keys one by one (its count doubled until they fit): a map filled
        // to the brim would make every later search walk longer chains.
        std::size_t buckets = std::max<std::size_t>(curves_.bucket_count(), 1);
        while (static_cast<float>(buckets) * curves_.max_load_factor() <
               static_cast<float>(curves_.size() + n_added))
            buckets *= 2;
        // The frame's own hasher (its seed): no new seed to draw for each
        // frame.
        added.emplace(buckets, curves_.hash_function());
        // A curve of the wrong length stays where it is, for set_many to
        // refuse.
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (!held[i] && data[i].len == grid_->size()) added->try_emplace(keys[i], std::move(data[i]));
        return changes_;
    }
    if (!hide) return changes_;
    Hidden& h = hidden_.emplace(Hidden{hide, core::vec<std::uint8_t>(keys.size()), 0, {}});
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (held[i] || data[i].len != grid_->size()) continue;
        curves_.try_emplace(keys[i], std::move(data[i]));
        h.hides[i] = 1;
        ++h.count;
    }
    ++changes_;
    return changes_;
}

core::Result<bool> SpectralDataFrame::set_many(std::span<const OpticalKey> keys, std::span<SpectralData> data,
                                              std::span<std::uint8_t> fresh, std::span<SpectralData* const> held,
                                              std::uint64_t changes, std::optional<KeyMap<SpectralData>>& added,
                                              const HiddenKeys* hide) {
    const auto take_back = [&] {
        if (!added) return;
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (!data[i].buffer) data[i] = std::move(added->find(keys[i])->second);
        added.reset();
    };
    // find_many moved into `added`, or into the map hidden, every new curve
    // of the right length; every curve left has yet to be checked.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (data[i].buffer && data[i].len != grid_->size()) {
            const std::size_t len = data[i].len;
            take_back();
            return core::fail(core::fmt::format(msg::FRAME_LENGTH, uid_, len, grid_->size()));
        }
    }
    std::unique_lock lock(lock_);
    const bool hid = hide && hidden_ && hidden_->owner.get() == hide;
    if (changes != changes_) {
        take_back();
        core::vec<std::uint8_t> shown;
        if (hid) {
            // The keys still hidden are shown as they are; those another
            // store took meanwhile are stored again, this store being later.
            shown = std::move(hidden_->hides);
            for (auto& [k, curve] : hidden_->taken) data[k] = std::move(curve);
            hidden_.reset();
            ++changes_;
        }
        for (std::size_t i = 0; i < keys.size(); ++i) fresh[i] = !shown.empty() && shown[i] ? 1 : put(keys[i], data[i]);
        return false;
    }
    // The curves replaced go back to the caller, who releases them; a key
    // new to the frame and neither hidden nor in `added` is stored as
    // set_many does.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i + kAhead < held.size() && held[i + kAhead]) __builtin_prefetch(held[i + kAhead], 1);
        fresh[i] = held[i] ? 0 : 1;
        if (held[i]) {
            std::swap(*held[i], data[i]);
        } else if (data[i].buffer) {
            put(keys[i], data[i]);
        }
    }
    if (hid) {
        // Unchanged since they were hidden: all of them are shown at once.
        hidden_.reset();
        ++changes_;
    }
    if (added) {
        // The frame's few entries join the map made for the new ones, which
        // has room for them.
        changes_ += added->size();
        curves_.swap(*added);
        move_entries(curves_, *added);
    }
    return true;
}

std::optional<SpectralData> SpectralDataFrame::remove(const OpticalKey& key) {
    std::unique_lock lock(lock_);
    auto it = curves_.find(key);
    if (it == curves_.end() || is_hidden(key)) return std::nullopt;
    SpectralData out = std::move(it->second);
    curves_.erase(it);
    ++changes_;
    return out;
}

std::pair<std::size_t, bool> SpectralDataFrame::drop_hidden(const HiddenKeys* hide, std::size_t budget) {
    std::unique_lock lock(lock_);
    if (!hidden_ || hidden_->owner.get() != hide) return {0, true};
    return drop_hidden_locked(budget);
}

std::pair<std::size_t, bool> SpectralDataFrame::drop_hidden_locked(std::size_t budget) {
    Hidden& h = *hidden_;
    std::size_t dropped = 0;
    for (std::size_t k = h.hides.size(); k-- > 0 && dropped < budget;) {
        if (!h.hides[k]) continue;
        curves_.erase(h.owner->keys[k]);
        h.hides[k] = 0;
        --h.count;
        ++dropped;
    }
    if (h.count != 0) return {dropped, false};
    hidden_.reset();
    ++changes_;
    return {dropped, true};
}

}  // namespace orvenna::spectralweave::opticalweaver
