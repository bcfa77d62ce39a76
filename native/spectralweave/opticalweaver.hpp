// The weaving store: curves keyed by optical condition (`OpticalKey`), held
// in frames of one wavelength grid each (`SpectralDataFrame`), indexed by grid
// and by key (`OpticalCollection`), spread across frames and re-assembled per
// key with cached distribution plans (`OpticalWeaver`).
//
// Every structure that can change is guarded by its own reader-writer lock and
// no two locks are held at once, except the grid index then the frame list
// while a new frame is created. Curve buffers and grids are immutable once
// shared, so views and snapshots never copy values.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "core/alloc.hpp"
#include "core/hash.hpp"
#include "core/lru.hpp"
#include "core/result.hpp"
#include "core/small_vec.hpp"

namespace orvenna::spectralweave::opticalweaver {

using Text = std::shared_ptr<const std::string>;
using Buffer = std::shared_ptr<const core::vec<double>>;

// A new shared buffer holding a copy of `values`, or taking over `values`.
Buffer make_buffer(std::span<const double> values);
Buffer make_buffer(core::vec<double>&& values);
// make_buffer(values) in pieces, the caller's interrupt poll asked before
// each; nullopt once it says stop.
std::optional<Buffer> make_buffer_polled(std::span<const double> values);

// ---- keys ----

// A curve's optical condition. Equal when the angles have the same 64-bit
// pattern (0.0 and -0.0 differ, NaN meets NaN only bit for bit) and both texts
// are equal byte for byte; nothing is normalised.
struct OpticalKey {
    Text type;
    Text polarisation;
    double angle = 0.0;

    static OpticalKey from(double angle, std::string type, std::string polarisation);
    std::tuple<double, std::string, std::string> as_tuple() const;
    std::uint64_t angle_bits() const noexcept;
    friend bool operator==(const OpticalKey& a, const OpticalKey& b) noexcept;
};

// IEEE 754 totalOrder as a signed integer key: -0.0 before +0.0, NaNs beyond
// the infinity of their sign, every bit pattern in a place of its own.
std::int64_t total_order_key(double x) noexcept;

// A strict total order of keys that agrees with ==: the angle by totalOrder,
// then the two texts byte by byte. Sums over keys run in it, so that they do
// not depend on a map's hash seed.
bool key_before(const OpticalKey& a, const OpticalKey& b) noexcept;

// Keyed hash over (angle bits, type bytes, polarisation bytes); each map draws
// its key at random, so iteration order is unspecified.
struct OpticalKeyHash {
    std::uint64_t seed = core::hash::random_seed();
    std::size_t operator()(const OpticalKey& k) const noexcept;
};

template <class V>
using KeyMap = std::unordered_map<OpticalKey, V, OpticalKeyHash, std::equal_to<OpticalKey>,
                                  core::mi_allocator<std::pair<const OpticalKey, V>>>;

// The keys of a key map, in its iteration order.
template <class V>
core::vec<OpticalKey> keys_of(const KeyMap<V>& map) {
    core::vec<OpticalKey> out;
    out.reserve(map.size());
    for (const auto& entry : map) out.push_back(entry.first);
    return out;
}

// ---- frames ----

// One stored curve: `len` values of `buffer` from `offset`.
struct SpectralData {
    Buffer buffer;
    std::size_t offset = 0;
    std::size_t len = 0;

    static SpectralData copy_of(std::span<const double> values);
    std::span<const double> values() const;
};

class SpectralDataFrame;
using FramePtr = std::shared_ptr<SpectralDataFrame>;

// The keys of a staged batch, which it puts ahead of its store into the
// frames of many curves that do not hold them (see find_many), hidden from
// every reader until the store shows them. Key i of the batch is keys[i].
struct HiddenKeys {
    core::vec<OpticalKey> keys;
    KeyMap<std::uint32_t> index;  // key -> its place in keys
    // The batch will not be stored: a frame it hid keys in drops them when
    // next written to, if the batch has not done so by then.
    std::atomic<bool> abandoned{false};

