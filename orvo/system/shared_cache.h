// The find-or-claim protocol of the content-keyed caches (shaders, compute objects): a stored map
// of live handles, a set of keys being created, one mutex over both and a condition variable. One
// creator per key; other threads asking for it wait until the creator publishes or abandons it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace orvo::system {

// Writers of the caches' content keys: little-endian integers and length-prefixed texts (a null
// text has the length 0xFFFFFFFF and no bytes, so it differs from an empty one).
namespace cache_key {

inline void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

inline void put_u64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

inline void put_text(std::string& out, const char* s) {
    if (!s) {
        put_u32(out, 0xFFFFFFFFu);
        return;
    }
    const std::size_t n = std::strlen(s);
    put_u32(out, static_cast<std::uint32_t>(n));
    out.append(s, n);
}

} // namespace cache_key

// A view of the four members a cache keeps.
template <typename Handle>
struct shared_cache_ref {
    std::unordered_map<std::string, Handle>& stored;
    std::unordered_set<std::string>& pending;
    std::mutex& mutex;
    std::condition_variable& cv;
};

enum class shared_cache_result {
    hit,     // a stored live handle; on_hit ran under the mutex
    claimed, // the caller creates the key and must finish it with a shared_cache_claim
    refused, // neither stored nor pending and the caller may not create it
};

// Under the mutex, loops: a stored handle that is_live(h) accepts runs on_hit(h), is written to
// out and gives hit; a stale one is erased. A pending key waits for its creator. Otherwise the key
// is marked pending (claimed) when may_claim, else refused. is_live and on_hit run with the mutex
// held.
template <typename Handle, typename IsLive, typename OnHit>
shared_cache_result find_or_claim(const shared_cache_ref<Handle>& c, const std::string& key, bool may_claim,
                                  IsLive&& is_live, OnHit&& on_hit, Handle& out) {
    std::unique_lock lock(c.mutex);
    for (;;) {
        if (const auto it = c.stored.find(key); it != c.stored.end()) {
            const Handle h = it->second;
            if (h && is_live(h)) {
                on_hit(h);
                out = h;
                return shared_cache_result::hit;
            }
            c.stored.erase(it);
            continue;
        }
        if (c.pending.count(key)) {
            c.cv.wait(lock);
            continue;
        }
        if (!may_claim)
            return shared_cache_result::refused;
        c.pending.insert(key);
        return shared_cache_result::claimed;
    }
}

// The creator's side of a claimed key. publish stores the handle; either way the key leaves the
// pending set and every waiter wakes, at the latest when the claim is destroyed, so a failed or
// thrown creation never leaves a thread waiting.
template <typename Handle>
class shared_cache_claim {
public:
    shared_cache_claim(const shared_cache_ref<Handle>& c, std::string key) : m_cache(c), m_key(std::move(key)) {}
    ~shared_cache_claim() { finish(nullptr); }
    shared_cache_claim(const shared_cache_claim&) = delete;
    shared_cache_claim& operator=(const shared_cache_claim&) = delete;

    void publish(Handle h) { finish(&h); }

private:
    void finish(const Handle* h) {
        if (m_done)
            return;
        m_done = true;
        {
            std::lock_guard lock(m_cache.mutex);
            if (h && *h)
                m_cache.stored.insert_or_assign(m_key, *h);
            m_cache.pending.erase(m_key);
        }
        m_cache.cv.notify_all();
    }

    shared_cache_ref<Handle> m_cache;
    std::string m_key;
    bool m_done = false;
};

// The release side of a shared slot: under the cache mutex, drops one reference. True when the
// caller held the last one: the slot's key has left the stored map (when it still named h) and its
// count is 0, so the caller frees it. False when references remain or another thread is already
// releasing the last one.
template <typename Handle, typename Slot>
bool release_shared_reference(std::mutex& mutex, std::unordered_map<std::string, Handle>& stored, Slot& slot,
                              Handle h) {
    std::lock_guard lock(mutex);
    if (slot.ref_count > 1) {
        --slot.ref_count;
        return false;
    }
    if (slot.ref_count <= 0)
        return false;
    if (!slot.key.empty()) {
        const auto it = stored.find(slot.key);
        if (it != stored.end() && it->second == h)
            stored.erase(it);
    }
    slot.ref_count = 0;
    return true;
}

} // namespace orvo::system
