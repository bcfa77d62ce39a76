// Weaving and unweaving.
//
// Unweaving distributes a curve given on one supplied grid onto the frames
// that exist, by exact wavelength match (a supplied point matches a frame
// point it is not below and exceeds by less than 1e-12 nm), never by
// interpolation. Which frames a grid feeds, and from which positions, is its
// distribution plan: it depends only on the grid and the frame list, so it is
// cached under the grid's XXH3-128 and stamped with the generation (the count
// of frames added) it was computed at. Weaving concatenates a key's fragments
// in the order of their first wavelength.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "core/error.hpp"
#include "core/format.hpp"
#include "core/interrupt.hpp"
#include "core/pool.hpp"
#include "core/search.hpp"
#include "spectralweave/messages.hpp"
#include "spectralweave/opticalweaver.hpp"

namespace orvenna::spectralweave::opticalweaver {

namespace {

constexpr double kMatchTolerance = 1e-12;  // nm

// The part of the supplied grid s feeding the frame grid w, or nullopt when no
// point matches.
std::optional<SliceOrIndices> match_frame(std::span<const double> s, const SpectralDataFrame& frame) {
    const std::span<const double> w = frame.wavelength();
    const std::size_t n = s.size(), m = w.size();
    const std::size_t f = core::first_not_below(s, frame.wl_min());
    const std::size_t v = core::first_above(s, frame.wl_max());
    if (v >= f && v - f == m && std::equal(w.begin(), w.end(), s.begin() + static_cast<std::ptrdiff_t>(f)))
        return Slice{f, v};

    core::vec<std::size_t> matched;
    std::size_t c = std::min(f, n);
    for (std::size_t k = 0; k < m; ++k) {
        while (c < n && s[c] < w[k]) ++c;
        if (c < n && s[c] - w[k] < kMatchTolerance) matched.push_back(c++);
    }
    if (matched.empty()) return std::nullopt;
    if (matched.back() - matched.front() + 1 == matched.size()) return Slice{matched.front(), matched.back() + 1};
    return Indices{std::move(matched)};
}

// The range [lo, hi) of supplied positions covered by the plan's runs.
std::optional<std::pair<std::size_t, std::size_t>> shared_range(const Plan& plan) {
    std::optional<std::pair<std::size_t, std::size_t>> range;
    for (const PlanEntry& e : plan)
        if (const auto* s = std::get_if<Slice>(&e.part))
            range = range ? std::pair{std::min(range->first, s->start), std::max(range->second, s->end)}
                          : std::pair{s->start, s->end};
    return range;
}

core::Status check_cover(const Plan& plan) {
    for (const PlanEntry& e : plan) {
        const std::size_t m = e.frame->wavelength().size();
        if (e.matched() != m)
            return core::fail(
                core::fmt::format(msg::PARTIAL_COVER, e.matched(), m, e.frame->wl_min(), e.frame->wl_max()));
    }
    return {};
}

core::Status check_length(const OpticalKey& key, std::size_t n_values, std::size_t n_grid) {
    if (n_values == n_grid) return {};
    return core::fail(core::fmt::format(msg::UNWEAVE_LENGTH, key.angle, *key.type, *key.polarisation, n_values,
                                        n_grid));
}

}  // namespace

std::size_t PlanEntry::matched() const noexcept {
    if (const auto* s = std::get_if<Slice>(&part)) return s->end - s->start;
    return std::get<Indices>(part).positions.size();
}

OpticalWeaver::OpticalWeaver(std::size_t cache_size) : plans_(cache_size) {}

core::Result<bool> OpticalWeaver::set_data(const OpticalKey& key, std::span<const double> values,
                                           std::span<const double> grid) {
    // A frame made for a curve of the wrong length stays in the collection, so
    // it is a structural change too: cached plans must learn of it.
    bool frame_created = false;
    auto created = collection_.set_data(key, values, grid, &frame_created);
    if (frame_created) bump_generation();
    return created;
}

Plan OpticalWeaver::compute_plan(std::span<const double> grid) const {
    Plan plan;
    if (grid.empty()) return plan;
    const double lo = grid.front(), hi = grid.back();
    for (const FramePtr& frame : collection_.frames_snapshot()) {
        if (!(frame->wl_min() <= hi && frame->wl_max() >= lo)) continue;
        if (auto part = match_frame(grid, *frame)) plan.push_back(PlanEntry{frame, std::move(*part)});
    }
    return plan;
}

core::Result<Plan> OpticalWeaver::resolve_plan(std::span<const double> grid) {
    const core::hash::Hash128 h = core::hash::grid_hash(grid);
    const std::uint64_t g = generation_.load();
    {
        std::unique_lock lock(plans_lock_);
        if (CachedPlan* hit = plans_.get(h)) {
            if (hit->generation == g && core::hash::same_bits(*hit->grid, grid)) return hit->plan;
            plans_.erase(h);  // stale, or another grid with the same hash
        }
    }
    Plan plan = compute_plan(grid);
    {
        std::unique_lock lock(plans_lock_);
        plans_.insert(h, CachedPlan{g, make_buffer(grid), plan});
    }
    return plan;
}

core::Result<std::size_t> OpticalWeaver::unweave(const OpticalKey& key, std::span<const double> grid,
                                                 std::span<const double> values) {
    auto plan = resolve_plan(grid);
    if (!plan) return core::fail(std::move(plan.error()));
    if (auto ok = check_cover(*plan); !ok) return core::fail(std::move(ok.error()));
    if (auto ok = check_length(key, values.size(), grid.size()); !ok) return core::fail(std::move(ok.error()));
    return unweave_one(*plan, key, shared_range(*plan), values);
}

namespace {

// What one curve gives each frame of the plan, in plan order; nothing is
// stored yet.
core::vec<SpectralData> parts_of(const Plan& plan, std::optional<std::pair<std::size_t, std::size_t>> range,
                                 std::span<const double> values) {
    Buffer shared;
    if (range) shared = make_buffer(values.subspan(range->first, range->second - range->first));
    core::vec<SpectralData> parts;
    parts.reserve(plan.size());
    for (const PlanEntry& e : plan) {
        if (const auto* s = std::get_if<Slice>(&e.part)) {
            parts.push_back(shared ? SpectralData{shared, s->start - range->first, s->end - s->start}
                                   : SpectralData::copy_of(values.subspan(s->start, s->end - s->start)));
        } else {
            const auto& positions = std::get<Indices>(e.part).positions;
            core::vec<double> picked = core::uninit_vec<double>(positions.size());
            for (std::size_t i = 0; i < positions.size(); ++i) picked[i] = values[positions[i]];
            parts.push_back(SpectralData{make_buffer(std::move(picked)), 0, positions.size()});
        }
    }
    return parts;
}

// Stores one key's parts in the plan's frames, and lists the frames that
// did not hold the key under it.
core::Result<std::size_t> store_parts(OpticalCollection& collection, const Plan& plan, const OpticalKey& key,
                                      core::vec<SpectralData> parts) {
    FrameList fresh;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        auto is_new = plan[i].frame->set_data(key, std::move(parts[i]));
        if (!is_new) return core::fail(std::move(is_new.error()));
        if (*is_new) fresh.push_back(plan[i].frame);
    }
    if (!fresh.empty()) collection.map_frames_to_key(key, fresh.span());
    return plan.size();
}

}  // namespace