    explicit HiddenKeys(std::span<const OpticalKey> batch_keys);
};

// One wavelength grid (non-empty, strictly increasing) and the curves on it.
class SpectralDataFrame {
    struct Passkey {};

public:
    // A frame of at most this many curves has a batch's new keys joined to
    // them at the store (see find_many): its own entries are moved, so few.
    static constexpr std::size_t kFewToJoin = 16;

    // Takes the next process-wide uid first, so a refused grid uses one up.
    static core::Result<FramePtr> create(std::span<const double> wavelength);
    // The same for a long grid: its check and its copy go in pieces, the
    // caller's interrupt poll asked before each (kInterrupted once it says
    // stop).
    static core::Result<FramePtr> create_polled(std::span<const double> wavelength);
    SpectralDataFrame(Passkey, std::uint64_t uid, Buffer grid);

    std::uint64_t uid() const noexcept { return uid_; }
    std::span<const double> wavelength() const noexcept { return {grid_->data(), grid_->size()}; }
    double wl_min() const noexcept { return wl_min_; }
    double wl_max() const noexcept { return wl_max_; }

    std::size_t len() const;
    core::vec<OpticalKey> keys() const;
    std::optional<SpectralData> get_data(const OpticalKey& key) const;
    // True when the key is new in the frame. With a grid, it must equal the
    // frame's grid bit for bit.
    core::Result<bool> set_data(const OpticalKey& key, SpectralData data,
                                std::optional<std::span<const double>> wavelength = std::nullopt);
    // set_data(keys[i], data[i]) for every i, under one lock and in order;
    // fresh[i] is 1 when keys[i] was new in the frame, and data[i] then ends
    // empty, else it ends holding the curve it replaced (for the caller to
    // release, outside the lock). Every length is checked before anything
    // is stored.
    core::Status set_many(std::span<const OpticalKey> keys, std::span<SpectralData> data,
                          std::span<std::uint8_t> fresh);
    // Where the frame holds each key now: held[i] is the curve stored under
    // keys[i], or null when the frame does not hold it. With `join`, when it
    // holds few curves (kFewToJoin at most), the curves data[i] of the keys it
    // does not hold move into `added`, a map made for them with room for the
    // frame's curves as well. The count returned is the frame's changes so
    // far (keys added or removed): while it stays, the pointers stay good (a
    // rehash moves no entry) and the keys in `added` are still new to the
    // frame.
    //
    // With `hide` (the batch's keys, `keys` being hide->keys), a frame that
    // does not join takes the curves of the keys it does not hold into its
    // own map at once, hidden until set_many shows them, unless another
    // batch has keys hidden there still: the store then only shows them,
    // however many, and the work of putting them in the map is done here,
    // where the caller can stop between frames (drop_hidden then takes them
    // out again).
    std::uint64_t find_many(std::span<const OpticalKey> keys, std::span<SpectralData*> held,
                            std::span<SpectralData> data, bool join, std::optional<KeyMap<SpectralData>>& added,
                            const std::shared_ptr<HiddenKeys>& hide = nullptr);
    // set_many after find_many, when the frame had made `changes` changes.
    // If it has made none since, the curves found are replaced through their
    // pointers, the keys hidden for `hide` are shown, and the frame's few
    // entries join `added` (relinked, none allocated or copied), which takes
    // the map's place; the other new keys are stored as set_many does.
    // Otherwise the curves in `added` go back to `data`, the hidden keys are
    // shown (and those another store took meanwhile stored again), and every
    // other key is stored as set_many does. True when stored as found
    // (fresh[i] then marks the keys held[i] did not find).
    core::Result<bool> set_many(std::span<const OpticalKey> keys, std::span<SpectralData> data,
                                std::span<std::uint8_t> fresh, std::span<SpectralData* const> held,
                                std::uint64_t changes, std::optional<KeyMap<SpectralData>>& added,
                                const HiddenKeys* hide = nullptr);
    std::optional<SpectralData> remove(const OpticalKey& key);
    // Takes out of the map up to `budget` of the entries still hidden for
    // `hide` (none if the frame hides keys for no such batch); the number
    // taken out, and whether none is left.
    std::pair<std::size_t, bool> drop_hidden(const HiddenKeys* hide, std::size_t budget);

private:
    // The keys of one staged batch put in the map ahead of its store.
    struct Hidden {
        std::shared_ptr<HiddenKeys> owner;
        core::vec<std::uint8_t> hides;  // per key of the batch: its entry here is hidden
        std::size_t count = 0;          // of them
        // Curves of hidden keys whose entry another store has taken over
        // (key i of the batch, the batch's curve).
        core::vec<std::pair<std::size_t, SpectralData>> taken;
    };

