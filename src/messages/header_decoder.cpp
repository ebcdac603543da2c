#include "messages/header_decoder.h"
#include "base/ascii.h"

#include "messages/date_display.h"
#include "messages/display_text.h"
#include "messages/mime_digits.h"

#include <cstdint>
#include <vector>
#include "messages/layer.h"

namespace quillmere::messages {

namespace {

using mime_digits::Base64Value;
using mime_digits::HexValue;
using Pos = std::string_view::size_type;

// Longest encoded text looked at for the "?=" that ends an encoded word.
// RFC 2047 allows 75 characters for the whole word; real mail goes beyond,
// but a search without a bound would make a header of many "=?" starts
// quadratic.
constexpr Pos kMaxEncodedText = 2000;
constexpr Pos kMaxCharsetName = 64;

// Undoes folding: a line break (CR LF, LF or CR) and the blanks after it
// become one space; a line break not followed by a blank, which a header
// value should not hold, becomes a space as well.
std::string Unfold(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (Pos i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c != '\r' && c != '\n') {
            out += c;
            continue;
        }
        if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        Pos j = i + 1;
        while (j < s.size() && ascii::IsBlank(s[j])) ++j;
        i = j - 1;
        out += ' ';
    }
    return out;
}

// The B encoding, leniently: blanks are skipped, missing padding is
// forgiven, and a group ended early by "=" is flushed so that words made by
// gluing padded pieces together still decode. Any other character makes the
// word malformed.
bool DecodeB(std::string_view text, std::string& out) {
    std::uint32_t acc = 0;
    int n = 0;
    auto flush = [&] {
        if (n == 2) out += static_cast<char>(acc >> 4);
        if (n == 3) {
            out += static_cast<char>(acc >> 10);
            out += static_cast<char>((acc >> 2) & 0xFF);
        }
        acc = 0;
        n = 0;
    };
    for (char c : text) {
        if (ascii::IsBlank(c)) continue;
        if (c == '=') {
            flush();
            continue;
        }
        const int v = Base64Value(c);
        if (v < 0) return false;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        if (++n == 4) {
            out += static_cast<char>(acc >> 16);
            out += static_cast<char>((acc >> 8) & 0xFF);
            out += static_cast<char>(acc & 0xFF);
            acc = 0;
            n = 0;
        }
    }
    flush();
    return true;
}

// The Q encoding: "_" is a space, "=XY" a byte; an "=" not followed by two
// hex digits is kept as it is, as are blanks and "?" that senders leave
// unencoded.
void DecodeQ(std::string_view text, std::string& out) {
    for (Pos i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
}

struct SSegment {
    bool encoded = false;
    std::string charset;  // lower case, for comparing neighbours
    std::string bytes;    // decoded bytes, or the plain text as it stands
};

// Tries to read an encoded word at s[p] (which is "=?"); on success fills
// `seg` and returns the position after the closing "?=".
Pos ReadEncodedWord(std::string_view s, Pos p, SSegment& seg) {
    const Pos csStart = p + 2;
    Pos q = csStart;
    while (q < s.size() && q - csStart <= kMaxCharsetName && s[q] != '?' && !ascii::IsBlank(s[q])) ++q;
    if (q >= s.size() || s[q] != '?' || q == csStart) return std::string_view::npos;
    const std::string_view charset = s.substr(csStart, q - csStart);
    if (q + 2 >= s.size() || s[q + 2] != '?') return std::string_view::npos;
    const char enc = ascii::Lower(s[q + 1]);
    if (enc != 'b' && enc != 'q') return std::string_view::npos;
    const Pos textStart = q + 3;
    const Pos end = s.substr(textStart, kMaxEncodedText).find("?=");
    if (end == std::string_view::npos) return std::string_view::npos;
    const std::string_view text = s.substr(textStart, end);

    seg.encoded = true;
    seg.bytes.clear();
    seg.charset.clear();
    for (char c : charset.substr(0, charset.find('*'))) seg.charset += ascii::Lower(c);
    if (enc == 'b') {
        if (!DecodeB(text, seg.bytes)) return std::string_view::npos;
    } else {
        DecodeQ(text, seg.bytes);
    }
    return textStart + end + 2;
}

std::vector<SSegment> Segments(std::string_view s) {
    std::vector<SSegment> segs;
    auto addPlain = [&](std::string_view text) {
        if (text.empty()) return;
        if (segs.empty() || segs.back().encoded) segs.push_back(SSegment{});
        segs.back().bytes.append(text);
    };
    Pos plainStart = 0;
    Pos i = 0;
    while (true) {
        const Pos p = s.find("=?", i);
        if (p == std::string_view::npos) break;
        SSegment seg;
        const Pos after = ReadEncodedWord(s, p, seg);
        if (after == std::string_view::npos) {
            i = p + 1;
            continue;
        }
        addPlain(s.substr(plainStart, p - plainStart));
        // Blanks alone between two encoded words are not part of the text.
        if (segs.size() >= 2 && !segs.back().encoded && segs[segs.size() - 2].encoded &&
            segs.back().bytes.find_first_not_of(" \t") == std::string::npos)
            segs.pop_back();
        // Bytes of neighbouring words in one charset are converted together.
        if (!segs.empty() && segs.back().encoded && segs.back().charset == seg.charset)
            segs.back().bytes += seg.bytes;
        else
            segs.push_back(std::move(seg));
        plainStart = i = after;
    }
    addPlain(s.substr(plainStart));
    return segs;
}

std::string DecodeUnfolded(std::string_view unfolded) {
    std::string utf8;
    for (const SSegment& seg : Segments(unfolded))
        utf8 += seg.encoded ? CharsetToUtf8(seg.bytes, seg.charset) : RawBytesToUtf8(seg.bytes);
    return std::string(ascii::Trim(CleanForDisplay(utf8, false)));
}

std::string CollapseBlanks(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (ascii::IsBlank(c)) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// One mailbox of an address list, cut into its parts as written.
struct SMailbox {
    std::string name;     // quoted strings unquoted; comments kept
    std::string address;  // inside the angle brackets, or the bare address
    std::string comment;  // the text of the last comment outside a name
    bool angle = false;
    bool unclosedQuote = false;
};

// Reads one mailbox from `s`, which holds no top-level comma.
SMailbox ReadMailbox(std::string_view s) {
    SMailbox m;
    std::string outside;  // text outside quotes, brackets and comments
    std::string name;     // everything before "<", quotes removed
    int depth = 0;
    bool quoted = false;
    std::string currentComment;
    const Pos lastGt = s.rfind('>');
    for (Pos i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quoted) {
            if (c == '\\' && i + 1 < s.size()) {
                name += s[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                name += c;
            }
            continue;
        }
        if (depth > 0) {
            if (c == '\\' && i + 1 < s.size()) {
                currentComment += s[++i];
                name += s[i];
                continue;
            }
            if (c == '(') ++depth;
            if (c == ')' && --depth == 0) {
                m.comment = currentComment;
                name += c;
                continue;
            }
            currentComment += c;
            name += c;
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            depth = 1;
            currentComment.clear();
            name += c;
        } else if (c == '<') {
            // Searched only while a ">" lies ahead, so a run of "<" stays
            // linear.
            const Pos close = lastGt != std::string_view::npos && i < lastGt ? s.find('>', i + 1) : std::string_view::npos;
            if (close != std::string_view::npos) {
                m.angle = true;
                m.name = name;
                m.address = std::string(s.substr(i + 1, close - i - 1));
                // Whatever follows the address (a comment, say) is not shown.
                return m;
            }
            name += c;
            outside += c;
        } else {
            name += c;
            outside += c;
        }
    }
    if (depth > 0) m.comment = currentComment;
    m.unclosedQuote = quoted;
    m.name = name;
    m.address = outside;
    return m;
}

// An obsolete source route "@a,@b:" before an address is not shown.
std::string_view WithoutRoute(std::string_view address) {
    address = ascii::Trim(address);
    if (!address.empty() && address.front() == '@') {
        const Pos colon = address.find(':');
        if (colon != std::string_view::npos) address.remove_prefix(colon + 1);
    }
    return ascii::Trim(address);
}

std::string AddressForDisplay(std::string_view address) {
    std::string decoded = DecodeHeaderForDisplay(WithoutRoute(address));
    std::string out;
    for (char c : decoded)
        if (c != ' ') out += c;
    return out;
}

std::string MailboxForDisplay(std::string_view text) {
    SMailbox m = ReadMailbox(text);
    if (m.unclosedQuote) {
        // A quote never closed hides the address; read it without quotes.
        std::string unquoted;
        for (char c : text)
            if (c != '"') unquoted += c;
        m = ReadMailbox(unquoted);
    }
    if (m.angle) {
        const std::string name = DecodeHeaderForDisplay(CollapseBlanks(m.name));
        const std::string address = AddressForDisplay(m.address);
        if (address.empty()) return name;
        // "a@b <a@b>" says the address twice.
        if (name.empty() || name == address) return address;
        return name + " <" + address + ">";
    }
    // "address (Name)": the comment names the sender.
    const std::string bare = CollapseBlanks(m.address);
    if (!m.comment.empty() && bare.find('@') != std::string::npos &&
        bare.find(' ') == std::string::npos) {
        const std::string name = DecodeHeaderForDisplay(CollapseBlanks(m.comment));
        const std::string address = AddressForDisplay(bare);
        if (!name.empty()) return name + " <" + address + ">";
        return address;
    }
    return DecodeHeaderForDisplay(text);
}

// Top-level commas separate mailboxes; commas inside quotes, comments and
// angle brackets do not.
std::vector<std::string_view> SplitMailboxes(std::string_view s) {
    std::vector<std::string_view> parts;
    bool quoted = false;
    bool angle = false;
    int depth = 0;
    Pos start = 0;
    for (Pos i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\' && (quoted || depth > 0)) {
            ++i;
            continue;
        }
        if (quoted) {
            if (c == '"') quoted = false;
        } else if (depth > 0) {
            if (c == '(') ++depth;
            else if (c == ')') --depth;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            depth = 1;
        } else if (c == '<') {
            angle = true;
        } else if (c == '>') {
            angle = false;
        } else if (c == ',' && !angle) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(s.substr(start));
    return parts;
}

bool LineStartsWithField(std::string_view line, std::string_view name) {
    if (line.size() <= name.size()) return false;
    for (Pos i = 0; i < name.size(); ++i)
        if (ascii::Lower(line[i]) != ascii::Lower(name[i])) return false;
    Pos i = name.size();
    while (i < line.size() && ascii::IsBlank(line[i])) ++i;
    return i < line.size() && line[i] == ':';
}

// Position after the line break that ends the line starting at `p`, or
// s.size().
Pos NextLine(std::string_view s, Pos p) {
    const Pos lf = s.find('\n', p);
    return lf == std::string_view::npos ? s.size() : lf + 1;
}

bool IsEmptyLine(std::string_view s, Pos p) {
    return p < s.size() && (s[p] == '\n' || (s[p] == '\r' && p + 1 < s.size() && s[p + 1] == '\n'));
}

}  // namespace

std::string DecodeHeaderForDisplay(std::string_view raw) { return DecodeUnfolded(Unfold(raw)); }

std::string DecodeFromForDisplay(std::string_view raw) {
    const std::string unfolded = Unfold(raw);
    std::string out;
    for (std::string_view part : SplitMailboxes(unfolded)) {
        if (ascii::Trim(part).empty()) continue;
        const std::string shown = MailboxForDisplay(part);
        if (shown.empty()) continue;
        if (!out.empty()) out += ", ";
        out += shown;
    }
    return out;
}

std::optional<std::string_view> FindHeaderField(std::string_view header, std::string_view name) {
    for (Pos p = 0; p < header.size(); p = NextLine(header, p)) {
        if (IsEmptyLine(header, p)) break;
        const std::string_view line = header.substr(p);
        if (!LineStartsWithField(line, name)) continue;
        const Pos valueStart = p + line.find(':') + 1;
        // The field runs on over the lines that begin with a blank.
        Pos end = NextLine(header, p);
        while (end < header.size() && ascii::IsBlank(header[end])) end = NextLine(header, end);
        std::string_view value = header.substr(valueStart, end - valueStart);
        if (!value.empty() && value.back() == '\n') value.remove_suffix(1);
        if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
        return value;
    }
    return std::nullopt;
}

SMessageParts SplitEntity(std::string_view entity) {
    SMessageParts parts;
    if (IsEmptyLine(entity, 0)) {
        parts.body = entity.substr(NextLine(entity, 0));
        return parts;
    }
    for (Pos p = 0; p < entity.size(); p = NextLine(entity, p)) {
        if (IsEmptyLine(entity, p)) {
            parts.header = entity.substr(0, p);
            parts.body = entity.substr(NextLine(entity, p));
            return parts;
        }
    }
    parts.header = entity;
    return parts;
}

SMessageParts SplitStoredText(std::string_view stored) {
    if (stored.size() >= 3 && stored[0] == '+' && ascii::Lower(stored[1]) == 'o' && ascii::Lower(stored[2]) == 'k')
        stored.remove_prefix(NextLine(stored, 0));
    return SplitEntity(stored);
}

SDisplayHeader DisplayHeaderOf(std::string_view stored) {
    const SMessageParts parts = SplitStoredText(stored);
    SDisplayHeader h;
    if (auto from = FindHeaderField(parts.header, "from")) h.from = DecodeFromForDisplay(*from);
    if (auto subject = FindHeaderField(parts.header, "subject")) h.subject = DecodeHeaderForDisplay(*subject);
    if (auto date = FindHeaderField(parts.header, "date")) h.date = DateForDisplay(*date);
    return h;
}

}  // namespace quillmere::messages