core::Result<std::size_t> OpticalWeaver::unweave_one(const Plan& plan, const OpticalKey& key,
                                                     std::optional<std::pair<std::size_t, std::size_t>> range,
                                                     std::span<const double> values) {
    return store_parts(collection_, plan, key, parts_of(plan, range, values));
}

StagedParts::StagedParts(StagedParts&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)),
      made_(std::exchange(other.made_, 0)),
      room_(std::exchange(other.room_, 0)),
      n_keys_(std::exchange(other.n_keys_, 1)),
      moved_from_(std::exchange(other.moved_from_, false)) {}

StagedParts& StagedParts::operator=(StagedParts&& other) noexcept {
    if (this != &other) {
        release();
        slots_ = std::exchange(other.slots_, nullptr);
        made_ = std::exchange(other.made_, 0);
        room_ = std::exchange(other.room_, 0);
        n_keys_ = std::exchange(other.n_keys_, 1);
        moved_from_ = std::exchange(other.moved_from_, false);
    }
    return *this;
}

StagedParts::~StagedParts() { release(); }

void StagedParts::reserve(std::size_t n_frames, std::size_t n_keys) {
    release();
    n_keys_ = std::max<std::size_t>(n_keys, 1);
    const std::size_t room = n_frames * n_keys;
    if (room) slots_ = core::mi_allocator<SpectralData>{}.allocate(room);
    room_ = room;
}