    // Under lock_: the key's place in the batch that hid its entry here, or
    // none when the entry is not hidden; readers pass hidden entries by.
    std::optional<std::size_t> hidden_place(const OpticalKey& key) const;
    bool is_hidden(const OpticalKey& key) const { return hidden_place(key).has_value(); }
    // Stores key -> data under lock_, as set_data does: true when the key was
    // new in the frame (an entry hidden for a batch counts as new: its curve
    // is kept for the batch's store), else `data` ends holding the curve it
    // replaced.
    bool put(const OpticalKey& key, SpectralData& data);
    // Stores keys[i] -> data[i] key by key, under lock_.
    void store_each(std::span<const OpticalKey> keys, std::span<SpectralData> data, std::span<std::uint8_t> fresh);
    // drop_hidden under lock_.
    std::pair<std::size_t, bool> drop_hidden_locked(std::size_t budget);

    std::uint64_t uid_;
    Buffer grid_;
    double wl_min_;
    double wl_max_;
    mutable std::shared_mutex lock_;
    KeyMap<SpectralData> curves_;
    std::optional<Hidden> hidden_;  // under lock_
    std::uint64_t changes_ = 0;     // entries added or removed, under lock_
};

// ---- collection ----

// The serial threshold of the loops over a batch of keys on many frames: a
// batch of fewer pairs of (frame, key) than kParallelPairs, or of one key,
// is handled on the calling thread.
inline constexpr std::size_t kParallelPairs = 8192;
std::size_t serial_below(std::size_t n_frames, std::size_t n_keys);

using FrameList = core::SmallVec<FramePtr, 2>;

// The frames listed under one key, in the order listed. A long list is also
// indexed by frame, so that whether it lists a frame is not a search through
// all of them (a key spread over a hundred thousand frames is listed frame by
// frame).
class KeyFrames {
public:
    const FrameList& list() const noexcept { return list_; }
    bool holds(const SpectralDataFrame* frame) const;
    // Appends a frame the list does not hold.
    void add(FramePtr frame);

private:
    static constexpr std::size_t kIndexedFrom = 16;
    using Index = std::unordered_set<const SpectralDataFrame*, std::hash<const SpectralDataFrame*>, std::equal_to<>,
                                     core::mi_allocator<const SpectralDataFrame*>>;
    FrameList list_;
    std::unique_ptr<Index> index_;  // from kIndexedFrom frames on
};

// What a key of a staged batch is to list (OpticalCollection::stage_listing):
// `frames` holds its list as it was (`length` frames) then the frames to add
// when `whole`, else the frames to add only.
struct KeyListing {
    std::size_t length = 0;
    bool whole = false;
    KeyFrames frames;
    std::size_t values = 0;  // the grid sizes of the frames to add, summed
    bool adds() const noexcept { return frames.list().size() > (whole ? length : 0); }
};

// Per frame recorded for a key: its values (empty when the frame lost the
// curve) and its whole grid, index-aligned.
struct Converted {
    core::vec<core::vec<double>> values;
    core::vec<core::vec<double>> grids;
};

class OpticalCollection {
public:
    OpticalCollection() = default;

