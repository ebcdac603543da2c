#include "messages/body_decoder.h"
#include "base/ascii.h"

#include "messages/display_text.h"
#include "messages/header_decoder.h"
#include "messages/mime_digits.h"

#include <cstdint>
#include <optional>
#include <vector>
#include "messages/layer.h"

namespace quillmere::messages {

namespace {

using mime_digits::Base64Value;
using mime_digits::HexValue;
using Pos = std::string_view::size_type;
constexpr Pos npos = std::string_view::npos;

constexpr int kMaxDepth = 8;

// --- Content-Type -------------------------------------------------------

struct SContentType {
    std::string type = "text/plain";  // lower case
    std::string charset;
    std::string boundary;
};

// Reads `name=value` parameters after the type; a value may be quoted. The
// RFC 2231 form "charset*=utf-8''..." gives its charset before the quotes.
SContentType ParseContentType(std::optional<std::string_view> field) {
    SContentType ct;
    if (!field) return ct;
    std::string value;
    for (char c : *field)  // unfolded: folding only ever separates parameters
        value += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
    std::string_view v(value);
    const Pos semi = v.find(';');
    const std::string type = ascii::Lower(ascii::Trim(v.substr(0, semi)));
    if (type.find('/') != std::string::npos) ct.type = type;
    else if (!type.empty()) ct.type = type + "/";
    if (semi == npos) return ct;

    Pos i = semi + 1;
    while (i < v.size()) {
        while (i < v.size() && (ascii::IsBlank(v[i]) || v[i] == ';')) ++i;
        const Pos nameStart = i;
        while (i < v.size() && v[i] != '=' && v[i] != ';') ++i;
        const std::string name = ascii::Lower(ascii::Trim(v.substr(nameStart, i - nameStart)));
        if (i >= v.size() || v[i] != '=') continue;
        ++i;
        while (i < v.size() && ascii::IsBlank(v[i])) ++i;
        std::string param;
        if (i < v.size() && v[i] == '"') {
            ++i;
            while (i < v.size() && v[i] != '"') {
                if (v[i] == '\\' && i + 1 < v.size()) ++i;
                param += v[i++];
            }
            if (i < v.size()) ++i;
        } else {
            const Pos start = i;
            while (i < v.size() && v[i] != ';') ++i;
            param = std::string(ascii::Trim(v.substr(start, i - start)));
        }
        if (name == "charset" && ct.charset.empty()) {
            ct.charset = param;
        } else if (name == "charset*" && ct.charset.empty()) {
            ct.charset = param.substr(0, param.find('\''));
        } else if (name == "boundary" && ct.boundary.empty()) {
            ct.boundary = param;
        }
    }
    return ct;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// --- multipart ----------------------------------------------------------

// The parts between "--boundary" lines, up to "--boundary--" or, when TOP
// cut the message first, the end of the body. The line break before a
// delimiter belongs to the delimiter. Nothing before the first delimiter
// (the preamble) is a part.
// `closed` gets, for each part, whether a delimiter ended it (the last part
// of a body TOP cut runs to the end of the text instead).
std::vector<std::string_view> SplitMultipart(std::string_view body, std::string_view boundary,
                                             std::vector<bool>& closed) {
    std::vector<std::string_view> parts;
    closed.clear();
    const std::string dash = "--" + std::string(boundary);
    Pos partStart = npos;
    Pos p = 0;
    while (p < body.size()) {
        Pos lf = body.find('\n', p);
        const Pos next = lf == npos ? body.size() : lf + 1;
        std::string_view line = body.substr(p, next - p);
        if (StartsWith(line, dash)) {
            std::string_view rest = line.substr(dash.size());
            const bool close = StartsWith(rest, "--");
            if (close) rest.remove_prefix(2);
            if (ascii::Trim(rest).empty()) {
                if (partStart != npos) {
                    // Drop the line break that precedes the delimiter.
                    Pos end = p;
                    if (end > partStart && body[end - 1] == '\n') --end;
                    if (end > partStart && body[end - 1] == '\r') --end;
                    parts.push_back(body.substr(partStart, end - partStart));
                    closed.push_back(true);
                }
                if (close) return parts;
                partStart = next;
            }
        }
        p = next;
    }
    if (partStart != npos) {
        parts.push_back(body.substr(partStart));
        closed.push_back(false);
    }
    return parts;
}

struct SLeaf {
    SContentType ct;
    std::string transferEncoding;  // lower case
    std::string_view body;
    bool attachment = false;
    bool complete = false;   // the body ends where the message ends it, not where a cut did
};

// `complete`: whether `body` ends where the message ends it (a part closed by
// its delimiter) rather than where the text may have been cut.
void CollectLeaves(std::string_view header, std::string_view body, int depth, std::vector<SLeaf>& leaves,
                   bool complete = false) {
    SContentType ct = ParseContentType(FindHeaderField(header, "content-type"));
    if (StartsWith(ct.type, "multipart/") && depth < kMaxDepth) {
        if (ct.boundary.empty()) {
            // Nothing to split at: the body is the best text there is.
            SLeaf leaf;
            leaf.body = body;
            leaf.complete = complete;
            leaves.push_back(std::move(leaf));
            return;
        }
        std::vector<bool> closed;
        const std::vector<std::string_view> parts = SplitMultipart(body, ct.boundary, closed);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const SMessageParts p = SplitEntity(parts[i]);
            CollectLeaves(p.header, p.body, depth + 1, leaves, closed[i] || complete);
        }
        return;
    }
    if (ct.type == "message/rfc822" && depth < kMaxDepth) {
        const SMessageParts p = SplitEntity(body);
        CollectLeaves(p.header, p.body, depth + 1, leaves, complete);
        return;
    }
    SLeaf leaf;
    leaf.ct = std::move(ct);
    leaf.body = body;
    leaf.complete = complete;
    if (auto cte = FindHeaderField(header, "content-transfer-encoding")) leaf.transferEncoding = ascii::Lower(ascii::Trim(*cte));
    if (auto disposition = FindHeaderField(header, "content-disposition"))
        leaf.attachment = StartsWith(ascii::Lower(ascii::Trim(*disposition)), "attachment");
    leaves.push_back(std::move(leaf));
}

// Lower is better; -1 means never shown.
int Rank(const SLeaf& leaf) {
    const std::string& t = leaf.ct.type;
    if (t == "text/plain") return leaf.attachment ? 2 : 0;
    if (t == "text/html") return leaf.attachment ? 4 : 1;
    if (StartsWith(t, "text/")) return 3;
    return -1;
}

// --- transfer encodings -------------------------------------------------

std::string DecodeQuotedPrintable(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    Pos p = 0;
    while (p < s.size()) {
        const Pos lf = s.find('\n', p);
        const bool hasBreak = lf != npos;
        std::string_view line = s.substr(p, (hasBreak ? lf : s.size()) - p);
        p = hasBreak ? lf + 1 : s.size();
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Blanks at the end of an encoded line were added in transport.
        while (!line.empty() && ascii::IsBlank(line.back())) line.remove_suffix(1);
        bool soft = false;
        for (Pos i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (c != '=') {
                out += c;
                continue;
            }
            if (i + 1 == line.size()) {
                soft = true;  // "=" ends the line: a soft line break
                break;
            }
            if (i + 2 < line.size() && HexValue(line[i + 1]) >= 0 && HexValue(line[i + 2]) >= 0) {
                out += static_cast<char>(HexValue(line[i + 1]) * 16 + HexValue(line[i + 2]));
                i += 2;
                continue;
            }
            // "=X" at the very end of a cut body is half an escape.
            if (!hasBreak && i + 2 == line.size()) break;
            out += c;  // not an escape: shown as written
        }
        if (hasBreak && !soft) out += '\n';
    }
    return out;
}

// Whole groups only: a group is four characters, or two or three closed by
// padding. Characters outside the alphabet are skipped; a group left open
// at the end (the line TOP cut) is dropped.
std::string DecodeBase64(std::string_view s) {
    std::string out;
    out.reserve(s.size() / 4 * 3);
    std::uint32_t acc = 0;
    int n = 0;
    for (char c : s) {
        if (c == '=') {
            if (n == 2) out += static_cast<char>(acc >> 4);
            if (n == 3) {
                out += static_cast<char>(acc >> 10);
                out += static_cast<char>((acc >> 2) & 0xFF);
            }
            acc = 0;
            n = 0;
            continue;
        }
        const int v = Base64Value(c);
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        if (++n == 4) {
            out += static_cast<char>(acc >> 16);
            out += static_cast<char>((acc >> 8) & 0xFF);
            out += static_cast<char>(acc & 0xFF);
            acc = 0;
            n = 0;
        }
    }
    return out;
}

// --- HTML ---------------------------------------------------------------

bool IsTagNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsBlockTag(std::string_view name) {
    static constexpr std::string_view kBlock[] = {
        "br", "p", "div", "tr", "li", "h1", "h2", "h3", "h4", "h5", "h6", "table", "blockquote",
        "hr", "pre", "ul", "ol", "dd", "dt", "dl", "center", "form", "title", "address"};
    for (std::string_view b : kBlock)
        if (name == b) return true;
    return false;
}

// Finds "</name" (any case) at or after `from`.
Pos FindClosingTag(std::string_view s, Pos from, std::string_view name) {
    for (Pos p = s.find("</", from); p != npos; p = s.find("</", p + 2)) {
        if (p + 2 + name.size() > s.size()) return npos;
        bool match = true;
        for (Pos k = 0; k < name.size() && match; ++k) match = ascii::Lower(s[p + 2 + k]) == name[k];
        if (match) return p;
    }
    return npos;
}


// An entity's code point as UTF-8; one no text may hold shows as U+FFFD.
void AppendCodePoint(std::string& out, std::uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    AppendUtf8(out, cp);
}

// Decodes the entity at s[i] == '&'; returns the characters used, 0 when it
// is not one (the "&" is then shown as it is).
Pos DecodeEntity(std::string_view s, Pos i, std::string& out) {
    const Pos semi = s.substr(i, 12).find(';');
    if (semi == npos || semi < 2) return 0;
    const std::string name = ascii::Lower(s.substr(i + 1, semi - 1));
    if (name[0] == '#') {
        std::uint32_t cp = 0;
        const bool hex = name.size() > 1 && name[1] == 'x';
        const Pos start = hex ? 2 : 1;
        if (start >= name.size()) return 0;
        for (Pos k = start; k < name.size(); ++k) {
            const int d = hex ? HexValue(name[k]) : (name[k] >= '0' && name[k] <= '9' ? name[k] - '0' : -1);
            if (d < 0) return 0;
            cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
            if (cp > 0x10FFFF) cp = 0x110000;
        }
        AppendCodePoint(out, cp);
        return semi + 1;
    }
    static constexpr struct {
        std::string_view name;
        std::uint32_t cp;
    } kNamed[] = {{"amp", '&'},      {"lt", '<'},        {"gt", '>'},       {"quot", '"'},
                  {"apos", '\''},    {"nbsp", ' '},      {"copy", 0xA9},    {"reg", 0xAE},
                  {"trade", 0x2122}, {"euro", 0x20AC},   {"pound", 0xA3},   {"hellip", 0x2026},
                  {"mdash", 0x2014}, {"ndash", 0x2013},  {"lsquo", 0x2018}, {"rsquo", 0x2019},
                  {"ldquo", 0x201C}, {"rdquo", 0x201D},  {"bull", 0x2022},  {"middot", 0xB7},
                  {"auml", 0xE4},    {"ouml", 0xF6},     {"uuml", 0xFC},    {"szlig", 0xDF},
                  {"eacute", 0xE9},  {"egrave", 0xE8},   {"aacute", 0xE1},  {"laquo", 0xAB},
                  {"raquo", 0xBB},   {"deg", 0xB0},      {"times", 0xD7},   {"yen", 0xA5}};
    for (const auto& e : kNamed) {
        if (e.name == name) {
            AppendCodePoint(out, e.cp);
            return semi + 1;
        }
    }
    return 0;
}

std::string HtmlToText(std::string_view s) {
    std::string out;
    out.reserve(s.size() / 2);
    auto space = [&] {
        if (!out.empty() && out.back() != ' ' && out.back() != '\n') out += ' ';
    };
    auto lineBreak = [&] {
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out += '\n';
    };
    Pos i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '<') {
            if (s.compare(i, 4, "<!--") == 0) {
                const Pos end = s.find("-->", i + 4);
                if (end == npos) break;
                i = end + 3;
                continue;
            }
            Pos j = i + 1;
            const bool closing = j < s.size() && s[j] == '/';
            if (closing) ++j;
            const Pos nameStart = j;
            while (j < s.size() && IsTagNameChar(s[j])) ++j;
            const std::string name = ascii::Lower(s.substr(nameStart, j - nameStart));
            if (name.empty() && !(j < s.size() && (s[j] == '!' || s[j] == '?'))) {
                out += c;  // "a < b" in text
                ++i;
                continue;
            }
            const Pos end = s.find('>', j);
            if (end == npos) break;  // a tag cut by TOP
            i = end + 1;
            if (!closing && (name == "script" || name == "style" || name == "head")) {
                const Pos close = FindClosingTag(s, i, name);
                if (close == npos) break;
                const Pos closeEnd = s.find('>', close);
                if (closeEnd == npos) break;
                i = closeEnd + 1;
                continue;
            }
            // <br> always breaks the line; the other block tags start a new
            // line unless one was just started, so "</p><div>" is one break.
            if (name == "br") lineBreak();
            else if (IsBlockTag(name) && !out.empty() && out.back() != '\n') lineBreak();
            else if (name == "td" || name == "th" || name == "img") space();
            continue;
        }
        if (c == '&') {
            if (const Pos used = DecodeEntity(s, i, out)) {
                i += used;
                continue;
            }
        }
        if (ascii::IsSpace(c)) space();
        else out += c;
        ++i;
    }
    return out;
}