void StagedParts::make_to(std::size_t end) {
    ORVENNA_INVARIANT(end <= room_, "staged parts beyond their room");
    for (; made_ < end; ++made_) std::construct_at(slots_ + made_);
}

bool StagedParts::release_some(std::size_t budget) noexcept {
    if (!moved_from_) {
        const std::size_t stop = made_ > budget ? made_ - budget : 0;
        for (; made_ > stop; --made_) std::destroy_at(slots_ + made_ - 1);
        if (made_ != 0) return false;
    } else if (made_ != 0) {
        // Nothing to destroy: the pages of a hundred MB of slots go back a
        // slice at a time rather than all at once with the room.
        const std::size_t per_page = std::max<std::size_t>(1, core::mem::page_bytes() / sizeof(SpectralData));
        const std::size_t n = std::min(made_, budget * per_page);
        core::mem::give_back_pages(slots_ + made_ - n, slots_ + made_);
        made_ -= n;
        if (made_ != 0) return false;
    }
    made_ = 0;
    release();
    return true;
}

void StagedParts::release() noexcept {
    if (!slots_) return;
    // Whole frames on the pool; the slots of a frame left partly made (the
    // staging stopped while making them) on this thread. A moved-from slot
    // holds no buffer, and its destructor does nothing.
    const std::size_t n_keys = n_keys_, n_frames = made_ / n_keys;
    if (!moved_from_) {
        core::pool::parallel_chunks(n_keys, serial_below(n_frames, n_keys), [&](std::size_t k0, std::size_t k1) {
            for (std::size_t f = 0; f < n_frames; ++f)
                for (std::size_t k = k0; k < k1; ++k) std::destroy_at(slots_ + f * n_keys + k);
        });
        for (std::size_t i = n_frames * n_keys; i < made_; ++i) std::destroy_at(slots_ + i);
    }
    core::mi_allocator<SpectralData>{}.deallocate(slots_, room_);
    slots_ = nullptr;
    made_ = room_ = 0;
    moved_from_ = false;
}

namespace {

core::vec<FramePtr> frames_of(const Plan& plan) {
    core::vec<FramePtr> frames;
    frames.reserve(plan.size());
    for (const PlanEntry& e : plan) frames.push_back(e.frame);
    return frames;
}

}  // namespace

core::Result<std::size_t> OpticalWeaver::unweave_collection(std::span<const double> grid, Batch batch) {
    // One curve is checked and stored as unweave does it (the same checks in
    // the same order, the same curves and listing), without the staging that
    // many keys on many frames need.
    if (batch.size() == 1) return unweave(batch.begin()->first, grid, batch.begin()->second);
    auto staged = stage_collection(grid, std::move(batch));
    if (!staged) return core::fail(std::move(staged.error()));
    return store_staged(std::move(*staged));
}

core::Result<StagedBatch> OpticalWeaver::stage_collection(std::span<const double> grid, Batch batch,
                                                          std::size_t join_from_pairs) {
    StagedBatch out;
    if (auto staged = stage_collection(grid, std::move(batch), out, join_from_pairs); !staged)
        return core::fail(std::move(staged.error()));
    return out;
}

