#include "identifier/learned_tokens.h"
#include "base/ascii.h"

#include <algorithm>

#include "messages/body_decoder.h"
#include "messages/header_parser.h"
#include "identifier/layer.h"

namespace quillmere::identifier {

namespace {

// Every byte of every header line and body is classified: a table.
struct SWordBytes {
    bool word[256] = {};
    constexpr SWordBytes() {
        for (int c = 0; c < 256; ++c)
            word[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c >= 128 || c == '.' || c == '-' || c == '\'' || c == '$' || c == '%' ||
                      c == '!';
    }
};
constexpr SWordBytes kWordBytes;

bool IsWordByte(unsigned char c) { return kWordBytes.word[c]; }

bool HasLetter(std::string_view w) {
    for (unsigned char c : w)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 128) return true;
    return false;
}

// Appends `w` in ASCII lower case.
void AppendLowered(std::string& out, std::string_view w) {
    const std::size_t at = out.size();
    out.append(w);
    for (std::size_t i = at; i < out.size(); ++i) out[i] = ascii::Lower(out[i]);
}

// The words of a text: runs of word bytes without the dots, dashes and
// quotes at their ends ("example.com." is "example.com"), of 2 to 40 bytes
// and with a letter in them (dates and numbers repeat nothing). With
// `lastMayBeCut`, a run that reaches the end of the text is left out: the
// text may have been cut inside it.
template <class FWord>
void ForEachWord(std::string_view value, bool lastMayBeCut, FWord&& word) {
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && !IsWordByte(static_cast<unsigned char>(value[i]))) ++i;
        std::size_t j = i;
        while (j < value.size() && IsWordByte(static_cast<unsigned char>(value[j]))) ++j;
        if (lastMayBeCut && j == value.size()) return;
        std::string_view w = value.substr(i, j - i);
        while (!w.empty() && (w.front() == '.' || w.front() == '-' || w.front() == '\''))
            w.remove_prefix(1);
        while (!w.empty() && (w.back() == '.' || w.back() == '-' || w.back() == '\''))
            w.remove_suffix(1);
        if (w.size() >= 2 && w.size() <= 40 && HasLetter(w)) word(w);
        i = j;
    }
}

// Words of one header value as "name:word"; `token` holds "name:" on entry.
void AddWords(std::string_view name, std::string_view value, std::string& token,
              const CLearnedTokens::FVisit& visit) {
    ForEachWord(value, false, [&](std::string_view w) {
        // One buffer for every word: "name:" stays, the word changes.
        token.resize(name.size() + 1);
        AppendLowered(token, w);
        visit(token);
    });
}

bool IsHostByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-';
}

bool StartsWithLowered(std::string_view text, std::size_t at, std::string_view lowered) {
    if (at + lowered.size() > text.size()) return false;
    for (std::size_t k = 0; k < lowered.size(); ++k)
        if (ascii::Lower(text[at + k]) != lowered[k]) return false;
    return true;
}

// Where the header section of a stored text ends: after the empty line
// that ends it (CR LF or LF), else at the end of the text.
std::size_t HeaderEnd(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) return text.size();
        if (nl == pos || (nl == pos + 1 && text[pos] == '\r')) return nl + 1;
        pos = nl + 1;
    }
    return text.size();
}

}  // namespace

CLearnedTokens::CLearnedTokens(bool headerWords, const std::string& ignoredText)
    : headerWords_(headerWords),
      extraction_([](const std::string& forName) { return forName; }) {
    extraction_.sink = [this](const std::string& s) {
        // With the decoded body, extraction is given none and would offer
        // that it is empty.
        static const std::string kEmptyBody = "[Body: Empty]";
        if (bodyText_ && s.size() == kEmptyBody.size() && s == kEmptyBody) return false;
        if (visit_ && s.find('\0') == std::string::npos) (*visit_)(s);
        return false;   // every string of the message is wanted
    };
    extraction_.StartPass(EPass::Identifying, ignoredText);
}

