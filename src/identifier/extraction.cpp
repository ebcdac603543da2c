#include "identifier/extraction.h"
#include "base/ascii.h"

#include <algorithm>
#include <cstring>

#include "sheet/sheet.h"
#include "accounts/account_columns.h"
#include "messages/header_list.h"
#include "messages/message_row.h"
#include "identifier/layer.h"

namespace quillmere::identifier {

namespace {

// Punctuation that separates words. Everything else stays part of a word:
// letters, digits, '<' and '>' (the tag removal of the body needs them), '@',
// '$', '%', and every byte above 127.
constexpr const char kSeparators[] = "*?.:\t!;\"()[]{}',#/-|=+_";

bool HasDigit(const std::string& w) {
    for (char c : w)
        if (c >= '0' && c <= '9') return true;
    return false;
}

bool HasLetter(const std::string& w) {
    for (char c : w)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return false;
}

void ReplaceChars(std::string& s, const char* chars, char with) {
    bool table[256] = {};
    for (const char* c = chars; *c; ++c) table[static_cast<unsigned char>(*c)] = true;
    for (char& c : s)
        if (table[static_cast<unsigned char>(c)]) c = with;
}

// One left-to-right pass that turns each pair of spaces into one space; a
// run of three or more spaces only gets shorter.
void HalvePairsOfSpaces(std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        out.push_back(s[i]);
        if (s[i] == ' ' && i + 1 < s.size() && s[i + 1] == ' ') ++i;
    }
    s.swap(out);
}

void TrimTrailingSpaces(std::string& s) {
    std::size_t n = s.find_last_not_of(' ');
    s.erase(n == std::string::npos ? 0 : n + 1);
}

}  // namespace

std::string CExtraction::Lower(std::string s) { return ascii::Lower(s); }

void CExtraction::StartPass(EPass pass, const std::string& ignoredText) {
    pass_ = pass;
    ignored_ = ignoredText;
    ignoredMemo_.clear();
    rememberedFor_.reset();
    accountAddress_.clear();
}

bool CExtraction::OfferKeyword(const std::string& keyword) {
    if (!ignored_.empty()) {
        auto it = ignoredMemo_.find(keyword);
        bool dropped;
        if (it != ignoredMemo_.end()) {
            dropped = it->second;
        } else {
            dropped = ignored_.find(keyword) != std::string::npos;
            ignoredMemo_.emplace(keyword, dropped);
        }
        if (dropped) return false;
    }
    return sink ? sink(keyword) : false;
}

// Offers what a word stands for (step 7.6 and the last word of step 8).
// `offered` tells whether anything was offered; the result is the pass's
// answer then.
bool CExtraction::ClassifyWord(const std::string& field, const std::string& word, bool lastWord,
                               bool& offered) {
    offered = true;
    if (!lastWord) {
        std::size_t at = word.find('@');
        if (at != std::string::npos && at > 0) return OfferKeyword("[" + field + ": EmailAddress]");
    }
    if (word.size() > 25) return OfferKeyword("[" + field + ": LongWord >25]");
    if (word.find('$') != std::string::npos) return OfferKeyword("$");
    if (word.find('%') != std::string::npos) return OfferKeyword("%");
    if (!HasDigit(word)) return OfferKeyword(word);
    if (field == "Subject" && HasLetter(word)) return OfferKeyword("[Subject: MixedAlphaNumeric]");
    // Numbers of the body, and subject words without letters, say nothing.
    offered = false;
    return false;
}

bool CExtraction::ExtractKeywords(std::string field, std::string text) {
    const std::size_t length = text.size();
    if (length == 0) return OfferKeyword("[" + field + ": Empty]");

    if (field == "Subject") {
        const char* tag = nullptr;
        if (length > 90)
            tag = "[Subject: Long >90]";
        else if (length > 80)
            tag = "[Subject: Long >80]";
        else if (length > 60)
            tag = "[Subject: Long >60]";
        if (tag && OfferKeyword(tag)) return true;
        ReplaceChars(text, "~&", ' ');
    } else {
        ReplaceChars(text, "\r\n", ' ');
    }

    // The length taken on entry decides, before any character was replaced.
    if (length < 10 && OfferKeyword("[" + field + ": Short <10]")) return true;

    ReplaceChars(text, kSeparators, ' ');
    HalvePairsOfSpaces(text);
    TrimTrailingSpaces(text);
    if (text.empty()) return OfferKeyword("[" + field + ": NoWord]");

    // The rest of the text is text[at..]: words are cut off the front by
    // moving `at`, so a long body is not copied once per word.
    const bool body = field == "Body";
    // The text does not change from here on, only `at` moves, so "is there
    // a '<' (or a "<htm") after `at`" is "does the last one lie after it".
    // Searching the rest of the text for them at every word would make a
    // long body cost the square of its length.
    const std::size_t npos = std::string::npos;
    std::size_t lastTag = body ? text.rfind('<') : npos;
    std::size_t lastPage = npos;
    if (body) {
        const std::size_t lower = text.rfind("<htm"), upper = text.rfind("<HTM");
        lastPage = lower == npos ? upper : upper == npos ? lower : std::max(lower, upper);
    }
    std::size_t at = 0;
    auto after = [&](std::size_t last) { return last != npos && last >= at; };
    auto skipSpaces = [&] {
        while (at < text.size() && text[at] == ' ') ++at;
    };
    for (;;) {
        skipSpaces();
        std::size_t split = at;
        while (split < text.size() && text[split] != ' ' && text[split] != '<') ++split;
        if (split == text.size()) split = std::string::npos;
        if (split == std::string::npos) break;
        if (body) {
            if (after(lastPage)) OfferKeyword("[Body: WebPage]");
            // Everything up to the first '>' goes for as long as a '<' is
            // left, so the text before the last tag is lost with the tags.
            while (after(lastTag)) {
                std::size_t close = text.find('>', at);
                if (close == std::string::npos) break;
                at = close + 1;
            }
            skipSpaces();
            split = text.find(' ', at);
        }
        std::string word;
        if (split != std::string::npos && split > at) {
            word = text.substr(at, split - at);
            at = split;
        }
        // A field that goes on with '<' (outside the body), or a body with no
        // blank left after its tags, ends here.
        if (word.empty()) return false;
        bool offered;
        if (ClassifyWord(field, word, false, offered)) return true;
    }

    // The last word: the rest of the text.
    if (at >= text.size()) return false;
    bool offered;
    bool stop = ClassifyWord(field, text.substr(at), true, offered);
    return offered ? stop : false;
}

