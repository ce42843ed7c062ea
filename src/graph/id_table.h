// The ids of a code map's nodes and their positions, in an open-addressing
// table of 16-byte slots that hold an id of up to 8 bytes itself and a
// longer one's place: no allocation per id, and a look-up touches the slot
// alone, and a longer id's bytes when the slot may hold it. The ids are
// views into the text that was read; the table is good only as long as
// that text.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/graph_file_internal.h"
#include "platform/memory.h"

namespace savrun::graph {

class IdTable {
public:
    // The table is cut in equal quarters by the top bits of the ids'
    // hashes, so that a few threads can enter a large map's ids at once,
    // each its own quarter (enter); every other call is one thread's.
    static constexpr std::size_t kShards = 4;
    static std::size_t shard_of(std::size_t id_hash) { return id_hash >> 62; }

    // Empty, its room kept for the next map.
    void clear() {
        for (std::size_t s = 0; s < kShards; ++s) clear_shard(s);
    }
    void clear_shard(std::size_t shard) {
        if (used_[shard].count == 0) return;
        std::fill_n(slots_.begin() + static_cast<std::ptrdiff_t>(shard * quarter_), quarter_, Slot{});
        used_[shard].count = 0;
    }
    // Room for `count` ids, each quarter at most half full when the hashes
    // spread as they should.
    void reserve(std::size_t count) {
        const std::size_t size = size_for(count);
        if (size > slots_.size()) rehash(size);
    }
    // The same for a table whose ids are dropped: an empty one made when
    // this one is too small (its quarters still need clear_shard).
    void reserve_empty(std::size_t count) {
        const std::size_t size = size_for(count);
        if (size <= slots_.size()) return;
        slots_ = fresh_slots(size);
        quarter_ = size / kShards;
        used_.fill({});
    }
    // What the table keeps of an id, made where its bytes are at hand, so
    // that entering it later reads none of them.
    struct Entry {
        std::size_t hash = 0;   // hash(the id)
        std::uint64_t key = 0;  // key_of(the id)
        std::uint16_t size = 0;
    };
    static Entry entry_of(std::string_view id, std::size_t id_hash) {
        return {id_hash, key_of(id), static_cast<std::uint16_t>(id.size())};
    }
    // False when an equal id is in already.
    // `id_hash`: hash(id).
    bool insert(std::string_view id, std::uint32_t n, std::size_t id_hash) {
        const std::size_t shard = shard_of(id_hash);
        if (2 * (used_[shard].count + 1) > quarter_) rehash(std::max<std::size_t>(16 * kShards, 2 * slots_.size()));
        if (!place(entry_of(id, id_hash), n)) return false;
        ++used_[shard].count;
        return true;
    }
    // insert for threads that enter the ids of different quarters at once:
    // the table never grows, and a quarter three quarters full takes no more.
    enum class Entered : std::uint8_t { yes, duplicate, full };
    Entered enter(const Entry& id, std::uint32_t n) {
        const std::size_t shard = shard_of(id.hash);
        if (4 * (used_[shard].count + 1) > 3 * quarter_) return Entered::full;
        if (!place(id, n)) return Entered::duplicate;
        ++used_[shard].count;
        return Entered::yes;
    }
    // A multiply-and-fold over the id's 8-byte words (the last one
    // overlapping the one before), or over its head when shorter: a few
    // cycles for the short ids of most maps, with no call and no copy.
    static std::size_t hash(std::string_view id) {
        const auto mix = [](std::uint64_t a, std::uint64_t b) {
            const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
            return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
        };
        constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15;  // 2^64 / the golden ratio
        constexpr std::uint64_t kLast = kOdd ^ 0xD6E8FEB86659FD93;
        std::uint64_t h = id.size() * kOdd;
        if (id.size() < 8) return mix(h ^ head_of(id), kLast);
        for (std::size_t at = 0; at + 8 < id.size(); at += 8)
            h = mix(h ^ load<std::uint64_t>(id.data() + at), kOdd + at);
        return mix(h ^ load<std::uint64_t>(id.data() + id.size() - 8), kLast);
    }
    // The id's node position, kNoNode for one that names no node.
    // `id_hash`: hash(id).
    std::uint32_t find(std::string_view id, std::size_t id_hash) const {
        if (slots_.empty()) return kNoNode;
        return find_from(id, id_hash, start_of(id_hash));
    }
    void prefetch(std::size_t id_hash) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[start_of(id_hash)]);
    }
    // Each id's node position, kNoNode for one that names no node. The
    // slots of a batch, then the ids they may hold, are fetched
    // together, so their cache misses overlap instead of following one
    // another.
    template <class Id, class Out>
    void find_all(std::size_t count, Id id, Out out) const {
        if (slots_.empty()) {
            for (std::size_t i = 0; i < count; ++i) out(i, kNoNode);
            return;
        }
        constexpr std::size_t kBatch = 32;
        std::array<std::size_t, kBatch> hashes{};
        std::array<std::size_t, kBatch> at{};
        for (std::size_t first = 0; first < count; first += kBatch) {
            const std::size_t last = std::min(count, first + kBatch);
            for (std::size_t i = first; i < last; ++i) {
                hashes[i - first] = hash(id(i));
                __builtin_prefetch(&slots_[start_of(hashes[i - first])]);
            }
            for (std::size_t i = first; i < last; ++i) {
                // The first slot that may hold the id, or an empty one.
                const std::string_view name = id(i);
                const std::uint16_t tag = tag_of(hashes[i - first]);
                std::size_t probe = start_of(hashes[i - first]);
                const bool held = name.size() <= kHeldBytes;
                const std::uint64_t key = held ? head_of(name) : 0;
                const auto may_hold = [&](const Slot& slot) {
                    return slot.node == kNoNode ||
                           (slot.tag == tag && slot.size == name.size() && (!held || slot.key == key));
                };
                while (!may_hold(slots_[probe])) probe = next_of(probe);
                at[i - first] = probe;
                if (slots_[probe].node != kNoNode && !held) __builtin_prefetch(data_of(slots_[probe]));
            }
            for (std::size_t i = first; i < last; ++i) out(i, find_from(id(i), hashes[i - first], at[i - first]));
        }
    }

