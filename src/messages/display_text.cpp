#include "messages/display_text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>
#include "messages/layer.h"

namespace quillmere::messages {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD


// windows-1252 for 0x80-0x9F; 0 marks the five bytes it leaves undefined.
// The rest of the byte range is Latin-1, which is Unicode's first 256.
constexpr std::uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendCp1252(std::string& out, unsigned char b) {
    if (b < 0x80) {
        out += static_cast<char>(b);
    } else if (b < 0xA0) {
        const std::uint16_t cp = kCp1252High[b - 0x80];
        if (cp) AppendUtf8(out, cp);
        else out += kReplacement;
    } else {
        AppendUtf8(out, b);
    }
}

std::string Cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char c : bytes) AppendCp1252(out, static_cast<unsigned char>(c));
    return out;
}

// Length of the well-formed UTF-8 sequence starting at s[i] (no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0. `*prefix` tells
// whether the bytes up to the end of `s` are the valid start of one.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i, bool* prefix) {
    *prefix = false;
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= s.size()) {
            *prefix = true;
            return 0;
        }
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    }
    return len;
}

enum class ECharsetKind { Raw, Cp1252, Iconv };

struct SCharset {
    ECharsetKind kind = ECharsetKind::Raw;
    std::string iconvName;
};

struct SAlias {
    std::string_view name;
    std::string_view target;  // "" raw rule, "WINDOWS-1252" own table
};

// Names real mail uses that glibc lacks, or that mail means as a larger
// charset than the one named: Korean mail labelled euc-kr is really CP949,
// Chinese gb2312 mail holds GBK characters, shift_jis mail Microsoft's
// CP932, and "iso-8859-1" mail windows-1252's quotes and dashes (as every
// browser reads it).
constexpr SAlias kAliases[] = {
    {"utf-8", ""},
    {"utf8", ""},
    {"us-ascii", ""},
    {"ascii", ""},
    {"us", ""},
    {"ansi_x3.4-1968", ""},
    {"iso646-us", ""},
    {"unknown-8bit", ""},
    {"unknown", ""},
    {"x-unknown", ""},
    {"8bit", ""},
    {"x-user-defined", ""},
    {"default", ""},
    {"none", ""},
    {"iso-8859-1", "WINDOWS-1252"},
    {"iso8859-1", "WINDOWS-1252"},
    {"iso_8859-1", "WINDOWS-1252"},
    {"iso-8859-1:1987", "WINDOWS-1252"},
    {"latin1", "WINDOWS-1252"},
    {"latin-1", "WINDOWS-1252"},
    {"l1", "WINDOWS-1252"},
    {"cp819", "WINDOWS-1252"},
    {"ibm819", "WINDOWS-1252"},
    {"csisolatin1", "WINDOWS-1252"},
    {"iso-ir-100", "WINDOWS-1252"},
    {"windows-1252", "WINDOWS-1252"},
    {"cp1252", "WINDOWS-1252"},
    {"x-cp1252", "WINDOWS-1252"},
    {"ks_c_5601-1987", "CP949"},
    {"ks_c_5601-1989", "CP949"},
    {"ks_c_5601", "CP949"},
    {"ksc5601", "CP949"},
    {"ksc_5601", "CP949"},
    {"euc-kr", "CP949"},
    {"euckr", "CP949"},
    {"x-euc-kr", "CP949"},
    {"windows-949", "CP949"},
    {"x-windows-949", "CP949"},
    {"uhc", "CP949"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"},
    {"x-mac-ukrainian", "MAC-CYRILLIC"},
    {"mac-cyrillic", "MAC-CYRILLIC"},
    {"x-mac-roman", "MACINTOSH"},
    {"mac", "MACINTOSH"},
    {"gb2312", "GB18030"},
    {"gb_2312-80", "GB18030"},
    {"csgb2312", "GB18030"},
    {"euc-cn", "GB18030"},
    {"x-euc-cn", "GB18030"},
    {"gbk", "GB18030"},
    {"x-gbk", "GB18030"},
    {"cp936", "GB18030"},
    {"chinese", "GB18030"},
    {"shift_jis", "CP932"},
    {"shift-jis", "CP932"},
    {"sjis", "CP932"},
    {"x-sjis", "CP932"},
    {"ms_kanji", "CP932"},
    {"csshiftjis", "CP932"},
    {"x-ms-cp932", "CP932"},
    {"windows-31j", "CP932"},
    {"iso-2022-jp", "ISO-2022-JP-2"},
    {"csiso2022jp", "ISO-2022-JP-2"},
    {"euc-jp", "EUC-JP-MS"},
    {"x-euc-jp", "EUC-JP-MS"},
    {"big5", "BIG5-HKSCS"},
    {"big-5", "BIG5-HKSCS"},
    {"x-big5", "BIG5-HKSCS"},
    {"cn-big5", "BIG5-HKSCS"},
    {"csbig5", "BIG5-HKSCS"},
    {"iso-8859-8-i", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"tis-620", "CP874"},
    {"windows-874", "CP874"},
    {"x-windows-874", "CP874"},
    {"iso-8859-11", "CP874"},
};

// Lower case, without surrounding blanks and quotes and without an RFC 2231
// language ("utf-8*de"). "" when the name holds characters no charset name
// has: such a name is not worth handing to iconv.
std::string NormalisedName(std::string_view charset) {
    while (!charset.empty() && (charset.front() == ' ' || charset.front() == '\t' ||
                                charset.front() == '"' || charset.front() == '\''))
        charset.remove_prefix(1);
    while (!charset.empty() && (charset.back() == ' ' || charset.back() == '\t' ||
                                charset.back() == '"' || charset.back() == '\''))
        charset.remove_suffix(1);
    if (auto star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);
    if (charset.size() > 40) return "";
    std::string name;
    for (char c : charset) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                        c == '.' || c == ':' || c == '+';
        if (!ok) return "";
        name += c;
    }
    return name;
}

