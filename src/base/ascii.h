#pragma once
// Character helpers for the ASCII parts of protocol lines, headers and the
// program's own files.
//
// Mail is bytes in unknown charsets: a byte above 127 is never a letter, a
// digit or a blank here, so UTF-8 and Latin-1 text passes through untouched
// (std::tolower and std::isspace would depend on the locale instead).

#include <string>
#include <string_view>

namespace quillmere::base {

namespace ascii {

// A blank: space or tab, the white space inside a header line.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// White space of any kind: blanks, line ends, vertical tab and form feed.
constexpr bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Lower(c);
    return out;
}

// `s` without the leading characters for which `drop` holds.
template <typename Pred>
constexpr std::string_view TrimLeftIf(std::string_view s, Pred drop) {
    while (!s.empty() && drop(s.front())) s.remove_prefix(1);
    return s;
}

// `s` without the trailing characters for which `drop` holds.
template <typename Pred>
constexpr std::string_view TrimRightIf(std::string_view s, Pred drop) {
    while (!s.empty() && drop(s.back())) s.remove_suffix(1);
    return s;
}

template <typename Pred>
constexpr std::string_view TrimIf(std::string_view s, Pred drop) {
    return TrimRightIf(TrimLeftIf(s, drop), drop);
}

// Without white space (IsSpace) at either end.
constexpr std::string_view Trim(std::string_view s) { return TrimIf(s, [](char c) { return IsSpace(c); }); }

constexpr std::string_view TrimLeft(std::string_view s) {
    return TrimLeftIf(s, [](char c) { return IsSpace(c); });
}

constexpr std::string_view TrimRight(std::string_view s) {
    return TrimRightIf(s, [](char c) { return IsSpace(c); });
}

// Without blanks (IsBlank) at either end; line ends stay.
constexpr std::string_view TrimBlanks(std::string_view s) {
    return TrimIf(s, [](char c) { return IsBlank(c); });
}

constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

constexpr bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

constexpr bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && EqualsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace ascii

}  // namespace quillmere::base
