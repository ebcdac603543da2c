#pragma once
// Just enough JSON for test data files: find a member of the top-level
// object and decode its string value to UTF-8 bytes. Any JSON value may sit
// beside it (objects, arrays, numbers, literals); they are skipped, not kept.

#include <string>
#include <string_view>

class CJsonReader {
public:
    // The string value of member `key` of the top-level object. False when
    // the text is not such an object, the member is missing or not a string;
    // error then says which.
    static bool TopLevelString(std::string_view json, std::string_view key, std::string& value,
                               std::string* error = nullptr);

    // Decodes the JSON string starting at json[pos] (the opening quote) and
    // leaves pos after the closing quote. \uXXXX escapes become UTF-8,
    // surrogate pairs one code point; a lone surrogate becomes U+FFFD.
    static bool DecodeString(std::string_view json, size_t& pos, std::string& out);
};
