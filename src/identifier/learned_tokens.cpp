#include "identifier/learned_tokens.h"

#include <algorithm>

#include "accounts/account_columns.h"
#include "messages/header_parser.h"

namespace {

bool IsWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c >= 128 || c == '.' || c == '-' || c == '\'' || c == '$' || c == '%' || c == '!';
}

bool HasLetter(std::string_view w) {
    for (unsigned char c : w)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 128) return true;
    return false;
}

// Words of one header value: runs of word bytes without the dots, dashes
// and quotes at their ends ("example.com." is "example.com"), of 2 to 40
// bytes and with a letter in them (dates and numbers repeat nothing).
void AddWords(std::string_view name, std::string_view value, std::string& token,
              const CLearnedTokens::FVisit& visit) {
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && !IsWordByte(static_cast<unsigned char>(value[i]))) ++i;
        std::size_t j = i;
        while (j < value.size() && IsWordByte(static_cast<unsigned char>(value[j]))) ++j;
        std::string_view w = value.substr(i, j - i);
        while (!w.empty() && (w.front() == '.' || w.front() == '-' || w.front() == '\''))
            w.remove_prefix(1);
        while (!w.empty() && (w.back() == '.' || w.back() == '-' || w.back() == '\''))
            w.remove_suffix(1);
        if (w.size() >= 2 && w.size() <= 40 && HasLetter(w)) {
            // One buffer for every word: "name:" stays, the word changes.
            token.resize(name.size() + 1);
            token.append(w);
            visit(token);
        }
        i = j;
    }
}

}  // namespace

CLearnedTokens::CLearnedTokens(bool headerWords, const std::string& ignoredText)
    : headerWords_(headerWords), extraction_(&accounts_) {
    extraction_.sink = [this](const std::string& s) {
        if (visit_ && s.find('\0') == std::string::npos) (*visit_)(s);
        return false;   // every string of the message is wanted
    };
    extraction_.StartPass(EPass::Identifying, ignoredText);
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
        if (std::none_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
                return w.size() == candidate.size() && candidate == w;
            }))
            continue;
        name = candidate;
        token.assign(name).append(1, ':');
        AddWords(name, line.substr(colon + 1), token, visit);
    }
}

std::string CLearnedTokens::AccountName(const std::string& accountAddress) {
    if (accountAddress.empty()) return "";
    const std::string name = CExtraction::Lower(accountAddress);
    if (!accountRows_.count(name)) {
        const int row = static_cast<int>(accountRows_.size()) + 1;
        accounts_.SetCellText(row, AccountCol::Name, name);
        accounts_.SetCellText(row, AccountCol::Email, name);
        accountRows_.emplace(name, row);
    }
    return name;
}

void CLearnedTokens::ForEach(const std::string& stored, const std::string& accountAddress,
                             const FVisit& visit) {
    const SParsedHeader h = ParseStoredText(stored, accountAddress);
    SMessageFields m;
    m.subject = h.subject.value_or("");
    m.returnPath = h.returnPath.value_or("");
    m.from = h.from.value_or("");
    m.toCc = h.toCc.value_or("");
    m.forName = AccountName(accountAddress);
    m.body = MessageBody(stored, false);

    visit_ = &visit;
    extraction_.ExtractMessage(m);
    visit_ = nullptr;
    if (headerWords_) ForEachHeaderWord(stored, visit);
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