CLearnedTokens::CLearnedTokens(const SLearnedSettings& kinds, const std::string& ignoredText)
    : CLearnedTokens(kinds.headerWords, ignoredText) {
    bodyText_ = kinds.bodyText;
    linkHosts_ = kinds.linkHosts;
}

const std::vector<std::string>& CLearnedTokens::HeaderNames() {
    static const std::vector<std::string> names = {
        "subject", "from", "to", "cc", "reply-to", "return-path", "x-mailer", "user-agent",
        "content-type", "message-id", "received", "list-id", "precedence", "organization"};
    return names;
}

void CLearnedTokens::AddHeaderWords(const std::string& stored, std::vector<std::string>& out) {
    ForEachHeaderWord(stored, [&out](std::string_view t) { out.emplace_back(t); });
}

void CLearnedTokens::ForEachHeaderWord(const std::string& stored, const FVisit& visit) {
    std::string token;
    std::string_view text(stored);
    // Skip the status line of the TOP reply; the header ends at the first
    // empty line.
    std::size_t pos = text.find('\n');
    pos = pos == std::string_view::npos ? text.size() : pos + 1;
    std::string_view name;   // the header the current line belongs to, "" when not wanted
    const auto& wanted = HeaderNames();
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = end + 1;
        if (line.empty()) break;
        if (line.front() == ' ' || line.front() == '\t') {
            if (!name.empty()) AddWords(name, line, token, visit);   // continuation line
            continue;
        }
        std::size_t colon = line.find(':');
        name = {};
        if (colon == std::string_view::npos) continue;
        const std::string_view candidate = line.substr(0, colon);
        // Most lines are of headers not wanted: compare lengths before bytes.
        // A text kept in its own case writes "Subject", a lowered one
        // "subject": both are the same header.
        const auto match = std::find_if(wanted.begin(), wanted.end(), [&](const std::string& w) {
            return w.size() == candidate.size() && StartsWithLowered(candidate, 0, w);
        });
        if (match == wanted.end()) continue;
        name = *match;
        token.assign(name).append(1, ':');
        AddWords(name, line.substr(colon + 1), token, visit);
    }
}

void CLearnedTokens::ForEach(const std::string& stored, const std::string& accountAddress,
                             const FVisit& visit) {
    // The fields are read from the header alone: a whole message's body may
    // hold a "From:" line (of a forwarded message) that its first lines do
    // not, and the fields of both must be the same.
    header_.assign(stored, 0, HeaderEnd(stored));
    for (char& c : header_) c = ascii::Lower(c);
    const SParsedHeader h = ParseStoredText(header_, accountAddress);
    SMessageFields m;
    m.subject = h.subject.value_or("");
    m.returnPath = h.returnPath.value_or("");
    m.from = h.from.value_or("");
    m.toCc = h.toCc.value_or("");
    m.forName = CExtraction::Lower(accountAddress);
    if (!bodyText_) m.body = MessageBody(stored, false);

    visit_ = &visit;
    extraction_.ExtractMessage(m);
    if (bodyText_ || linkHosts_) ForEachBodyToken(stored);
    visit_ = nullptr;
    if (headerWords_) ForEachHeaderWord(stored, visit);
}