    bool contains_key(const OpticalKey& key) const;
    core::vec<OpticalKey> keys() const;
    std::size_t key_count() const;
    std::optional<FrameList> frames_for_key(const OpticalKey& key) const;

    core::vec<FramePtr> frames_snapshot() const;
    std::size_t frame_count() const;
    FramePtr frame_at(std::size_t index) const;  // nullptr past the end
    // The values listed under the keys: each frame a key lists counts its
    // grid size, once per key. Listings are never taken back, so this is a
    // bound on what reading every key's curves through the key index visits;
    // it takes no lock.
    std::size_t listed_values() const noexcept { return listed_values_.load(std::memory_order_relaxed); }
    // Appends a frame to the frame list only (no grid or key index entry).
    void append_frame(FramePtr frame);

    std::size_t map_frames_to_key(const OpticalKey& key, std::span<const FramePtr> frames);
    // map_frames_to_key(keys[k], the frames[f] with listed[f * keys.size() + k])
    // for every key in order, with one lock: the keys are entered in order,
    // then their lists filled on the worker pool, key by key.
    void map_frames_to_keys(std::span<const OpticalKey> keys, std::span<const FramePtr> frames,
                            std::span<const std::uint8_t> listed);
    // How map_frames_to_keys would list the frames, worked out ahead with
    // the index only read: for each key the frames to add that it does not
    // list, and either its whole next list (when they are many beside what it
    // lists, a list made apart to take its place) or only them, in out[k].
    // Each key is one step of interrupt::parallel_for; false once the poll
    // says stop, `out` then holding the keys' listings made so far.
    bool stage_listing(std::span<const OpticalKey> keys, std::span<const FramePtr> frames,
                       std::span<const std::uint8_t> listed, core::vec<KeyListing>& out) const;
    // Lists what stage_listing worked out: a key whose list has kept its
    // length since takes the list made in its place or has the frames
    // appended; a key listed further meanwhile has appended, in order, those
    // of the frames it does not list yet (as map_frames_to_keys would).
    void commit_listing(std::span<const OpticalKey> keys, std::span<KeyListing> listing);
    // map_frames_to_key of one frame that only its creator lists, key after
    // key: if the key lists it already, that was the creator's last listing
    // under the key, so only the key's last frame is looked at (a key that
    // lists a hundred thousand frames is not searched through per frame).
    void map_own_frame_to_key(const OpticalKey& key, const FramePtr& frame);
    std::optional<Converted> get_converted(const OpticalKey& key) const;
    // True when a new frame was created for the grid. `frame_created` is set
    // even when storing the curve then fails: the frame stays.
    core::Result<bool> set_data(const OpticalKey& key, std::span<const double> values, std::span<const double> grid,
                                bool* frame_created = nullptr);

    std::string display_spectral() const;
    std::string display_intensity() const;
    core::Status set_display_spectral(std::string_view label);
    core::Status set_display_intensity(std::string_view label);

private:
    FramePtr find_grid(const core::hash::Hash128& h, std::span<const double> grid) const;

