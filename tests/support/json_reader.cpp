/*
 * Finds one member of a top-level JSON object and decodes its string value in a single forward
 * scan, without building a tree. TopLevelString walks the members in order: each name goes through
 * DecodeString, and the values of other members are passed over by SkipValue. SkipValue also
 * relies on DecodeString, so brackets and quotes inside strings cannot end a value early. All
 * helpers share one size_t position by reference and leave it just past what they consumed.
 */
#include "support/json_reader.h"

#include "base/utf8.h"
#include "support/layers.h"

namespace {

void SkipSpace(std::string_view s, size_t& pos) {
    // Only the four JSON whitespace characters are skipped.
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r'))
        ++pos;
}

// Reads exactly four hex digits starting at pos and leaves pos alone, so the caller advances it;
// "00e9" gives 0xE9, and fewer than four characters left or any non-hex digit fails.
bool Hex4(std::string_view s, size_t pos, unsigned& value) {
    if (pos + 4 > s.size()) return false;
    value = 0;
    for (size_t i = pos; i < pos + 4; ++i) {
        char c = s[i];
        // Shifting before each OR puts the first digit in the highest nibble.
        value <<= 4;
        if (c >= '0' && c <= '9') value |= unsigned(c - '0');
        else if (c >= 'a' && c <= 'f') value |= unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') value |= unsigned(c - 'A' + 10);
        else return false;
    }
    return true;
}

// Skips one value of any kind; nesting is counted, strings are decoded to
// find where they end.
bool SkipValue(std::string_view s, size_t& pos) {
    SkipSpace(s, pos);
    if (pos >= s.size()) return false;
    char c = s[pos];
    if (c == '"') {
        std::string ignored;
        return CJsonReader::DecodeString(s, pos, ignored);
    }
    if (c == '{' || c == '[') {
        // The opening bracket is counted on the first pass, so for "[1,[2]]" depth goes 1, 2, 1, 0
        // and the value ends after the last ']'.
        int depth = 0;
        while (pos < s.size()) {
            char d = s[pos];
            // A string is decoded whole so that a '}' or ']' inside it is not counted;
            // DecodeString has already moved pos, hence the continue.
            if (d == '"') {
                std::string ignored;
                if (!CJsonReader::DecodeString(s, pos, ignored)) return false;
                continue;
            }
            if (d == '{' || d == '[') ++depth;
            if (d == '}' || d == ']') {
                if (--depth == 0) {
                    ++pos;
                    return true;
                }
            }
            ++pos;
        }
        // The text ran out before the depth came back to zero.
        return false;
    }
    // Number or literal: runs to the next delimiter.
    size_t start = pos;
    while (pos < s.size() && s[pos] != ',' && s[pos] != '}' && s[pos] != ']' && s[pos] != ' ' &&
           s[pos] != '\n' && s[pos] != '\r' && s[pos] != '\t')
        ++pos;
    // An empty run, such as a ',' straight after ':', is not a value.
    return pos > start;
}

}  // namespace

// Decoded bytes are appended to out rather than replacing it. Bytes other than quote and backslash
// are copied as they are, so raw UTF-8 passes through unchanged.
bool CJsonReader::DecodeString(std::string_view s, size_t& pos, std::string& out) {
    if (pos >= s.size() || s[pos] != '"') return false;
    ++pos;
    while (pos < s.size()) {
        char c = s[pos++];
        if (c == '"') return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last byte cannot start an escape.
        if (pos >= s.size()) return false;
        char e = s[pos++];
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp;
                if (!Hex4(s, pos, cp)) return false;
                pos += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned low;
                    if (pos + 1 < s.size() && s[pos] == '\\' && s[pos + 1] == 'u' &&
                        Hex4(s, pos + 2, low) && low >= 0xDC00 && low <= 0xDFFF) {
                        pos += 6;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        // The high surrogate alone becomes U+FFFD, and any escape after it is
                        // decoded on its own in a later turn.
                        cp = 0xFFFD;
                    }
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    cp = 0xFFFD;
                }
                AppendUtf8(out, cp);
                break;
            }
            // Escapes outside the JSON set fail the whole string.
            default: return false;
        }
    }
    // No closing quote was found.
    return false;
}

bool CJsonReader::TopLevelString(std::string_view s, std::string_view key, std::string& value,
                                 std::string* error) {
    // Writes the reason only when the caller asked for one; every failure returns false through
    // here.
    auto fail = [&](const char* what) {
        if (error) *error = what;
        return false;
    };
    size_t pos = 0;
    SkipSpace(s, pos);
    if (pos >= s.size() || s[pos] != '{') return fail("not a JSON object");
    ++pos;
    for (;;) {
        SkipSpace(s, pos);
        // Reached when the object has no members left to look at.
        if (pos < s.size() && s[pos] == '}') return fail("no such member");
        std::string name;
        if (!DecodeString(s, pos, name)) return fail("bad member name");
        SkipSpace(s, pos);
        if (pos >= s.size() || s[pos] != ':') return fail("missing ':'");
        ++pos;
        SkipSpace(s, pos);
        // The first member with this name is taken; later members of the same name are never
        // reached.
        if (name == key) {
            if (pos >= s.size() || s[pos] != '"') return fail("member is not a string");
            // Cleared because DecodeString appends to what value already holds.
            value.clear();
            if (!DecodeString(s, pos, value)) return fail("bad string");
            return true;
        }
        if (!SkipValue(s, pos)) return fail("bad value");
        SkipSpace(s, pos);
        if (pos < s.size() && s[pos] == ',') {
            ++pos;
            continue;
        }
        if (pos < s.size() && s[pos] == '}') return fail("no such member");
        // Anything else after a value, or the end of the text, is malformed.
        return fail("missing ',' or '}'");
    }
}