core::Status OpticalWeaver::stage_collection(std::span<const double> grid, Batch batch, StagedBatch& out,
                                             std::size_t join_from_pairs) {
    if (batch.empty()) return {};
    auto plan = resolve_plan(grid);
    if (!plan) return core::fail(std::move(plan.error()));
    if (auto ok = check_cover(*plan); !ok) return core::fail(std::move(ok.error()));

    core::vec<std::pair<OpticalKey, std::span<const double>>> items(batch.begin(), batch.end());
    batch.clear();
    for (const auto& [key, values] : items)
        if (auto ok = check_length(key, values.size(), grid.size()); !ok) return core::fail(std::move(ok.error()));

    const auto range = shared_range(*plan);
    const std::size_t n_keys = items.size();
    const std::size_t n_frames = plan->size();
    out.keys.reserve(n_keys);
    for (const auto& item : items) out.keys.push_back(item.first);
    // Every key's parts are made here, the caller's interrupt poll asked
    // before each key; once it says stop the staging fails and nothing is
    // stored. parts[f * n_keys + k] is what key k gives frame f: millions of
    // slots for many keys on many frames, laid out in pieces that answer the
    // poll too.
    out.parts.reserve(n_frames, n_keys);
    if (!core::interrupt::in_pieces(0, n_frames * n_keys, core::interrupt::kPointsPerPoll,
                                    [&](std::size_t, std::size_t end) { out.parts.make_to(end); }))
        return core::fail(core::interrupt::kInterrupted);
    core::interrupt::parallel_for(n_keys, serial_below(n_frames, n_keys), [&](std::size_t k) {
        if (core::interrupt::requested()) return;
        auto made = parts_of(*plan, range, items[k].second);
        for (std::size_t f = 0; f < n_frames; ++f) out.parts[f * n_keys + k] = std::move(made[f]);
    });
    if (core::interrupt::stopped()) return core::fail(core::interrupt::kInterrupted);
    // Where the frames hold the keys already, and the keys new to each frame
    // in a map of its own; then how the keys are to list the frames new to
    // them. The store of many keys on many frames then neither hashes nor
    // searches for them again, nor makes an entry. A small batch is stored
    // at once, and the extra passes would only add to it.
    if (serial_below(n_frames, n_keys) != 0) {
        out.plan = std::move(*plan);
        return {};
    }
    out.held.reserve(n_frames * n_keys);
    if (!core::interrupt::in_pieces(0, n_frames * n_keys, core::interrupt::kPointsPerPoll,
                                    [&](std::size_t, std::size_t end) { out.held.resize(end); }))
        return core::fail(core::interrupt::kInterrupted);
    out.changes.resize(n_frames);
    out.added.resize(n_frames);
    const bool join = n_frames * n_keys >= join_from_pairs;
    // The keys new to a frame of many curves go into its map now, hidden
    // until the store: filing millions of entries is the long part of such a
    // store, and here it can stop between frames. The plan goes with the
    // batch first, so that a batch stopped here knows where it hid keys.
    if (join) out.hidden = std::allocate_shared<HiddenKeys>(core::mi_allocator<HiddenKeys>{}, out.keys);
    out.plan = std::move(*plan);
    core::interrupt::parallel_for(n_frames, serial_below(n_frames, n_keys), [&](std::size_t f) {
        if (core::interrupt::requested()) return;
        const std::size_t at = f * n_keys;
        out.changes[f] = out.plan[f].frame->find_many(
            std::span<const OpticalKey>(out.keys), std::span<SpectralData*>(out.held.data() + at, n_keys),
            std::span<SpectralData>(out.parts.data() + at, n_keys), join, out.added[f], out.hidden);
    });
    if (core::interrupt::stopped()) return core::fail(core::interrupt::kInterrupted);
    if (join) {
        // Millions of pairs: in pieces that answer the poll.
        auto fresh = core::uninit_vec<std::uint8_t>(n_frames * n_keys);
        bool any_fresh = false;
        if (!core::interrupt::in_pieces(0, fresh.size(), core::interrupt::kPointsPerPoll,
                                        [&](std::size_t b, std::size_t e) {
                                            for (std::size_t i = b; i < e; ++i) {
                                                fresh[i] = out.held[i] ? 0 : 1;
                                                any_fresh |= fresh[i] != 0;
                                            }
                                        }))
            return core::fail(core::interrupt::kInterrupted);
        if (any_fresh && !collection_.stage_listing(std::span<const OpticalKey>(out.keys), frames_of(out.plan),
                                                    fresh, out.listing))
            return core::fail(core::interrupt::kInterrupted);
    }
    return {};
}

bool OpticalWeaver::stage_runs_long(std::size_t grid_size, std::size_t n_keys) const {
    // Some sixty thousand values or parts: well under a millisecond.
    constexpr double kLongFromWork = 1 << 16;
    const double per_key = static_cast<double>(grid_size) + static_cast<double>(collection_.frame_count());
    return per_key * static_cast<double>(n_keys) >= kLongFromWork;
}

core::Result<std::size_t> OpticalWeaver::store_staged(StagedBatch staged, StagedBatch* spent) {
    auto stored = store_in_place(staged);
    if (spent && staged.parts.moved_from()) *spent = std::move(staged);
    return stored;
}