// --- final shape --------------------------------------------------------

// Trailing blanks off every line, at most one empty line in a row, no empty
// lines at the start or the end.
std::string TidyLines(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    int pendingBreaks = 0;
    Pos p = 0;
    while (p <= s.size()) {
        const Pos lf = s.find('\n', p);
        std::string_view line = s.substr(p, (lf == npos ? s.size() : lf) - p);
        while (!line.empty() && ascii::IsBlank(line.back())) line.remove_suffix(1);
        if (line.empty()) {
            ++pendingBreaks;
        } else {
            if (!out.empty()) out.append(pendingBreaks >= 1 ? "\n\n" : "\n");
            out.append(line);
            pendingBreaks = 0;
        }
        if (lf == npos) break;
        p = lf + 1;
    }
    return out;
}

}  // namespace

SBodyPreview BodyPreviewOf(std::string_view stored) {
    const SMessageParts message = SplitStoredText(stored);
    std::vector<SLeaf> leaves;
    CollectLeaves(message.header, message.body, 0, leaves);

    const SLeaf* best = nullptr;
    int bestRank = -1;
    for (const SLeaf& leaf : leaves) {
        const int r = Rank(leaf);
        if (r >= 0 && (best == nullptr || r < bestRank)) {
            best = &leaf;
            bestRank = r;
        }
    }
    SBodyPreview preview;
    if (!best) return preview;
    preview.contentType = best->ct.type;

    std::string bytes;
    if (best->transferEncoding == "quoted-printable") bytes = DecodeQuotedPrintable(best->body);
    else if (best->transferEncoding == "base64") bytes = DecodeBase64(best->body);
    else bytes = std::string(best->body);

    std::string text = CharsetToUtf8(bytes, best->ct.charset, true);
    if (best->ct.type == "text/html") text = HtmlToText(text);
    preview.text = TidyLines(CleanForDisplay(text, true));
    return preview;
}

