#include "messages/header_parser.h"
#include "base/ascii.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string_view>
#include "messages/layer.h"

namespace quillmere::messages {

namespace {

using Pos = std::string_view::size_type;

// The text after the first occurrence of `label`, or nullopt when it is
// missing. An occurrence at the very end gives an empty rest.
std::optional<std::string_view> After(std::string_view text, std::string_view label) {
    Pos p = text.find(label);
    if (p == std::string_view::npos) return std::nullopt;
    return text.substr(p + label.size());
}

// Replaces every occurrence of `from` by `to` in one left-to-right pass over
// non-overlapping matches, as the old string class did: "   " with "  " -> " "
// becomes "  ", runs are only halved.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    Pos i = 0;
    while (true) {
        Pos p = s.find(from, i);
        if (p == std::string_view::npos) break;
        out.append(s.substr(i, p - i));
        out.append(to);
        i = p + from.size();
    }
    out.append(s.substr(i));
    return out;
}

// The line of a header whose label was matched: the characters before the
// one that precedes the first line feed (that one is the carriage return of
// "\r\n"). nullopt when the line feed is missing or first, as then the
// header has no line of its own.
std::optional<std::string_view> LineBeforeCr(std::string_view rest) {
    Pos lf = rest.find('\n');
    if (lf == std::string_view::npos || lf == 0) return std::nullopt;
    return rest.substr(0, lf - 1);
}

// --- the cells, one step each -------------------------------------------

std::optional<std::string> SizeCell(std::string_view text) {
    Pos p = text.find("+ok");
    if (p == std::string_view::npos) return std::nullopt;
    // Skip "+ok" and the blank after it.
    std::string_view rest = p + 4 <= text.size() ? text.substr(p + 4) : std::string_view();
    Pos blank = rest.find(' ');
    if (blank == std::string_view::npos || blank == 0) return std::nullopt;
    // Leading digits; a run too long for 64 bits saturates rather than
    // wrapping round into a small or negative size.
    std::int64_t octets = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    for (Pos i = 0; i < blank; ++i) {
        char c = rest[i];
        if (c < '0' || c > '9') break;
        int d = c - '0';
        octets = octets > (kMax - d) / 10 ? kMax : octets * 10 + d;
    }
    return SizeCellOfOctets(octets);
}

std::optional<std::string> DateCell(std::string_view text) {
    Pos p = text.find("\ndate: ");
    if (p == std::string_view::npos) return std::nullopt;
    // Skip the label and a three-letter weekday with its comma.
    Pos start = p + 11;
    if (start > text.size()) return std::nullopt;
    std::string_view rest = text.substr(start);
    // The colon is looked for on the date line only: a date without a time
    // would otherwise pull the following header lines into the cell.
    Pos eol = rest.find_first_of("\r\n");
    std::string_view line = rest.substr(0, eol);
    Pos colon = line.find(':');
    if (colon == std::string_view::npos || colon <= 3) return std::nullopt;
    // Drops the two-digit hour and the blank before it.
    return std::string(ascii::TrimLeft(line.substr(0, colon - 3)));
}

// A To or Cc header's extent: up to the first carriage return that does not
// follow a comma, so "a,\r\n b" is one header but "a\r\n b" stops after a.
std::string_view HeaderExtent(std::string_view rest) {
    Pos cr = rest.find('\r');
    if (cr == std::string_view::npos || cr == 0) return {};
    while (rest[cr - 1] == ',') {
        Pos next = rest.find('\r', cr + 1);
        if (next == std::string_view::npos) break;
        cr = next;
    }
    return rest.substr(0, cr);
}

// Characters that can stand inside an e-mail address; bytes above 127 count
// too, for addresses written in UTF-8.
bool IsAddressChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 128) return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view(".-_+=!#$%&'*/?^`{|}~@").find(c) != std::string_view::npos;
}

// The first occurrence of `address` at or after `from` that is not part of a
// longer address.
Pos FindWholeAddress(std::string_view list, std::string_view address, Pos from) {
    for (Pos p = list.find(address, from); p != std::string_view::npos; p = list.find(address, p + 1)) {
        const Pos end = p + address.size();
        const bool startOk = p == 0 || !IsAddressChar(list[p - 1]);
        const bool endOk = end == list.size() || !IsAddressChar(list[end]);
        if (startOk && endOk) return p;
    }
    return std::string_view::npos;
}

std::optional<std::string> ToCcCell(std::string_view text, const std::string& accountAddress) {
    // A Cc header without a To header is not shown at all.
    auto to = After(text, "\nto:");
    if (!to) return std::nullopt;
    std::string list(HeaderExtent(*to));
    if (auto cc = After(text, "\ncc:")) {
        list += ", ";
        list += HeaderExtent(*cc);
    }

    list = ReplaceAll(list, "\r\n", " ");
    for (char& c : list)
        if (c == '"' || c == '<' || c == '>') c = ' ';
    list = ReplaceAll(list, "  ", " ");
    list = std::string(ascii::Trim(list));

    // The account's own address goes first; an address already first stays.
    // Only whole addresses count: "ann@x.org" inside "joann@x.org" is someone
    // else, and cutting it out would leave "jo" behind.
    if (!accountAddress.empty()) {
        Pos at = FindWholeAddress(list, accountAddress, 0);
        if (at != std::string_view::npos && at > 0) {
            std::string rest;
            rest.reserve(list.size());
            Pos i = 0;
            for (; at != std::string_view::npos; at = FindWholeAddress(list, accountAddress, i)) {
                rest.append(list, i, at - i);
                i = at + accountAddress.size();
            }
            rest.append(list, i, std::string_view::npos);
            list = accountAddress + ", " + rest;
            list = ReplaceAll(list, ", ,", ",");
            list = ReplaceAll(list, ",,", ",");
        }
    }

    if (list.size() > 150) {
        list.resize(150);
        list += " [>150]";
    }
    return list;
}