core::Result<std::size_t> OpticalWeaver::store_in_place(StagedBatch& staged) {
    const std::size_t n_keys = staged.keys.size();
    const std::size_t n_frames = staged.plan.size();
    if (n_keys == 0) return std::size_t{0};
    // Frame by frame, each frame's lock taken once for all its keys (its map
    // then stays in cache). fresh[f * n_keys + k] marks a key new in frame f.
    core::vec<std::uint8_t> fresh(n_frames * n_keys);
    core::vec<core::Status> stored(n_frames);
    // kept: some frame's slots took back a curve it replaced (or kept one).
    std::atomic<bool> any_fresh{false}, all_as_found{true}, kept{false};
    const bool found = !staged.held.empty();
    core::pool::parallel_for(n_frames, serial_below(n_frames, n_keys), [&](std::size_t f) {
        const std::size_t at = f * n_keys;
        const std::span<std::uint8_t> new_here(fresh.data() + at, n_keys);
        const std::span<const OpticalKey> keys(staged.keys);
        const std::span<SpectralData> data(staged.parts.data() + at, n_keys);
        SpectralDataFrame& frame = *staged.plan[f].frame;
        // Stored as found, keys all new leave every slot moved from.
        bool moved_from = false;
        if (found) {
            auto as_found = frame.set_many(keys, data, new_here,
                                           std::span<SpectralData* const>(staged.held.data() + at, n_keys),
                                           staged.changes[f], staged.added[f], staged.hidden.get());
            if (!as_found) {
                stored[f] = core::fail(std::move(as_found.error()));
            } else if (!*as_found) {
                all_as_found.store(false, std::memory_order_relaxed);
            }
            moved_from = as_found && *as_found;
        } else {
            stored[f] = frame.set_many(keys, data, new_here);
        }
        const auto n_new = static_cast<std::size_t>(std::ranges::count(new_here, std::uint8_t{1}));
        if (n_new != 0) any_fresh.store(true, std::memory_order_relaxed);
        if (!moved_from || n_new != n_keys) kept.store(true, std::memory_order_relaxed);
    });
    for (auto& st : stored)
        if (!st) return core::fail(std::move(st.error()));
    // Every frame has shown the keys it hid.
    staged.hidden.reset();
    if (!kept.load(std::memory_order_relaxed)) staged.parts.all_moved_from();
    if (!any_fresh.load(std::memory_order_relaxed)) return n_keys * n_frames;
    // The frames that did not hold a key are listed under it, in plan order:
    // as worked out at staging when every frame was stored as found then.
    if (found && all_as_found.load(std::memory_order_relaxed) && staged.listing.size() == n_keys) {
        collection_.commit_listing(std::span<const OpticalKey>(staged.keys), staged.listing);
    } else {
        collection_.map_frames_to_keys(std::span<const OpticalKey>(staged.keys), frames_of(staged.plan), fresh);
    }
    return n_keys * n_frames;
}

StagedBatch::~StagedBatch() {
    if (keys.empty()) return;  // moved from, or a batch of nothing
    const std::size_t serial = serial_below(added.size(), keys.size());
    if (hidden) {
        hidden->abandoned.store(true, std::memory_order_relaxed);
        core::pool::parallel_for(plan.size(), serial,
                                 [&](std::size_t f) { plan[f].frame->drop_hidden(hidden.get(), SIZE_MAX); });
    }
    core::pool::parallel_for(added.size(), serial, [&](std::size_t f) { added[f].reset(); });
    core::pool::parallel_for(listing.size(), serial, [&](std::size_t k) { listing[k].frames = KeyFrames(); });
}

bool StagedBatch::release_some(std::size_t budget) noexcept {
    budget = std::max<std::size_t>(budget, 1);
    std::size_t spent = 0;
    if (hidden) {
        // The keys hidden in frames go first, the last frame first.
        hidden->abandoned.store(true, std::memory_order_relaxed);
        while (!plan.empty()) {
            const auto [dropped, done] = plan.back().frame->drop_hidden(hidden.get(), budget - spent);
            spent += dropped + 1;
            if (!done) return false;
            plan.pop_back();
            if (spent >= budget) return false;
        }
        hidden.reset();
    }
    // A map larger than what is left of the budget goes an entry at a time.
    while (!added.empty() && spent < budget) {
        if (auto& map = added.back(); map && map->size() > budget - spent) {
            for (; spent < budget; ++spent) map->erase(map->begin());
            return false;
        }
        spent += added.back() ? added.back()->size() : 1;
        added.pop_back();
    }
    for (; !listing.empty() && spent < budget; listing.pop_back()) spent += listing.back().frames.list().size() + 1;
    if (spent >= budget) return false;
    std::size_t left = budget - spent;
    if (!core::release_pages_back(held, left) || left == 0 || !parts.release_some(left)) return false;
    // Nothing is left the destructor would visit.
    const auto drop = [](auto& v) { std::remove_reference_t<decltype(v)>().swap(v); };
    drop(added);
    drop(listing);
    drop(held);
    drop(changes);
    drop(keys);
    drop(plan);
    return true;
}

