// Fixed-width integer fields of binary formats, written into and read from
// byte views and cursors.
//
// BigEndian<N>(variable) names a variable as a field of exactly N bytes (1 to
// 8), most significant byte first; LittleEndian<N>(variable) is the same with
// the least significant byte first. Writing stores the lowest N bytes of the
// value (taken modulo 2 to the power 8N); reading assembles N bytes into an
// unsigned number and assigns it to the variable.
//
// A field is never written or read in part: when the view or cursor holds
// fewer than N bytes, a writer throws DataTooSmall and a reader throws
// ConstDataTooSmall, and the view, the cursor and the variable are left as
// they were.
//
//   Data rest = window << BigEndian<4>(length);
//   ConstData after = view >> BigEndian<2>(port);
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Buffer.h"
#include "Data.h"
#include "Exceptions.h"

DECLARE_EXCEPTION(DataTooSmall, DebuggableException);
DECLARE_EXCEPTION(ConstDataTooSmall, DebuggableException);

namespace byteorder {

// The lowest n bytes of value into bytes[0, n), in the order named.
void StoreBigEndian(std::uint64_t value, u8* bytes, std::size_t n);
void StoreLittleEndian(std::uint64_t value, u8* bytes, std::size_t n);
// n bytes from bytes[0, n) as an unsigned number.
std::uint64_t LoadBigEndian(const u8* bytes, std::size_t n);
std::uint64_t LoadLittleEndian(const u8* bytes, std::size_t n);

template <typename T, std::size_t N>
void CheckField() {
  static_assert(N >= 1 && N <= 8, "a field is 1 to 8 bytes wide");
  static_assert(std::is_integral<std::remove_const_t<T>>::value, "a field holds an integer");
}

}  // namespace byteorder

template <typename T, std::size_t N>
struct BigEndianRef {
  T* value;
};

template <typename T, std::size_t N>
struct LittleEndianRef {
  T* value;
};

// For reading or writing.
template <std::size_t N, typename T>
BigEndianRef<T, N> BigEndian(T& value) {
  byteorder::CheckField<T, N>();
  return BigEndianRef<T, N>{&value};
}

// For writing only (a reader given this reference does not compile).
template <std::size_t N, typename T>
BigEndianRef<const T, N> BigEndian(const T& value) {
  byteorder::CheckField<T, N>();
  return BigEndianRef<const T, N>{&value};
}

template <std::size_t N, typename T>
LittleEndianRef<T, N> LittleEndian(T& value) {
  byteorder::CheckField<T, N>();
  return LittleEndianRef<T, N>{&value};
}

template <std::size_t N, typename T>
LittleEndianRef<const T, N> LittleEndian(const T& value) {
  byteorder::CheckField<T, N>();
  return LittleEndianRef<const T, N>{&value};
}

// Writers: store the field at the front of the window and return the rest.

template <typename T, std::size_t N>
Data operator<<(Data window, BigEndianRef<T, N> field) {
  if (window.Length() < N) throw DataTooSmall();
  byteorder::StoreBigEndian(static_cast<std::uint64_t>(*field.value), window.m_start, N);
  return Data(window.m_start + N, window.m_end);
}

template <typename T, std::size_t N>
Data operator<<(Data window, LittleEndianRef<T, N> field) {
  if (window.Length() < N) throw DataTooSmall();
  byteorder::StoreLittleEndian(static_cast<std::uint64_t>(*field.value), window.m_start, N);
  return Data(window.m_start + N, window.m_end);
}

template <typename T, std::size_t N>
Buffer& operator<<(Buffer& out, BigEndianRef<T, N> field) {
  out.Advance(out.Window() << field);
  return out;
}

template <typename T, std::size_t N>
Buffer& operator<<(Buffer& out, LittleEndianRef<T, N> field) {
  out.Advance(out.Window() << field);
  return out;
}

// Readers: take the field from the front of the view and return the rest.

template <typename T, std::size_t N>
ConstData operator>>(ConstData view, BigEndianRef<T, N> field) {
  static_assert(!std::is_const<T>::value, "a field read needs a writable variable");
  if (view.Length() < N) throw ConstDataTooSmall();
  *field.value = static_cast<T>(byteorder::LoadBigEndian(view.m_start, N));
  return view.From(N);
}

template <typename T, std::size_t N>
ConstData operator>>(ConstData view, LittleEndianRef<T, N> field) {
  static_assert(!std::is_const<T>::value, "a field read needs a writable variable");
  if (view.Length() < N) throw ConstDataTooSmall();
  *field.value = static_cast<T>(byteorder::LoadLittleEndian(view.m_start, N));
  return view.From(N);
}

template <typename T, std::size_t N>
ConstBuffer& operator>>(ConstBuffer& in, BigEndianRef<T, N> field) {
  in.Advance(in.Rest() >> field);
  return in;
}

template <typename T, std::size_t N>
ConstBuffer& operator>>(ConstBuffer& in, LittleEndianRef<T, N> field) {
  in.Advance(in.Rest() >> field);
  return in;
}