SCharset Classify(std::string_view charset) {
    const std::string name = NormalisedName(charset);
    SCharset result;
    if (name.empty()) return result;
    for (const SAlias& a : kAliases) {
        if (a.name != name) continue;
        if (a.target.empty()) return result;
        if (a.target == "WINDOWS-1252") {
            result.kind = ECharsetKind::Cp1252;
            result.iconvName = "WINDOWS-1252";
            return result;
        }
        result.kind = ECharsetKind::Iconv;
        result.iconvName = std::string(a.target);
        return result;
    }
    result.kind = ECharsetKind::Iconv;
    for (char c : name) result.iconvName += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return result;
}

// Converts with iconv; false when iconv does not know the charset.
// iconv_open looks the charset's converter up and loads its module each
// time, which costs more than converting a short text: a few converters are
// kept open per thread, keyed by charset name, and reset before each use.
class CIconvCache {
public:
    ~CIconvCache() {
        for (const SEntry& e : entries_) ::iconv_close(e.cd);
    }
    // A converter from `from` to UTF-8 in its initial state; (iconv_t)-1
    // when iconv knows no such charset.
    iconv_t Get(const std::string& from) {
        for (SEntry& e : entries_) {
            if (e.name != from) continue;
            ::iconv(e.cd, nullptr, nullptr, nullptr, nullptr);
            return e.cd;
        }
        iconv_t cd = ::iconv_open("UTF-8", from.c_str());
        if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
        if (entries_.size() >= kEntries) {
            ::iconv_close(entries_.front().cd);
            entries_.erase(entries_.begin());
        }
        entries_.push_back({from, cd});
        return cd;
    }

private:
    static constexpr std::size_t kEntries = 8;
    struct SEntry {
        std::string name;
        iconv_t cd;
    };
    std::vector<SEntry> entries_;
};

bool IconvToUtf8(std::string_view bytes, const std::string& from, bool cutAtEnd, std::string& out) {
    thread_local CIconvCache cache;
    iconv_t cd = cache.Get(from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string converted;
    converted.reserve(bytes.size() * 2 + 16);
    char buf[4096];
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* o = buf;
        std::size_t oLeft = sizeof buf;
        const std::size_t r = ::iconv(cd, &in, &inLeft, &o, &oLeft);
        const int err = errno;
        converted.append(buf, static_cast<std::size_t>(o - buf));
        if (r != static_cast<std::size_t>(-1)) break;
        if (err == E2BIG && o != buf) continue;
        if (err == EINVAL) {
            // An incomplete character at the end of the input.
            if (!cutAtEnd) converted += kReplacement;
            break;
        }
        // EILSEQ (or anything unexpected): one byte shown as U+FFFD, then on.
        converted += kReplacement;
        ++in;
        --inLeft;
    }
    char* o = buf;
    std::size_t oLeft = sizeof buf;
    ::iconv(cd, nullptr, nullptr, &o, &oLeft);
    converted.append(buf, static_cast<std::size_t>(o - buf));
    // iconv's output is UTF-8 already; passing it through the raw rule costs
    // little and guarantees it.
    out = RawBytesToUtf8(converted);
    return true;
}

}  // namespace

std::string RawBytesToUtf8(std::string_view bytes, bool cutAtEnd) {
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        bool prefix = false;
        const std::size_t len = Utf8SequenceLength(bytes, i, &prefix);
        if (len > 0) {
            out.append(bytes.substr(i, len));
            i += len;
        } else if (prefix && cutAtEnd) {
            break;
        } else {
            AppendCp1252(out, static_cast<unsigned char>(bytes[i]));
            ++i;
        }
    }
    return out;
}

std::string CharsetToUtf8(std::string_view bytes, std::string_view charset, bool cutAtEnd) {
    const SCharset cs = Classify(charset);
    switch (cs.kind) {
    case ECharsetKind::Raw:
        return RawBytesToUtf8(bytes, cutAtEnd);
    case ECharsetKind::Cp1252:
        return Cp1252ToUtf8(bytes);
    case ECharsetKind::Iconv: {
        std::string out;
        if (IconvToUtf8(bytes, cs.iconvName, cutAtEnd, out)) return out;
        return RawBytesToUtf8(bytes, cutAtEnd);
    }
    }
    return RawBytesToUtf8(bytes, cutAtEnd);
}

std::string IconvCharsetName(std::string_view charset) {
    return Classify(charset).iconvName;
}

std::string CleanForDisplay(std::string_view s, bool keepLineBreaks) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        bool prefix = false;
        const std::size_t len = Utf8SequenceLength(s, i, &prefix);
        if (len == 0) {  // not UTF-8 after all: leave the byte out
            ++i;
            continue;
        }
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (len == 1) {
            if (b0 == '\r' || b0 == '\n') {
                if (b0 == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
                out += keepLineBreaks ? '\n' : ' ';
            } else if (b0 == '\t') {
                out += ' ';
            } else if (b0 >= 0x20 && b0 != 0x7F) {
                out += static_cast<char>(b0);
            }
            ++i;
            continue;
        }
        std::uint32_t cp = b0 & (0xFF >> (len + 1));
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        const bool c1 = cp >= 0x80 && cp <= 0x9F;
        const bool bidi = (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
        if (!c1 && !bidi) out.append(s.substr(i, len));
        i += len;
    }
    return out;
}

}  // namespace quillmere::messages
