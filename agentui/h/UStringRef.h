// The UI program's texts in a named encoding: the tags UTF8, UTF32 and
// MBCSTextEncoding, the view UStringRef<Enc> and the owned AutoUString<Enc>.
//
// A UStringRef is a {start, end} view of units plus a flag that says whether
// a zero unit follows end in memory (so the text may be handed on as a
// NUL-terminated string). It owns nothing. An AutoUString owns its units and
// always keeps one zero unit after them when it has storage; its view has the
// flag set then, and is the empty view with the flag clear when it has none.
// Texts compare as unsigned units, position by position, a proper prefix
// ordering first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

// Units are bytes of UTF-8.
struct UTF8 {
  typedef unsigned char Unit;
};
// Units are unsigned 32-bit code values.
struct UTF32 {
  typedef std::uint32_t Unit;
};
// Units are bytes of the C library's multibyte form in the process's locale.
struct MBCSTextEncoding {
  typedef char Unit;
};

template <class Enc>
class UStringRef {
 public:
  typedef typename Enc::Unit Unit;

  UStringRef() = default;
  UStringRef(const Unit* start, const Unit* end, bool zeroFollows)
      : m_start(start), m_end(start ? end : nullptr), m_zeroFollows(zeroFollows && start != nullptr) {}

  const Unit* Start() const { return m_start; }
  const Unit* End() const { return m_end; }
  std::size_t Length() const { return static_cast<std::size_t>(m_end - m_start); }
  bool Empty() const { return m_start == m_end; }
  bool ZeroFollows() const { return m_zeroFollows; }
  Unit operator[](std::size_t i) const { return m_start[i]; }

 private:
  const Unit* m_start = nullptr;
  const Unit* m_end = nullptr;
  bool m_zeroFollows = false;
};

// At the first unequal unit: negative when a's is smaller, positive when
// larger; when one text is a prefix of the other, by length.
template <class Enc>
int Compare(UStringRef<Enc> a, UStringRef<Enc> b) {
  std::size_t common = a.Length() < b.Length() ? a.Length() : b.Length();
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  if (a.Length() == b.Length()) return 0;
  return a.Length() < b.Length() ? -1 : 1;
}

// Same length and same units; the flag does not count.
template <class Enc>
bool operator==(UStringRef<Enc> a, UStringRef<Enc> b) {
  return a.Length() == b.Length() &&
         (a.Empty() || std::memcmp(a.Start(), b.Start(), a.Length() * sizeof(typename Enc::Unit)) == 0);
}
template <class Enc>
bool operator!=(UStringRef<Enc> a, UStringRef<Enc> b) {
  return !(a == b);
}

template <class Enc>
class AutoUString {
 public:
  typedef typename Enc::Unit Unit;

  // No storage.
  AutoUString() = default;
  // Takes storage holding length units and a zero unit after them.
  AutoUString(std::unique_ptr<Unit[]> storage, std::size_t length) : m_storage(std::move(storage)), m_length(length) {}

  const Unit* Start() const { return m_storage.get(); }
  const Unit* End() const { return m_storage.get() + m_length; }
  std::size_t Length() const { return m_length; }
  bool HasStorage() const { return m_storage != nullptr; }

  UStringRef<Enc> Ref() const { return UStringRef<Enc>(Start(), End(), HasStorage()); }
  operator UStringRef<Enc>() const { return Ref(); }

 private:
  std::unique_ptr<Unit[]> m_storage;
  std::size_t m_length = 0;
};

// A copy of [start, end) followed by one zero unit.
template <class Enc>
AutoUString<Enc> MakeUString(const typename Enc::Unit* start, const typename Enc::Unit* end) {
  std::size_t length = static_cast<std::size_t>(end - start);
  std::unique_ptr<typename Enc::Unit[]> storage(new typename Enc::Unit[length + 1]);
  if (length) std::memcpy(storage.get(), start, length * sizeof(typename Enc::Unit));
  storage[length] = 0;
  return AutoUString<Enc>(std::move(storage), length);
}
template <class Enc>
AutoUString<Enc> MakeUString(UStringRef<Enc> text) {
  return MakeUString<Enc>(text.Start(), text.End());
}
// The bytes of a standard string (byte encodings only).
template <class Enc>
AutoUString<Enc> MakeUString(const std::string& bytes) {
  static_assert(sizeof(typename Enc::Unit) == 1, "a standard string holds bytes");
  const auto* start = reinterpret_cast<const typename Enc::Unit*>(bytes.data());
  return MakeUString<Enc>(start, start + bytes.size());
}

// A view of a NUL-terminated byte string (flag set); null gives the empty
// view.
template <class Enc, class Char>
UStringRef<Enc> EncodingCast(const Char* text) {
  static_assert(sizeof(Char) == 1 && sizeof(typename Enc::Unit) == 1, "byte texts only");
  if (!text) return UStringRef<Enc>();
  const auto* start = reinterpret_cast<const typename Enc::Unit*>(text);
  return UStringRef<Enc>(start, start + std::strlen(reinterpret_cast<const char*>(text)), true);
}

// A view of the units [first, last) of a text, flag clear.
template <class Enc>
UStringRef<Enc> Middle(const typename Enc::Unit* first, const typename Enc::Unit* last) {
  return UStringRef<Enc>(first, last, false);
}

// The units as a standard byte string (byte encodings only).
template <class Enc>
std::string MakeStdString(UStringRef<Enc> text) {
  static_assert(sizeof(typename Enc::Unit) == 1, "a standard string holds bytes");
  return text.Empty() ? std::string() : std::string(reinterpret_cast<const char*>(text.Start()), text.Length());
}