// The key's fragments in the order of their first wavelength (unstable: equal
// starts come out in no defined order); nullopt when the key has no entry.
std::optional<Fragments> OpticalWeaver::fragments(const OpticalKey& key) const {
    auto frames = collection_.frames_for_key(key);
    if (!frames) return std::nullopt;
    Fragments out;
    for (const FramePtr& f : *frames)
        if (auto data = f->get_data(key)) out.push_back(Fragment{f, std::move(*data)});
    std::sort(out.begin(), out.end(), [](const Fragment& a, const Fragment& b) {
        return total_order_key(a.frame->wl_min()) < total_order_key(b.frame->wl_min());
    });
    return out;
}

namespace {

std::size_t total_points(const Fragments& parts) {
    std::size_t n = 0;
    for (const Fragment& p : parts) n += p.frame->wavelength().size();
    return n;
}

core::vec<double> woven_grid(const Fragments& parts) {
    core::vec<double> out;
    out.reserve(total_points(parts));
    for (const Fragment& p : parts) out.insert(out.end(), p.frame->wavelength().begin(), p.frame->wavelength().end());
    return out;
}

core::vec<double> woven_values(const Fragments& parts) {
    core::vec<double> out;
    out.reserve(total_points(parts));
    for (const Fragment& p : parts) {
        const auto v = p.data.values();
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

// Identity of a fragment sequence: the frames in woven order.
struct SequenceHash {
    std::uint64_t seed = core::hash::random_seed();
    std::size_t operator()(const core::vec<const SpectralDataFrame*>& s) const noexcept {
        return core::hash::keyed(s.data(), s.size() * sizeof(s[0]), seed);
    }
};

}  // namespace

core::Result<Woven> OpticalWeaver::get_weaved(const OpticalKey& key) const {
    auto parts = fragments(key);
    if (!parts) return core::fail(msg::WEAVE_KEY_NOT_FOUND);
    return Woven{woven_grid(*parts), woven_values(*parts)};
}

core::vec<WovenGroup> OpticalWeaver::get_weaved_collections() const {
    core::vec<WovenGroup> groups;
    // Keys woven from the same frames in the same order share their grid
    // bytes, so each distinct sequence is woven, hashed and matched once.
    // Different sequences can still weave equal grids: groups are found by
    // grid hash and confirmed bit for bit, so a collision opens a group of
    // its own instead of merging two grids.
    std::unordered_map<core::vec<const SpectralDataFrame*>, std::size_t, SequenceHash, std::equal_to<>,
                       core::mi_allocator<std::pair<const core::vec<const SpectralDataFrame*>, std::size_t>>>
        by_sequence;
    std::unordered_map<core::hash::Hash128, core::SmallVec<std::size_t, 1>, core::hash::Hash128Hasher,
                       std::equal_to<>,
                       core::mi_allocator<std::pair<const core::hash::Hash128, core::SmallVec<std::size_t, 1>>>>
        by_hash;
    for (const OpticalKey& key : collection_.keys()) {
        auto parts = fragments(key);
        if (!parts || parts->empty()) continue;
        core::vec<const SpectralDataFrame*> sequence;
        sequence.reserve(parts->size());
        for (const Fragment& p : *parts) sequence.push_back(p.frame.get());
        auto [seq, fresh] = by_sequence.try_emplace(std::move(sequence), 0);
        if (fresh) {
            core::vec<double> grid = woven_grid(*parts);
            auto& candidates = by_hash[core::hash::grid_hash(grid)];
            std::size_t found = groups.size();
            for (std::size_t gi : candidates)
                if (core::hash::same_bits(groups[gi].wavelengths, grid)) found = gi;
            if (found == groups.size()) {
                candidates.push_back(found);
                groups.push_back(WovenGroup{std::move(grid), {}});
            }
            seq->second = found;
        }
        groups[seq->second].curves.emplace_back(key, woven_values(*parts));
    }
    return groups;
}

void OpticalWeaver::invalidate_cache() {
    std::unique_lock lock(plans_lock_);
    plans_.clear();
}

}  // namespace orvenna::spectralweave::opticalweaver
