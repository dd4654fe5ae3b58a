// NullOr: a value of a given type or nothing, such as an optional text.
//
// It is the standard optional value: NullOr<T>() holds nothing, NullOr<T>(v)
// holds a copy of v that it owns; has_value() tells which, and reading the
// value of an empty one with value() throws std::bad_optional_access.
#pragma once

#include <optional>

template <class T>
using NullOr = std::optional<T>;
