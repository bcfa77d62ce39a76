// The curve store: frames indexed by grid (XXH3-128 confirmed bit for bit)
// and by key, with the display-unit settings.
#include <algorithm>
#include <limits>
#include <mutex>

#include "core/interrupt.hpp"
#include "core/pool.hpp"

#include "spectralweave/messages.hpp"
#include "spectralweave/opticalweaver.hpp"

namespace orvenna::spectralweave::opticalweaver {

namespace {

// Keeps curves as shared frames, found by the hash of their wavelength grid or by key. set_data
// finds or creates the frame of a grid, stores the values in it and then lists it under the key.
// Bulk listings go straight in through map_frames_to_keys, or are prepared by stage_listing under
// a shared lock and applied by commit_listing under an exclusive one. The frame list, grid index,
// key index and the two display units each have their own lock; where two are held, grid_lock_ is
// taken before frames_lock_.
constexpr std::uint8_t kNm = 0;
constexpr std::uint8_t kRaw = 1;

std::string unit_label(std::uint8_t code) { return code == kNm ? "NM" : "RAW"; }

core::vec<double> copy(std::span<const double> v) { return core::vec<double>(v.begin(), v.end()); }

// Appends to `listed`, in order, the frames it does not list yet; returns
// their grid sizes, summed.
std::size_t append_unlisted(KeyFrames& listed, std::span<const FramePtr> frames) {
    std::size_t values = 0;
    for (const FramePtr& f : frames) {
        // Each added frame is seen by the next check, so a frame repeated within `frames` is
        // listed and counted once.
        if (listed.holds(f.get())) continue;
        values += f->wavelength().size();
        listed.add(f);
    }
    return values;
}

}  // namespace

std::size_t serial_below(std::size_t n_frames, std::size_t n_keys) {
    // A product too large for size_t is clamped to the maximum, so a huge job still counts as huge
    // instead of wrapping to a small number.
    const std::size_t pairs =
        n_frames > std::numeric_limits<std::size_t>::max() / n_keys ? std::numeric_limits<std::size_t>::max()
                                                                    : n_frames * n_keys;
    // The loops that use this threshold split their work by key, so a single key stays serial
    // whatever its frame count. Zero lets the loop go parallel; the maximum keeps it serial.
    return n_keys >= 2 && pairs >= kParallelPairs ? 0 : std::numeric_limits<std::size_t>::max();
}

// ---- KeyFrames ----

bool KeyFrames::holds(const SpectralDataFrame* frame) const {
    // Short lists have no index and are scanned; the index, once built, answers alone, so it must
    // hold every frame of the list.
    if (index_) return index_->contains(frame);
    for (const FramePtr& f : list_)
        if (f.get() == frame) return true;
    return false;
}

void KeyFrames::add(FramePtr frame) {
    // Taken before the move, which leaves `frame` null. Nothing here rejects duplicates: callers
    // check before adding.
    const SpectralDataFrame* p = frame.get();
    list_.push_back(std::move(frame));
    if (index_) {
        index_->insert(p);
    } else if (list_.size() >= kIndexedFrom) {
        // Built from the whole list, which already includes the frame just pushed; later additions
        // insert only their own pointer.
        index_ = std::make_unique<Index>();
        for (const FramePtr& f : list_) index_->insert(f.get());
    }
}

// ---- OpticalCollection ----

bool OpticalCollection::contains_key(const OpticalKey& key) const {
    std::shared_lock lock(key_lock_);
    return key_index_.contains(key);
}

core::vec<OpticalKey> OpticalCollection::keys() const {
    std::shared_lock lock(key_lock_);
    return keys_of(key_index_);
}

std::size_t OpticalCollection::key_count() const {
    std::shared_lock lock(key_lock_);
    return key_index_.size();
}

std::optional<FrameList> OpticalCollection::frames_for_key(const OpticalKey& key) const {
    std::shared_lock lock(key_lock_);
    auto it = key_index_.find(key);
    if (it == key_index_.end()) return std::nullopt;
    // The result is a list object made while the lock is held, so callers can walk it without
    // blocking writers.
    return it->second.list();
}

core::vec<FramePtr> OpticalCollection::frames_snapshot() const {
    std::shared_lock lock(frames_lock_);
    return frames_;
}

std::size_t OpticalCollection::frame_count() const {
    std::shared_lock lock(frames_lock_);
    return frames_.size();
}

FramePtr OpticalCollection::frame_at(std::size_t index) const {
    std::shared_lock lock(frames_lock_);
    // An index past the end gives null rather than an error.
    return index < frames_.size() ? frames_[index] : nullptr;
}

void OpticalCollection::append_frame(FramePtr frame) {
    std::unique_lock lock(frames_lock_);
    frames_.push_back(std::move(frame));
}

std::size_t OpticalCollection::map_frames_to_key(const OpticalKey& key, std::span<const FramePtr> frames) {
    std::unique_lock lock(key_lock_);
    // Creates the key when it is new, even if `frames` is empty.
    KeyFrames& listed = key_index_[key];
    const std::size_t before = listed.list().size();
    const std::size_t values = append_unlisted(listed, frames);
    if (values != 0) listed_values_.fetch_add(values, std::memory_order_relaxed);
    // Counts only the frames this call added, not those the key listed before.
    return listed.list().size() - before;
}

void OpticalCollection::map_frames_to_keys(std::span<const OpticalKey> keys, std::span<const FramePtr> frames,
                                           std::span<const std::uint8_t> listed) {
    const std::size_t n_keys = keys.size(), n_frames = frames.size();
    if (n_keys == 0) return;
    // Flags lie frame by frame: with 3 keys, frame 2 and key 1 are at 2 * 3 + 1 = 7.
    const auto lists = [&](std::size_t f, std::size_t k) { return listed[f * n_keys + k] != 0; };
    const std::size_t serial = serial_below(n_frames, n_keys);
    core::vec<std::uint8_t> any(n_keys);
    // Finds the keys that gain at least one candidate, before the lock is taken; the others get no
    // index entry. Each scan stops at its first set flag.
    core::pool::parallel_for(n_keys, serial, [&](std::size_t k) {
        for (std::size_t f = 0; f < n_frames && !any[k]; ++f) any[k] = lists(f, k);
    });
    std::unique_lock lock(key_lock_);
    // Entries do not move when the index grows.
    core::vec<KeyFrames*> entries(n_keys, nullptr);
    // New entries are made on this thread, because inserting changes the index that all workers
    // would share. The keys must be distinct, or two workers would write to one list.
    for (std::size_t k = 0; k < n_keys; ++k)
        if (any[k]) entries[k] = &key_index_[keys[k]];
    // Each key's list is its own.
    // Each frame's grid size read once, not once per key.
    core::vec<std::size_t> sizes(n_frames);
    for (std::size_t f = 0; f < n_frames; ++f) sizes[f] = frames[f]->wavelength().size();
    core::pool::parallel_for(n_keys, serial, [&](std::size_t k) {
        KeyFrames* entry = entries[k];
        if (!entry) return;
        std::size_t values = 0;
        for (std::size_t f = 0; f < n_frames; ++f)
            if (lists(f, k) && !entry->holds(frames[f].get())) {
                values += sizes[f];
                entry->add(frames[f]);
            }
        // Workers share this total, hence the atomic add, made once per key. Relaxed order is
        // enough because no other data is published through it.
        if (values != 0) listed_values_.fetch_add(values, std::memory_order_relaxed);
    });
}

bool OpticalCollection::stage_listing(std::span<const OpticalKey> keys, std::span<const FramePtr> frames,
                                      std::span<const std::uint8_t> listed, core::vec<KeyListing>& out) const {
    const std::size_t n_keys = keys.size(), n_frames = frames.size();
    // Resizing keeps entries already in `out`, and the loop adds to their frames, so `out` must
    // come in empty.
    out.resize(n_keys);
    std::shared_lock lock(key_lock_);
    core::interrupt::parallel_for(n_keys, serial_below(n_frames, n_keys), [&](std::size_t k) {
        // A stop skips the remaining keys and leaves `out` incomplete; the false result tells the
        // caller not to commit it.
        if (core::interrupt::requested()) return;
        std::size_t candidates = 0;
        // Flags are summed, so a set flag must be 1 for this to be a frame count.
        for (std::size_t f = 0; f < n_frames; ++f) candidates += listed[f * n_keys + k];
        if (candidates == 0) return;
        const auto it = key_index_.find(keys[k]);
        const KeyFrames* now = it == key_index_.end() ? nullptr : &it->second;
        KeyListing& made = out[k];
        // The length seen now lets commit_listing tell whether the key's list has grown in
        // between.
        made.length = now ? now->list().size() : 0;
        // A whole list made apart costs a copy of what the key lists: it is
        // made when that is not much more than the frames it gains, so that
        // what the store appends stays below a quarter of the list.
        made.whole = 4 * candidates >= made.length;
        // For a key listing 16 frames, 4 candidates give 4 * 4 >= 16 and a whole copy; 3 give 12,
        // and only the new frames are staged. A new key has length 0 and is always made whole.
        if (made.whole && now)
            for (const FramePtr& f : now->list()) made.frames.add(f);
        // A whole list already contains the current frames, so its own check is enough; otherwise
        // the store's list must be asked too.
        const bool ask_now = now && !made.whole;
        for (std::size_t f = 0; f < n_frames; ++f) {
            const SpectralDataFrame* p = frames[f].get();
            if (listed[f * n_keys + k] && !made.frames.holds(p) && !(ask_now && now->holds(p))) {
                // Only gained frames count, not those copied from the current list, because commit
                // adds this sum to a total that already includes the latter.
                made.values += p->wavelength().size();
                made.frames.add(frames[f]);
            }
        }
    });
    return !core::interrupt::stopped();
}

void OpticalCollection::commit_listing(std::span<const OpticalKey> keys, std::span<KeyListing> listing) {
    const std::size_t n_keys = keys.size();
    if (n_keys == 0) return;
    // Whole lists are swapped in at little cost, so only frames to be appended one by one count as
    // work when choosing serial or parallel.
    std::size_t appended = 0;
    for (const KeyListing& l : listing)
        if (!l.whole) appended += l.frames.list().size();
    std::unique_lock lock(key_lock_);
    core::vec<KeyFrames*> entries(n_keys, nullptr);
    for (std::size_t k = 0; k < n_keys; ++k)
        if (listing[k].adds()) entries[k] = &key_index_[keys[k]];
    // The average per key rounds down: 10 frames over 4 keys are judged as 2 * 4 = 8 pairs.
    core::pool::parallel_for(n_keys, serial_below(appended / n_keys, n_keys), [&](std::size_t k) {
        KeyFrames* entry = entries[k];
        if (!entry) return;
        KeyListing& made = listing[k];
        const FrameList& list = made.frames.list();
        std::size_t values = 0;
        // Lists only gain frames at their end, so an equal length means the same list as at
        // staging, and the staged result still fits.
        if (entry->list().size() == made.length) {
            values = made.values;
            if (made.whole) {
                // The old list passes into `listing` and is released with it by the caller, not
                // while this lock is held.
                std::swap(*entry, made.frames);
            } else {
                // No duplicate check is needed: staging made it against this same list.
                for (const FramePtr& f : list) entry->add(f);
            }
        } else {
            // The list grew since staging, so staged frames are checked again and only those
            // really added are counted. A whole list begins with the `length` frames copied from
            // the store, which are still there: with length 5 and 8 staged, only the last 3 are
            // tried.
            values = append_unlisted(*entry, list.span().subspan(made.whole ? made.length : 0));
        }
        if (values != 0) listed_values_.fetch_add(values, std::memory_order_relaxed);
    });
}

void OpticalCollection::map_own_frame_to_key(const OpticalKey& key, const FramePtr& frame) {
    std::unique_lock lock(key_lock_);
    KeyFrames& listed = key_index_[key];
    const FrameList& list = listed.list();
    // Only the last entry is compared, which keeps repeated calls cheap however long the list is.
    // The frame must therefore be either last or absent; one listed further up would be listed
    // twice.
    if (!list.empty() && list[list.size() - 1].get() == frame.get()) return;
    listed_values_.fetch_add(frame->wavelength().size(), std::memory_order_relaxed);
    listed.add(frame);
}

std::optional<Converted> OpticalCollection::get_converted(const OpticalKey& key) const {
    // Works on its own list, so key_lock_ is not held while the curves are copied.
    auto frames = frames_for_key(key);
    if (!frames) return std::nullopt;
    // The display settings hold only "RAW" and "NM", which leave the numbers
    // as stored; they are read for the same locking as any other reader.
    (void)display_intensity();
    (void)display_spectral();
    Converted out;
    out.values.reserve(frames->size());
    out.grids.reserve(frames->size());
    for (const FramePtr& f : *frames) {
        auto data = f->get_data(key);
        // A frame that gives no data for the key still adds an empty entry, which keeps values and
        // grids matched by position.
        out.values.push_back(data ? copy(data->values()) : core::vec<double>());
        out.grids.push_back(copy(f->wavelength()));
    }
    return out;
}

FramePtr OpticalCollection::find_grid(const core::hash::Hash128& h, std::span<const double> grid) const {
    // The caller must hold grid_lock_, shared or exclusive. An equal hash is not enough: a stored
    // grid with different bits gives null, as if none were found.
    auto it = grid_index_.find(h);
    if (it != grid_index_.end() && core::hash::same_bits(it->second->wavelength(), grid)) return it->second;
    return nullptr;
}

core::Result<bool> OpticalCollection::set_data(const OpticalKey& key, std::span<const double> values,
                                               std::span<const double> grid, bool* frame_created) {
    // A long curve's passes (the grid's hash and its comparison with a stored
    // grid, a new grid's check and copy, the values' copy) go in pieces that
    // answer the caller's interrupt poll. All of them come before the store
    // changes, so a stopped call leaves it as it was.
    const bool polled = std::max(grid.size(), values.size()) >= core::hash::kPollPiece;
    const auto interrupted = [] { return core::fail(core::interrupt::kInterrupted); };
    const std::optional<core::hash::Hash128> h = polled ? core::hash::grid_hash_polled(grid) : core::hash::grid_hash(grid);
    // An empty hash means the polled pass was interrupted.
    if (!h) return interrupted();
    FramePtr frame;
    if (polled) {
        // A stored grid does not change: it is compared outside the lock.
        {
            std::shared_lock lock(grid_lock_);
            auto it = grid_index_.find(*h);
            if (it != grid_index_.end()) frame = it->second;
        }
        if (frame) {
            const std::optional<bool> same = core::hash::same_bits_polled(frame->wavelength(), grid);
            if (!same) return interrupted();
            // A hash collision counts as not found, so a new frame is made below.
            if (!*same) frame = nullptr;
        }
    } else {
        std::shared_lock lock(grid_lock_);
        frame = find_grid(*h, grid);
    }
    std::optional<SpectralData> data;
    // Returns false only when a polled copy was interrupted.
    const auto copy_values = [&] {
        if (!polled) {
            data = SpectralData::copy_of(values);
            return true;
        }
        auto buffer = make_buffer_polled(values);
        if (buffer) data = SpectralData{std::move(*buffer), 0, values.size()};
        return buffer.has_value();
    };
    bool created = false;
    if (!frame) {
        // Held from the second lookup to the index insertion, so two threads cannot both create a
        // frame for one grid.
        std::unique_lock lock(grid_lock_);
        frame = find_grid(*h, grid);  // another thread may have created it meanwhile
        if (!frame) {
            auto made = polled ? SpectralDataFrame::create_polled(grid) : SpectralDataFrame::create(grid);
            if (!made) return core::fail(std::move(made.error()));
            if (!copy_values()) return interrupted();
            frame = std::move(*made);
            // Takes frames_lock_ while grid_lock_ is held; code taking both in the opposite order
            // could deadlock.
            append_frame(frame);
            // A colliding older grid keeps its place in the frame list but is
            // no longer found by grid.
            grid_index_.insert_or_assign(*h, frame);
            created = true;
        }
    }
    // The creating path has already copied the values; this covers a frame that was found.
    if (!data && !copy_values()) return interrupted();
    // Set before the values go in, so the caller learns of a new frame even if the next step
    // fails.
    if (frame_created) *frame_created = created;
    auto fresh = frame->set_data(key, std::move(*data));
    if (!fresh) return core::fail(std::move(fresh.error()));
    // Listed last, so a frame reached through this new listing already holds its values.
    if (*fresh) map_frames_to_key(key, std::span<const FramePtr>(&frame, 1));
    return created;
}

std::string OpticalCollection::display_spectral() const {
    std::shared_lock lock(spectral_lock_);
    return unit_label(display_spectral_);
}

std::string OpticalCollection::display_intensity() const {
    std::shared_lock lock(intensity_lock_);
    return unit_label(display_intensity_);
}

core::Status OpticalCollection::set_display_spectral(std::string_view label) {
    // The match is exact, so "nm" is refused, and a refused label leaves the setting unchanged.
    if (label != "NM") return core::fail(msg::INVALID_SPECTRAL_UNIT);
    std::unique_lock lock(spectral_lock_);
    display_spectral_ = kNm;
    return {};
}

core::Status OpticalCollection::set_display_intensity(std::string_view label) {
    if (label != "RAW") return core::fail(msg::INVALID_INTENSITY_UNIT);
    std::unique_lock lock(intensity_lock_);
    display_intensity_ = kRaw;
    return {};
}

}  // namespace orvenna::spectralweave::opticalweaver
