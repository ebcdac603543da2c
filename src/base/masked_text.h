#pragma once
// A secret taken out of a text that is about to be shown.
//
// Servers sometimes repeat what they were sent ("-ERR wrong password
// hunter2"), and a failing password command may print what it would have
// given. Whatever of that reaches an Info cell, a status line or a terminal
// (and from there the system journal) shows the secret as kMaskedSecret.

#include <string>
#include <string_view>

namespace quillmere::base {

inline constexpr const char* kMaskedSecret = "****";

// `text` with every occurrence of `secret` replaced by kMaskedSecret; `text`
// as it is when `secret` is empty.
inline std::string MaskedText(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    const std::string_view mask = kMaskedSecret;
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + mask.size()))
        text.replace(at, secret.size(), mask);
    return text;
}

}  // namespace quillmere::base
