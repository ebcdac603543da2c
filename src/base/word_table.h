#pragma once
// The words a cell holds for the values of an enumeration: each record's
// codec for its status cell is a table of these, read both ways.

#include <cstddef>
#include <string_view>

namespace quillmere::base {

template <class E>
struct SWordOf {
    E value;
    const char* word;
};

// The word of `value`; "" for a value the table does not name.
template <class E, std::size_t N>
constexpr std::string_view WordOf(const SWordOf<E> (&table)[N], E value) {
    for (const SWordOf<E>& w : table)
        if (w.value == value) return w.word;
    return "";
}

// The value whose word `word` is exactly; `other` for any other word.
template <class E, std::size_t N>
constexpr E ValueOfWord(const SWordOf<E> (&table)[N], std::string_view word, E other) {
    for (const SWordOf<E>& w : table)
        if (word == w.word) return w.value;
    return other;
}

}  // namespace quillmere::base