std::optional<std::string> FromCell(std::string_view text) {
    auto rest = After(text, "\nfrom:");
    if (!rest) return std::nullopt;
    auto line = LineBeforeCr(*rest);
    if (!line) return std::nullopt;
    std::string from;
    from.reserve(line->size());
    for (char c : *line) {
        if (c == '"') continue;
        if (c == '<') c = '(';
        else if (c == '>') c = ')';
        from += c;
    }
    return std::string(ascii::TrimLeft(from));
}

std::optional<std::string> SubjectCell(std::string_view text) {
    auto rest = After(text, "\nsubject:");
    if (!rest) return std::nullopt;
    Pos lf = rest->find('\n');
    if (lf == std::string_view::npos || lf == 0) return std::nullopt;
    // At most 99 characters, counted before the leading blank is trimmed;
    // the carriage return of a shorter line is dropped the same way.
    Pos n = lf < 100 ? lf : 100;
    return std::string(ascii::TrimLeft(rest->substr(0, n - 1)));
}

std::optional<std::string> ReturnPathCell(std::string_view text) {
    // The label may stand at the very start of the text, with no line feed
    // before it.
    auto rest = After(text, "\nreturn-path:");
    if (!rest) rest = After(text, "return-path:");
    if (!rest) return std::nullopt;

    std::string path;
    if (auto line = LineBeforeCr(*rest)) {
        path = *line;
        if (auto replyTo = After(text, "\nreply-to:")) {
            if (auto replyLine = LineBeforeCr(*replyTo)) {
                path += ", ";
                path += *replyLine;
            }
        }
    } else {
        path = *rest;
    }

    std::string cleaned;
    cleaned.reserve(path.size());
    for (char c : path)
        if (c != '"' && c != '<' && c != '>') cleaned += c;
    return std::string(ascii::TrimLeft(cleaned));
}

bool IsCapital(char c) { return c >= 'A' && c <= 'Z'; }

// The lowered form of `stored`, copied into `owned` only when there is a
// capital to lower: texts from older files are lowered already.
std::string_view LoweredView(const std::string& stored, std::string& owned) {
    if (IsLoweredStoredText(stored)) return stored;
    owned = LowerStoredText(stored);
    return owned;
}

}  // namespace

std::string LowerStoredText(std::string_view stored) {
    std::string out(stored);
    for (char& c : out)
        if (IsCapital(c)) c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool IsLoweredStoredText(std::string_view stored) {
    // In blocks without an early exit inside, which the compiler turns into
    // vector compares: texts are checked before every parse, and almost all
    // of them are lowered already.
    constexpr std::size_t kBlock = 64;
    std::size_t i = 0;
    for (; i + kBlock <= stored.size(); i += kBlock) {
        unsigned char capitals = 0;
        for (std::size_t j = 0; j < kBlock; ++j) capitals |= IsCapital(stored[i + j]) ? 1 : 0;
        if (capitals) return false;
    }
    for (; i < stored.size(); ++i)
        if (IsCapital(stored[i])) return false;
    return true;
}

SParsedHeader ParseStoredText(const std::string& stored, const std::string& accountAddress) {
    std::string owned;
    const std::string_view text = LoweredView(stored, owned);
    SParsedHeader h;
    h.size = SizeCell(text);
    h.date = DateCell(text);
    h.toCc = ToCcCell(text, accountAddress);
    h.from = FromCell(text);
    h.subject = SubjectCell(text);
    h.returnPath = ReturnPathCell(text);
    return h;
}

std::string MessageBody(const std::string& stored, bool headerBoxTicked) {
    if (stored.empty() || headerBoxTicked) return LowerStoredText(stored);
    std::string owned;
    std::string_view text = LoweredView(stored, owned);
    // Dropping everything up to each "\ncontent-" line feed in turn leaves
    // the text starting at the last one; go there directly rather than
    // copying the text once per part.
    Pos last = text.rfind("\ncontent-");
    if (last != std::string_view::npos) text.remove_prefix(last + 1);
    Pos p = text.find("\r\n\r\n");
    if (p != std::string_view::npos) return std::string(text.substr(p + 4));
    p = text.find("\r\n");
    if (p != std::string_view::npos) return std::string(text.substr(p + 2));
    return std::string();
}

std::optional<std::string> SizeCellOfOctets(long long octets) {
    double kilobytes = static_cast<double>(octets) / 1024.0;
    if (!(kilobytes > 0.0099)) return std::nullopt;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%6.2fk", kilobytes);
    return std::string(buf);
}

}  // namespace quillmere::messages