std::string CExtraction::AccountAddressOf(const CSheet* accounts, const std::string& forName) {
    // A message whose account is not known (empty For cell) is not matched
    // against an account row whose name is empty.
    if (!accounts || forName.empty()) return std::string();
    const std::string wanted = Lower(forName);
    const int rows = accounts->LastUsedRow();
    for (int r = 1; r <= rows; ++r) {
        if (Lower(accounts->CellText(r, AccountCol::Name)) != wanted) continue;
        std::string address = accounts->CellText(r, AccountCol::Email);
        if (address.empty())
            address = accounts->CellText(r, AccountCol::User) + "@" +
                      accounts->CellText(r, AccountCol::Host);
        return Lower(address);
    }
    return std::string();
}

void CExtraction::LookUpAccount(const std::string& forName) {
    rememberedFor_ = forName;
    accountAddress_ = addressOf_ ? (forName.empty() ? std::string() : addressOf_(forName))
                                 : AccountAddressOf(accounts_, forName);
    if (accountAddress_.empty() && pass_ == EPass::Identifying) accountAddress_ = "user@example.com";
}

bool CExtraction::ExtractMessage(const SMessageFields& m) {
    const bool learning = pass_ == EPass::Learning;

    if (ExtractKeywords("Subject", m.subject)) return true;

    const std::string& r = m.returnPath;
    if (r.empty()) {
        if (OfferKeyword("[ReturnPath: Empty]")) return true;
    } else if (r.size() > 70) {
        if (OfferKeyword("[ReturnPath: Long >70]")) return true;
    }

    if (m.from.empty()) {
        if (OfferKeyword("[From: Empty]")) return true;
    } else {
        std::string sender = m.from;
        std::size_t open = sender.find('(');
        if (open != std::string::npos) {
            sender.erase(0, open + 1);
            std::size_t close = sender.find(')');
            if (close != std::string::npos) sender.erase(close);
        }
        // A sender with nothing in it is not offered: learnt from a kept
        // message it would become a "Keep" row with an empty key, and an
        // empty key protects every message.
        const bool senderHasText = sender.find_first_not_of(" \t\r\n\v\f") != std::string::npos;
        if (senderHasText && (!learning || m.status.substr(0, 4) == "Keep")) {
            if (OfferKeyword("[From: Sender] " + sender)) return true;
        }
        if (r.empty() || r.find(sender) == std::string::npos) {
            if (OfferKeyword("[From: Not In ReturnPath]")) return true;
        }
        if (sender.size() > 50) {
            if (OfferKeyword("[From: Long >50]")) return true;
        }
        std::string compact;
        compact.reserve(sender.size());
        for (char c : sender)
            if (c != ' ') compact.push_back(c);
        std::size_t at = compact.find('@');
        if (at != std::string::npos && at > 0) {
            if (OfferKeyword("[From: Host] " + compact.substr(at + 1))) return true;
        }
    }

    const std::string& t = m.toCc;
    if (t.empty()) {
        if (OfferKeyword("[To: Empty]")) return true;
    } else {
        std::string v = Lower(m.forName);
        if (learning) {
            std::size_t blank = v.find(' ');
            if (blank != std::string::npos && blank > 0) v.erase(blank);
        }
        if (!rememberedFor_ || *rememberedFor_ != v) LookUpAccount(v);
        if (t.find(accountAddress_) == std::string::npos) {
            bool wrong = true;
            if (!learning)
                wrong = t.find("user@example.com") == std::string::npos &&
                        t.find("yyyyyyyyyy.yyy") == std::string::npos &&
                        t.find("zzzzzzzzzzzzzz.zzz") == std::string::npos;
            if (wrong && OfferKeyword("[To: Wrong]")) return true;
        }
        if (t.size() > 80) {
            if (OfferKeyword("[To: VeryLong >80]")) return true;
        } else if (t.size() > 50) {
            if (OfferKeyword("[To: VeryLong >50]")) return true;
        }
    }

    return ExtractKeywords("Body", m.body);
}

SMessageFields MessageFieldsOfRow(const CHeaderList& headers, int row) {
    const CSheet& s = headers.sheet;
    SMessageFields m;
    m.subject = s.CellText(row, MessageCol::Subject);
    m.returnPath = s.CellText(row, MessageCol::ReturnPath);
    m.from = s.CellText(row, MessageCol::From);
    m.toCc = s.CellText(row, MessageCol::ToCc);
    m.forName = s.CellText(row, MessageCol::For);
    m.status = s.CellText(row, MessageCol::Status);
    m.body = headers.MessageBody(headers.messages.Text(headers.MessageNumberOfRow(row)));
    return m;
}

}  // namespace quillmere::identifier