private:
    // An id of up to this many bytes is held in its slot.
    static constexpr std::size_t kHeldBytes = 8;
    struct Slot {
        std::uint64_t key = 0;  // key_of(the id)
        std::uint32_t node = kNoNode;
        std::uint16_t size = 0;  // ids are at most kGraphMaxTextBytes long
        static_assert(kGraphMaxTextBytes <= UINT16_MAX);
        std::uint16_t tag = 0;   // bits of the id's hash that neither the quarter nor the slot use
    };
    static_assert(sizeof(Slot) == 16 && sizeof(const char*) <= sizeof(std::uint64_t));
    // A held id's bytes as head_of packs them; a longer one's address.
    static std::uint64_t key_of(std::string_view id) {
        return id.size() <= kHeldBytes ? head_of(id) : reinterpret_cast<std::uintptr_t>(id.data());
    }
    static const char* data_of(const Slot& slot) { return reinterpret_cast<const char*>(slot.key); }
    // A held id's bytes, unpacked from its key into `out` (kHeldBytes).
    static std::string_view held_id(const Slot& slot, char* out) {
        const std::size_t n = slot.size;
        const auto byte = [&](unsigned shift) { return static_cast<char>((slot.key >> shift) & 0xFF); };
        if (n == kHeldBytes) {
            std::memcpy(out, &slot.key, n);
        } else if (n >= 4) {
            const auto low = static_cast<std::uint32_t>(slot.key), high = static_cast<std::uint32_t>(slot.key >> 32);
            std::memcpy(out, &low, 4);
            std::memcpy(out + n - 4, &high, 4);
        } else if (n > 0) {
            out[0] = byte(0);
            out[n / 2] = byte(8);
            out[n - 1] = byte(16);
        }
        return {out, n};
    }
    template <class Word>
    static Word load(const char* at) {
        Word word;
        std::memcpy(&word, at, sizeof word);
        return word;
    }
    // The id's first 8 bytes; of a shorter id, its bytes gathered by a
    // few fixed-size loads, not a copy of variable length (whose
    // piecewise stores the following load would wait for). The same
    // size and head mean the same bytes, for an id of up to 8 bytes.
    static std::uint64_t head_of(std::string_view id) {
        const char* p = id.data();
        const std::size_t n = id.size();
        if (n >= 8) return load<std::uint64_t>(p);
        if (n >= 4)
            return load<std::uint32_t>(p) | std::uint64_t{load<std::uint32_t>(p + n - 4)} << 32;
        if (n == 0) return 0;
        const auto byte = [&](std::size_t at) { return std::uint64_t{static_cast<unsigned char>(p[at])}; };
        return byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16;
    }
    static std::uint16_t tag_of(std::size_t hash) { return static_cast<std::uint16_t>(hash >> 40); }
    // Slots for `count` ids: each quarter a power of two, at most half full
    // with a quarter more than its share.
    static std::size_t size_for(std::size_t count) {
        const std::size_t share = count / kShards + count / (4 * kShards) + 1;
        std::size_t quarter = 16;
        while (quarter < 2 * share) quarter *= 2;
        return quarter * kShards;
    }
    // The slot an id's probe starts at, in its quarter, and the one after
    // `at` in the same quarter.
    std::size_t start_of(std::size_t hash) const { return shard_of(hash) * quarter_ + (hash & (quarter_ - 1)); }
    std::size_t next_of(std::size_t at) const { return (at & ~(quarter_ - 1)) | ((at + 1) & (quarter_ - 1)); }
    // An id of up to 8 bytes is told from the slot alone; a longer one's
    // bytes are compared.
    static bool holds(const Slot& slot, std::string_view id, std::uint16_t tag) {
        if (slot.tag != tag || slot.size != id.size()) return false;
        if (id.size() <= kHeldBytes) return slot.key == head_of(id);
        return std::memcmp(data_of(slot), id.data(), id.size()) == 0;
    }
    // The same for an entry: a longer id's bytes are read only when the
    // slot may hold it.
    static bool holds(const Slot& slot, const Entry& id, std::uint16_t tag) {
        if (slot.tag != tag || slot.size != id.size) return false;
        if (slot.key == id.key) return true;  // the same bytes, or the same place
        return id.size > kHeldBytes && std::memcmp(data_of(slot), reinterpret_cast<const char*>(id.key), id.size) == 0;
    }
    std::uint32_t find_from(std::string_view id, std::size_t hash, std::size_t at) const {
        const std::uint16_t tag = tag_of(hash);
        for (;; at = next_of(at)) {
            const Slot& slot = slots_[at];
            if (slot.node == kNoNode) return kNoNode;
            if (holds(slot, id, tag)) return slot.node;
        }
    }
    bool place(const Entry& id, std::uint32_t n) {
        const std::uint16_t tag = tag_of(id.hash);
        for (std::size_t at = start_of(id.hash);; at = next_of(at)) {
            Slot& slot = slots_[at];
            if (slot.node == kNoNode) {
                slot = {id.key, n, id.size, tag};
                return true;
            }
            if (holds(slot, id, tag)) return false;
        }
    }
    // The slots of a large map's table in huge pages: its look-ups are
    // random reads of megabytes.
    static std::vector<Slot> fresh_slots(std::size_t size) {
        std::vector<Slot> fresh;
        fresh.reserve(size);
        platform::advise_huge_pages(fresh.data(), size * sizeof(Slot));
        fresh.resize(size);
        return fresh;
    }
    void rehash(std::size_t size) {
        std::vector<Slot> old = std::exchange(slots_, fresh_slots(size));
        quarter_ = size / kShards;
        char held[kHeldBytes];
        for (const Slot& slot : old) {
            if (slot.node == kNoNode) continue;
            const std::string_view id =
                slot.size <= kHeldBytes ? held_id(slot, held) : std::string_view(data_of(slot), slot.size);
            place({hash(id), slot.key, slot.size}, slot.node);
        }
    }
    std::vector<Slot> slots_;  // kShards quarters of quarter_ slots
    std::size_t quarter_ = 0;  // a power of two
    // Each quarter's count in a cache line of its own: the threads that
    // enter the ids write theirs at every id.
    struct alignas(64) Used {
        std::size_t count = 0;
    };
    std::array<Used, kShards> used_{};
};

}  // namespace savrun::graph