void CLearnedTokens::ForEachLinkHost(std::string_view text, const FVisit& visit, bool complete) {
    std::string token;
    auto offer = [&](std::string_view host) {
        while (!host.empty() && (host.back() == '.' || host.back() == '-')) host.remove_suffix(1);
        while (!host.empty() && (host.front() == '.' || host.front() == '-')) host.remove_prefix(1);
        if (host.size() < 4 || host.size() > 100 || host.find('.') == std::string_view::npos) return;
        token.assign("url:");
        AppendLowered(token, host);
        visit(token);
        if (!HasLetter(host)) return;   // an address such as 192.0.2.1 has no domain
        // The domain: the last two labels, three when they look like
        // "co.uk" or "com.au" (a short label before a country's).
        std::size_t dot = host.rfind('.');
        std::size_t keep = host.rfind('.', dot - 1);
        if (keep != std::string_view::npos && host.size() - dot - 1 == 2 && dot - keep - 1 <= 3)
            keep = host.rfind('.', keep - 1);
        if (keep == std::string_view::npos) return;
        token.assign("url:");
        AppendLowered(token, host.substr(keep + 1));
        visit(token);
    };
    // The host that starts at `at`; false when it runs into the end of the
    // text (it may be cut there). A name before '@' is a user name ("http://
    // www.bank.example@evil.example"): the host follows it.
    auto hostAt = [&](std::size_t at) {
        for (int round = 0; round < 2; ++round) {
            std::size_t end = at;
            while (end < text.size() && IsHostByte(static_cast<unsigned char>(text[end]))) ++end;
            if (end == text.size() && !complete) return false;
            if (text[end] == '@' && round == 0) {
                at = end + 1;
                continue;
            }
            offer(text.substr(at, end - at));
            return true;
        }
        return true;
    };
    // One pass over the text: at each ':' look for "scheme://", at each 'w'
    // for "www." (searching for the strings would stop at every 'w').
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ':' && i + 2 < text.size() && text[i + 1] == '/' && text[i + 2] == '/') {
            const bool web = (i >= 4 && StartsWithLowered(text, i - 4, "http")) ||
                             (i >= 5 && StartsWithLowered(text, i - 5, "https")) ||
                             (i >= 3 && StartsWithLowered(text, i - 3, "ftp"));
            i += 3;
            if (web && !hostAt(i)) return;
            // Past the host, so that its "www." is not met again.
            while (i < text.size() && IsHostByte(static_cast<unsigned char>(text[i]))) ++i;
            continue;
        }
        if ((c == 'w' || c == 'W') && StartsWithLowered(text, i, "www.")) {
            // A "www." inside a longer name or a path is not where a name starts.
            const unsigned char before = i > 0 ? static_cast<unsigned char>(text[i - 1]) : ' ';
            if (!IsHostByte(before) && before != '/' && before != '@') {
                if (!hostAt(i)) return;
                while (i < text.size() && IsHostByte(static_cast<unsigned char>(text[i]))) ++i;
                continue;
            }
        }
        ++i;
    }
}

void CLearnedTokens::ForEachBodyToken(const std::string& stored) {
    // A text kept lowered (an older offline file, or a store that lowered
    // it) has lost what its base64 parts said: they would decode to noise.
    const bool lowered = IsLoweredStoredText(stored);
    auto offer = [this](std::string_view t) {
        word_.assign(t);
        extraction_.OfferKeyword(word_);
    };
    for (const SDecodedTextPart& part : DecodedTextParts(stored, lowered)) {
        // A part closed by its delimiter ends with a whole word; its
        // closing line break belongs to the delimiter.
        if (linkHosts_) ForEachLinkHost(part.text, offer, part.complete);
        if (!bodyText_) continue;
        const std::string html = part.html ? HtmlPartText(part.text) : std::string();
        ForEachWord(part.html ? std::string_view(html) : std::string_view(part.text), !part.complete,
                    [&](std::string_view w) {
                        word_.clear();
                        AppendLowered(word_, w);
                        extraction_.OfferKeyword(word_);
                    });
    }
}

std::vector<std::string> CLearnedTokens::Of(const std::string& stored,
                                            const std::string& accountAddress) {
    std::vector<std::string> tokens;
    ForEach(stored, accountAddress, [&tokens](std::string_view t) { tokens.emplace_back(t); });
    // Each token once, in the order first offered. Sorting would do too, but
    // header words share long prefixes ("received:"), which makes every
    // comparison of a sort slow.
    // The views point into `tokens`, which does not change until all are
    // marked.
    seen_.clear();
    repeat_.assign(tokens.size(), false);
    for (std::size_t i = 0; i < tokens.size(); ++i)
        repeat_[i] = !seen_.insert(std::string_view(tokens[i])).second;
    seen_.clear();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (repeat_[i]) continue;
        if (kept != i) tokens[kept] = std::move(tokens[i]);
        ++kept;
    }
    tokens.resize(kept);
    return tokens;
}

}  // namespace quillmere::identifier