    mutable std::shared_mutex frames_lock_;
    core::vec<FramePtr> frames_;
    mutable std::shared_mutex spectral_lock_;
    std::uint8_t display_spectral_ = 0;  // 0 reads "NM", anything else "RAW"
    mutable std::shared_mutex intensity_lock_;
    std::uint8_t display_intensity_ = 1;
    mutable std::shared_mutex grid_lock_;
    std::unordered_map<core::hash::Hash128, FramePtr, core::hash::Hash128Hasher, std::equal_to<>,
                       core::mi_allocator<std::pair<const core::hash::Hash128, FramePtr>>>
        grid_index_;
    mutable std::shared_mutex key_lock_;
    KeyMap<KeyFrames> key_index_;
    std::atomic<std::size_t> listed_values_{0};  // added under key_lock_
};

// ---- weaver ----

// Positions of the supplied grid feeding one frame: a run [start, end), or a
// strictly increasing, non-consecutive list.
struct Slice {
    std::size_t start = 0;
    std::size_t end = 0;
};
struct Indices {
    core::vec<std::size_t> positions;
};
using SliceOrIndices = std::variant<Slice, Indices>;

struct PlanEntry {
    FramePtr frame;
    SliceOrIndices part;
    std::size_t matched() const noexcept;
};
using Plan = core::vec<PlanEntry>;

struct Woven {
    core::vec<double> wavelengths;
    core::vec<double> values;
};

// The woven curves that share one woven grid.
struct WovenGroup {
    core::vec<double> wavelengths;
    core::vec<std::pair<OpticalKey, core::vec<double>>> curves;
};

using Batch = KeyMap<std::span<const double>>;

// What the keys of a staged batch give its frames: slot f * n_keys + k for
// key k on frame f. The slots are made in pieces (each can follow a poll);
// the destructor releases them on the worker pool a run of keys per task,
// frame by frame: the parts of one key share its buffer, so no two threads
// release on one, and each slot is visited once (a vector's own release
// would visit millions of released slots again on one thread).
class StagedParts {
public:
    StagedParts() = default;
    StagedParts(StagedParts&& other) noexcept;
    StagedParts& operator=(StagedParts&& other) noexcept;
    ~StagedParts();

    // Room for n_frames * n_keys slots, none made yet.
    void reserve(std::size_t n_frames, std::size_t n_keys);
    // Makes the empty slots up to `end` (within the room).
    void make_to(std::size_t end);
    std::size_t size() const noexcept { return made_; }
    SpectralData* data() noexcept { return slots_; }
    SpectralData& operator[](std::size_t i) noexcept { return slots_[i]; }
    // Every slot has been moved from: the release frees the room without
    // visiting the slots again (millions of them, hundreds of megabytes).
    void all_moved_from() noexcept { moved_from_ = true; }
    // Whether all_moved_from() was called.
    bool moved_from() const noexcept { return moved_from_; }
    // Frees up to `budget` slots, the last made first, and the room with
    // the last of them; true once all is freed. Slots all moved from are
    // only given back to the system, up to `budget` pages of them.
    bool release_some(std::size_t budget) noexcept;

private:
    void release() noexcept;

    SpectralData* slots_ = nullptr;
    std::size_t made_ = 0;
    std::size_t room_ = 0;
    std::size_t n_keys_ = 1;
    bool moved_from_ = false;
};

// A batch made ready to store: its plan, its keys and what each key gives
// each frame (parts[f * keys.size() + k]). Once stored, the parts are the
// curves the batch replaced.
struct StagedBatch {
    Plan plan;
    core::vec<OpticalKey> keys;
    StagedParts parts;
    // Where each frame held each key when staged (held[f * keys.size() + k],
    // null when it did not), the frame's changes then and the map find_many
    // made, and how the keys list the frames new to them; all empty for a
    // batch stored on the calling thread.
    core::vec<SpectralData*> held;
    core::vec<std::uint64_t> changes;
    core::vec<std::optional<KeyMap<SpectralData>>> added;
    core::vec<KeyListing> listing;
    // The keys put hidden into frames of many curves, until every frame has
    // shown them or dropped them.
    std::shared_ptr<HiddenKeys> hidden;

    StagedBatch() = default;
    StagedBatch(StagedBatch&&) = default;
    StagedBatch& operator=(StagedBatch&&) = default;
    // The maps and lists made for the store, and the entries a batch not
    // stored left hidden in frames, are freed on the worker pool, frame by
    // frame and key by key.
    ~StagedBatch();
    // Frees about `budget` entries (hidden entries, map entries, listed
    // frames, parts, or pages of the slots and pointers) on the calling
    // thread, for a caller that frees a batch in steps between other work;
    // true once nothing is left.
    bool release_some(std::size_t budget) noexcept;
};

// One frame's part of a woven curve.
struct Fragment {
    FramePtr frame;
    SpectralData data;
};
using Fragments = core::SmallVec<Fragment, 4>;

class OpticalWeaver {
public:
    // Plan cache capacity max(cache_size, 1).
    explicit OpticalWeaver(std::size_t cache_size);