std::string BodyPreviewText(std::string_view stored) { return BodyPreviewOf(stored).text; }

std::string HeaderLinesForDisplay(std::string_view stored) {
    std::string text = CleanForDisplay(RawBytesToUtf8(SplitStoredText(stored).header), true);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty()) text += '\n';
    return text;
}

std::vector<SDecodedTextPart> DecodedTextParts(std::string_view stored, bool skipBase64) {
    const SMessageParts message = SplitStoredText(stored);
    std::vector<SLeaf> leaves;
    CollectLeaves(message.header, message.body, 0, leaves);
    std::vector<SDecodedTextPart> parts;
    for (const SLeaf& leaf : leaves) {
        if (leaf.attachment || !StartsWith(leaf.ct.type, "text/")) continue;
        if (leaf.body.empty()) continue;
        std::string bytes;
        if (leaf.transferEncoding == "quoted-printable") {
            bytes = DecodeQuotedPrintable(leaf.body);
        } else if (leaf.transferEncoding == "base64") {
            if (skipBase64) continue;
            bytes = DecodeBase64(leaf.body);
        } else {
            bytes = std::string(leaf.body);
        }
        SDecodedTextPart part;
        part.html = leaf.ct.type == "text/html";
        part.complete = leaf.complete;
        part.text = CharsetToUtf8(bytes, leaf.ct.charset, true);
        parts.push_back(std::move(part));
    }
    return parts;
}

std::string HtmlPartText(std::string_view html) { return HtmlToText(html); }

}  // namespace quillmere::messages
