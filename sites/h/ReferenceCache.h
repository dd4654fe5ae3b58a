// ReferenceCache: the bounded cache of counted references shared by the
// message and the notation caches.
//
// An entry in use is never deleted. An entry whose last reference is
// released waits on the free list (most recently released at the head). A
// new entry at the capacity first deletes the free list's tail; when every
// entry is in use the cache goes above its capacity and falls back as
// references are released. Entry keeps a CacheLinks named m_links and is
// built as Entry(MessageLocation&, Owner*). An entry may also belong to a
// CacheGroup (its content file's entries), so that the free entries of one
// group are released in time of the group's size, not the cache's. Main
// thread only.
#pragma once

#include <cstdint>

class MessageLocation;

template <typename Entry>
struct CacheLinks {
  std::uint32_t useCount = 0;
  bool listed = false;
  Entry* next = nullptr;
  Entry* previous = nullptr;
  Entry* groupNext = nullptr;
  Entry* groupPrevious = nullptr;
};

// The entries of one group; an entry joins once built and leaves as it goes.
template <typename Entry>
class CacheGroup {
public:
  Entry* First() const { return m_first; }
  void Join(Entry* entry) {
    CacheLinks<Entry>& links = entry->m_links;
    links.groupPrevious = nullptr;
    links.groupNext = m_first;
    if (m_first) m_first->m_links.groupPrevious = entry;
    m_first = entry;
  }
  void Leave(Entry* entry) {
    CacheLinks<Entry>& links = entry->m_links;
    (links.groupPrevious ? links.groupPrevious->m_links.groupNext : m_first) = links.groupNext;
    if (links.groupNext) links.groupNext->m_links.groupPrevious = links.groupPrevious;
    links.groupNext = links.groupPrevious = nullptr;
  }

private:
  Entry* m_first = nullptr;
};

template <typename Entry, typename Owner>
class ReferenceCache {
public:
  explicit ReferenceCache(std::uint32_t capacity) : m_capacity(capacity) {}
  ~ReferenceCache() { ReleaseAll(); }
  ReferenceCache(const ReferenceCache&) = delete;
  ReferenceCache& operator=(const ReferenceCache&) = delete;

  std::uint32_t Count() const { return m_count; }
  std::uint32_t Capacity() const { return m_capacity; }

  // existing: the location's entry, or null.
  Entry& Acquire(Entry* existing, MessageLocation& location) {
    Entry* entry = existing;
    if (!entry) {
      if (m_count >= m_capacity && m_freeTail) Delete(m_freeTail);
      entry = new Entry(location, static_cast<Owner*>(this));
      ++m_count;
    } else if (entry->m_links.useCount == 0) {
      Unlink(entry);
    }
    ++entry->m_links.useCount;
    return *entry;
  }

  void Release(Entry* entry) {
    if (--entry->m_links.useCount > 0) return;
    PushFront(entry);
    if (m_count > m_capacity) Delete(m_freeTail);
  }

  void Delete(Entry* entry) {
    Unlink(entry);
    delete entry;
    --m_count;
  }

  // Deletes the free entries that match.
  template <typename Match>
  void ReleaseWhere(Match match) {
    for (Entry* entry = m_freeHead; entry;) {
      Entry* next = entry->m_links.next;
      if (match(*entry)) Delete(entry);
      entry = next;
    }
  }
  void ReleaseAll() {
    ReleaseWhere([](const Entry&) { return true; });
  }
  // Deletes the free entries of the group.
  void ReleaseGroup(const CacheGroup<Entry>& group) {
    for (Entry* entry = group.First(); entry;) {
      Entry* next = entry->m_links.groupNext;
      if (entry->m_links.listed) Delete(entry);
      entry = next;
    }
  }

private:
  void Unlink(Entry* entry) {
    CacheLinks<Entry>& links = entry->m_links;
    if (!links.listed) return;
    (links.previous ? links.previous->m_links.next : m_freeHead) = links.next;
    (links.next ? links.next->m_links.previous : m_freeTail) = links.previous;
    links.next = links.previous = nullptr;
    links.listed = false;
  }
  void PushFront(Entry* entry) {
    CacheLinks<Entry>& links = entry->m_links;
    links.previous = nullptr;
    links.next = m_freeHead;
    (m_freeHead ? m_freeHead->m_links.previous : m_freeTail) = entry;
    m_freeHead = entry;
    links.listed = true;
  }

  std::uint32_t m_capacity;
  std::uint32_t m_count = 0;
  Entry* m_freeHead = nullptr;
  Entry* m_freeTail = nullptr;
};