    OpticalCollection& collection() noexcept { return collection_; }
    const OpticalCollection& collection() const noexcept { return collection_; }
    std::uint64_t generation() const noexcept { return generation_.load(); }
    // One structural change: a frame was added to the collection.
    void bump_generation() noexcept { generation_.fetch_add(1); }

    core::Result<bool> set_data(const OpticalKey& key, std::span<const double> values, std::span<const double> grid);
    core::Result<Woven> get_weaved(const OpticalKey& key) const;
    // Every key woven, grouped by bitwise-equal woven grid; keys that fail or
    // weave empty are left out.
    core::vec<WovenGroup> get_weaved_collections() const;

    core::Result<Plan> resolve_plan(std::span<const double> grid);
    core::Result<std::size_t> unweave(const OpticalKey& key, std::span<const double> grid,
                                      std::span<const double> values);
    core::Result<std::size_t> unweave_one(const Plan& plan, const OpticalKey& key,
                                          std::optional<std::pair<std::size_t, std::size_t>> range,
                                          std::span<const double> values);
    core::Result<std::size_t> unweave_collection(std::span<const double> grid, Batch batch);
    // unweave_collection in two steps: the staging checks the batch and makes
    // every part, answering the caller's interrupt poll (and failing with
    // interrupt::kInterrupted once it says stop); the store only files the
    // parts, a short step that is never cut.
    //
    // A batch of join_from_pairs (frame, key) pairs or more would keep the
    // store long: its keys new to a frame of few curves are put in a map of
    // their own while staged, those new to a frame of many into the frame's
    // own map, hidden, and their listing is worked out then too (see
    // SpectralDataFrame::find_many and OpticalCollection::stage_listing). A
    // smaller one is stored as it comes, in well under a tenth of a second,
    // and the maps would only make it dearer.
    static constexpr std::size_t kJoinFromPairs = std::size_t{1} << 19;
    core::Result<StagedBatch> stage_collection(std::span<const double> grid, Batch batch,
                                               std::size_t join_from_pairs = kJoinFromPairs);
    // The same into `out`, which starts empty. When the staging fails, `out`
    // keeps what it had made (after a stop, up to millions of parts and map
    // entries), for the caller to free when it suits it.
    core::Status stage_collection(std::span<const double> grid, Batch batch, StagedBatch& out,
                                  std::size_t join_from_pairs = kJoinFromPairs);
    // Whether stage_collection of n_keys curves on a grid of grid_size points
    // can run long enough to answer a stop: each key takes a pass over its
    // values and makes a part for each frame of the plan.
    bool stage_runs_long(std::size_t grid_size, std::size_t n_keys) const;
    // `spent`, when given, receives what the store is done with when none of
    // it needs visiting one by one (every slot moved from: the emptied slots
    // of millions of parts and the frames' emptied maps, a hundred MB and
    // more), instead of its being freed before the store returns, for a
    // caller that frees it when it suits it. Curves the batch replaced are
    // released here on the pool, as without `spent`.
    core::Result<std::size_t> store_staged(StagedBatch staged, StagedBatch* spent = nullptr);
    void invalidate_cache();

private:
    core::Result<std::size_t> store_in_place(StagedBatch& staged);
    struct CachedPlan {
        std::uint64_t generation = 0;
        Buffer grid;
        Plan plan;
    };

    Plan compute_plan(std::span<const double> grid) const;
    std::optional<Fragments> fragments(const OpticalKey& key) const;

    OpticalCollection collection_;
    std::shared_mutex plans_lock_;  // always taken exclusively: a lookup reorders the recency list
    core::LruCache<core::hash::Hash128, CachedPlan, core::hash::Hash128Hasher> plans_;
    std::atomic<std::uint64_t> generation_{0};
};

}  // namespace orvenna::spectralweave::opticalweaver
