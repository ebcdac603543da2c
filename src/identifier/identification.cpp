#include "identifier/identification.h"

#include <algorithm>
#include <cstdio>
#include <deque>

#include "base/context.h"
#include "messages/header_list.h"
#include "identifier/keyword_table.h"
#include "identifier/tarnwick.h"
#include "messages/message_row.h"

namespace {

constexpr const char* kFinishedText =
    "Tarnwick (TWK) has finished the identification process. Those messages marked with an '*' "
    "are identified by TWK. You may:\r\n\r\n1. Click on a message to see the findings by "
    "TWK\r\n\r\n2. Double click or right click on the markings to manually change the "
    "status\r\n\r\n3. Change the Spam Threshold and run TWK again\r\n\r\nWhen done, click "
    "'Delete!' or the 3rd button on the toolbar to delete the spams.";

constexpr std::uint32_t kBlue = CSheet::Rgb(0, 0, 255);
constexpr std::uint32_t kRed = CSheet::Rgb(255, 0, 0);
constexpr std::uint32_t kLightRed = CSheet::Rgb(255, 125, 129);
constexpr std::uint32_t kGreyBlue = CSheet::Rgb(128, 128, 192);

bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string TrimLeadingWhite(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && IsWhite(s[i])) ++i;
    return s.substr(i);
}

// The text after the first "]" when that stands after the first character:
// a pattern row such as "[From: Sender] bob@example.com" is a rule on what
// follows the pattern.
bool CutAfterBracket(std::string& key) {
    std::size_t bracket = key.find(']');
    if (bracket == std::string::npos || bracket == 0) return false;
    key.erase(0, bracket + 1);
    return true;
}

}  // namespace

// --- CKeySearch ---------------------------------------------------------------

int CKeySearch::Child(int node, unsigned char c) const {
    const SNode& n = nodes_[static_cast<std::size_t>(node)];
    auto begin = edges_.begin() + n.firstEdge;
    auto end = begin + n.edgeCount;
    auto it = std::lower_bound(begin, end, c,
                               [](const std::pair<unsigned char, int>& e, unsigned char b) {
                                   return e.first < b;
                               });
    return it != end && it->first == c ? it->second : -1;
}

void CKeySearch::Build(const std::vector<std::string>& keys) {
    nodes_.clear();
    edges_.clear();
    keyLength_.clear();
    std::fill(std::begin(root_), std::end(root_), -1);
    if (keys.empty()) return;

    // The trie, with children in per-node lists while it grows.
    std::vector<std::vector<std::pair<unsigned char, int>>> children(1);
    std::vector<int> keyAt(1, -1);
    for (std::size_t k = 0; k < keys.size(); ++k) {
        int node = 0;
        for (char ch : keys[k]) {
            const unsigned char c = static_cast<unsigned char>(ch);
            int next = -1;
            for (const auto& e : children[static_cast<std::size_t>(node)])
                if (e.first == c) next = e.second;
            if (next < 0) {
                next = static_cast<int>(children.size());
                children[static_cast<std::size_t>(node)].push_back({c, next});
                children.emplace_back();
                keyAt.push_back(-1);
            }
            node = next;
        }
        if (keyAt[static_cast<std::size_t>(node)] < 0) keyAt[static_cast<std::size_t>(node)] = static_cast<int>(k);
        keyLength_.push_back(keys[k].size());
    }

    nodes_.resize(children.size());
    for (std::size_t n = 0; n < children.size(); ++n) {
        auto& list = children[n];
        std::sort(list.begin(), list.end());
        nodes_[n].firstEdge = static_cast<int>(edges_.size());
        nodes_[n].edgeCount = static_cast<int>(list.size());
        nodes_[n].key = keyAt[n];
        edges_.insert(edges_.end(), list.begin(), list.end());
    }
    for (const auto& e : children[0]) root_[e.first] = e.second;

    // Fail and output links, breadth first.
    std::deque<int> queue;
    for (const auto& e : children[0]) {
        nodes_[static_cast<std::size_t>(e.second)].fail = 0;
        queue.push_back(e.second);
    }
    while (!queue.empty()) {
        const int node = queue.front();
        queue.pop_front();
        const SNode& n = nodes_[static_cast<std::size_t>(node)];
        for (int i = n.firstEdge; i < n.firstEdge + n.edgeCount; ++i) {
            const unsigned char c = edges_[static_cast<std::size_t>(i)].first;
            const int child = edges_[static_cast<std::size_t>(i)].second;
            int f = n.fail;
            int target;
            for (;;) {
                target = f == 0 ? root_[c] : Child(f, c);
                if (target >= 0 || f == 0) break;
                f = nodes_[static_cast<std::size_t>(f)].fail;
            }
            if (target < 0 || target == child) target = 0;
            SNode& cn = nodes_[static_cast<std::size_t>(child)];
            cn.fail = target;
            const SNode& tn = nodes_[static_cast<std::size_t>(target)];
            cn.outputLink = tn.key >= 0 ? target : tn.outputLink;
            queue.push_back(child);
        }
    }
}

// --- CIdentification ---------------------------------------------------------

CIdentification::~CIdentification() { Detach(); }

void CIdentification::Detach() {
    if (table_) table_->RemoveObserver(this);
    table_ = nullptr;
    stale_ = true;
}

std::string CIdentification::KeepKey(const std::string& pattern) {
    std::string key = CExtraction::Lower(pattern);
    if (CutAfterBracket(key)) key = TrimLeadingWhite(key);
    return key;
}

std::string CIdentification::SpamKey(const std::string& pattern) {
    std::string key = CExtraction::Lower(pattern);
    CutAfterBracket(key);
    return TrimLeadingWhite(key);
}

bool CIdentification::SpamKeyMatches(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return false;
    if (at > 0 && text[at - 1] != ' ') return false;
    const std::size_t end = at + key.size();
    if (end == text.size()) return true;
    const char after = text[end];
    return after == ' ' || after == '.' || after == ',' || after == '-' || after == '=' ||
           after == '\r';
}

bool CIdentification::IsStopper(const CSheet& table, int row, float keywordThreshold) {
    if (table.CellKind(row, KeywordCol::Score) == CSheet::ECellKind::Empty) return false;
    const float s = static_cast<float>(table.CellNumber(row, KeywordCol::Score));
    if (!(s < keywordThreshold)) return false;
    const std::string status = table.CellText(row, KeywordCol::Status);
    return status != "Keep" && status != "SPAM";
}

void CIdentification::Build(CSheet& table, int rowCount, float keywordThreshold) {
    if (table_ != &table) {
        Detach();
        table_ = &table;
        table_->AddObserver(this);
    }
    rowCount_ = rowCount;
    threshold_ = keywordThreshold;
    Rebuild();
}

void CIdentification::Refresh(float keywordThreshold) {
    if (!table_) return;
    if (stale_ || keywordThreshold != threshold_) {
        threshold_ = keywordThreshold;
        Rebuild();
    }
}

void CIdentification::Rebuild() {
    stale_ = false;
    firstRow_.clear();
    firstStopper_ = 0;
    keepKeys_.clear();
    spamKeys_.clear();
    keepRows_.clear();
    spamRows_.clear();
    emptyKeepRow_ = emptySpamRow_ = 0;
    if (!table_) return;
    const CSheet& t = *table_;

    // Exact lookup: rows after the first stopper can never be reached.
    for (int r = 1; r <= rowCount_; ++r) {
        if (IsStopper(t, r, threshold_)) {
            firstStopper_ = r;
            break;
        }
    }
    const int last = firstStopper_ ? firstStopper_ : rowCount_;
    firstRow_.reserve(static_cast<std::size_t>(last));
    for (int r = 1; r <= last; ++r) firstRow_.emplace(t.CellText(r, KeywordCol::Pattern), r);

    // Rules: the leading run of "Keep" rows, then the run of "SPAM" rows.
    std::unordered_map<std::string, std::size_t> seen;
    int r = 1;
    for (; t.CellText(r, KeywordCol::Status) == "Keep"; ++r) {
        std::string key = KeepKey(t.CellText(r, KeywordCol::Pattern));
        if (key.empty()) {
            if (!emptyKeepRow_) emptyKeepRow_ = r;
            continue;
        }
        if (seen.emplace(key, keepKeys_.size()).second) {
            keepKeys_.push_back(std::move(key));
            keepRows_.push_back(r);
        }
    }
    seen.clear();
    for (; t.CellText(r, KeywordCol::Status) == "SPAM"; ++r) {
        std::string key = SpamKey(t.CellText(r, KeywordCol::Pattern));
        if (key.empty()) {
            if (!emptySpamRow_) emptySpamRow_ = r;
            continue;
        }
        if (seen.emplace(key, spamKeys_.size()).second) {
            spamKeys_.push_back(std::move(key));
            spamRows_.push_back(r);
        }
    }
    keepSearch_.Build(keepKeys_);
    spamSearch_.Build(spamKeys_);
    spamSeen_.assign(spamKeys_.size(), 0);
    spamGeneration_ = 0;
}

int CIdentification::Lookup(const std::string& keyword) {
    auto it = firstRow_.find(keyword);
    if (it == firstRow_.end()) return 0;
    if (firstStopper_ && firstStopper_ < it->second) return 0;
    return it->second;
}

std::optional<CIdentification::SRule> CIdentification::KeepRule(const std::string& text) {
    int best = emptyKeepRow_ ? emptyKeepRow_ : 0;
    std::string bestKey;
    if (best != 1 && !keepSearch_.Empty()) {
        const int firstPossible = keepRows_.empty() ? 0 : keepRows_.front();
        keepSearch_.Scan(text, [&](int key, std::size_t) {
            const int row = keepRows_[static_cast<std::size_t>(key)];
            if (!best || row < best) {
                best = row;
                bestKey = keepKeys_[static_cast<std::size_t>(key)];
            }
            return best != firstPossible;
        });
    }
    if (!best) return std::nullopt;
    return SRule{best, best == emptyKeepRow_ ? std::string() : bestKey};
}

std::optional<CIdentification::SRule> CIdentification::SpamRule(const std::string& text) {
    int best = 0;
    std::string bestKey;
    if (emptySpamRow_ && SpamKeyMatches(text, std::string())) best = emptySpamRow_;
    if (!spamSearch_.Empty()) {
        if (++spamGeneration_ == 0) {
            std::fill(spamSeen_.begin(), spamSeen_.end(), 0);
            spamGeneration_ = 1;
        }
        spamSearch_.Scan(text, [&](int key, std::size_t start) {
            std::uint32_t& seen = spamSeen_[static_cast<std::size_t>(key)];
            if (seen == spamGeneration_) return true;  // only the first occurrence counts
            seen = spamGeneration_;
            const int row = spamRows_[static_cast<std::size_t>(key)];
            if (best && row >= best) return true;
            const std::size_t end = start + spamKeys_[static_cast<std::size_t>(key)].size();
            const bool before = start == 0 || text[start - 1] == ' ';
            bool after = end == text.size();
            if (!after) {
                const char c = text[end];
                after = c == ' ' || c == '.' || c == ',' || c == '-' || c == '=' || c == '\r';
            }
            if (before && after) {
                best = row;
                bestKey = spamKeys_[static_cast<std::size_t>(key)];
            }
            return true;
        });
    }
    if (!best) return std::nullopt;
    return SRule{best, best == emptySpamRow_ ? std::string() : bestKey};
}

// --- the Tarnwick's identification -------------------------------------------

bool CTarnwick::MatchKeyword(const std::string& keyword) {
    index_.Refresh(keywordThreshold);
    const int row = index_.Lookup(keyword);
    if (!row) return false;

    index_.IgnoreChanges(true);
    keywords.SetCellNumber(row, KeywordCol::Found, keywords.CellNumber(row, KeywordCol::Found) + 1);
    index_.IgnoreChanges(false);

    const std::string status = keywords.CellText(row, KeywordCol::Status);
    if (status == "Keep") {
        reasons += keyword + " (Keep)";
        messageScore = -1.0f;
        return true;
    }
    if (status == "SPAM") {
        reasons += keyword + " (SPAM)";
        messageScore = 99.0f;
        return true;
    }
    if (status == "Ignore") return true;
    messageScore += static_cast<float>(keywords.CellNumber(row, KeywordCol::Score));
    if (reasons.find(keyword) == std::string::npos) reasons += keyword + ", ";
    ++matchCount;
    return messageScore > spamThreshold && matchCount >= 3;
}

std::optional<std::string> CTarnwick::FindKeepRule(const std::string& text) {
    if (!index_.Attached(keywords)) index_.Build(keywords, keywords.LastUsedRow(), keywordThreshold);
    index_.Refresh(keywordThreshold);
    auto rule = index_.KeepRule(text);
    if (!rule) return std::nullopt;
    return rule->key;
}

void CTarnwick::OnIdentify() {
    CHeaderList& headers = headers_;
    if (headers.RowCount() < 1) {
        ctx_.ui.MessageBox(
            "The Header Window is empty - nothing to filter.\n\nCheck mails or load an existing "
            "file and try again.");
        return;
    }
    ctx_.ui.WaitCursor(true);
    messageCount = headers.RowCount();
    ReadFields();
    if (!sortedFlag) {
        SetStatus("Analyzing..");
        const int n = keywords.LastUsedRow();
        if (n > 1) keywords.Sort(1, 1, n, CSheet::kMaxCols, -KeywordCol::Score);
        sortedFlag = true;
    }
    SetStatus("Identifying spams..");
    mode = EMode::Identifying;
    IdentifyMessages();

    const int rows = headers.RowCount();
    if (rows > 1) headers.sheet.Sort(1, 1, rows, CSheet::kMaxCols, MessageCol::Subject);
    statusText = "Ready";
    WriteFields();
    ctx_.ui.Repaint(EPane::Tarnwick);
    ctx_.ui.Repaint(EPane::Headers);
    headers.headersChanged = true;
    headers.identificationPending = false;
    ctx_.ui.WaitCursor(false);
    ctx_.HelpWizard(kFinishedText);
}

void CTarnwick::IdentifyMessages() {
    CHeaderList& headers = headers_;
    CSheet& rows = headers.sheet;
    const int n = rows.LastUsedRow();
    if (n < 1) return;
    ReadFields();
    processedCount = spamCount = keptCount = 0;
    messageScore = 0.0f;

    int top = 1, bottom = n;
    if (rows.SelLastCol() == CSheet::kWholeRows) {
        // Whole rows selected: only those. A selection reaching past the list
        // is cut to it, so no row is made up below the last one.
        top = std::max(1, std::min(rows.SelTopRow(), rows.SelBottomRow()));
        bottom = std::min(n, std::max(rows.SelTopRow(), rows.SelBottomRow()));
    }
    const int total = bottom - top + 1;

    averageScore = 0.0f;
    minimumScore = 100.0f;
    maximumScore = 0.0f;
    WriteFields();
    ctx_.ui.Repaint(EPane::Tarnwick);
    ctx_.stopFlag = false;
    extraction_.StartPass(EPass::Identifying, ignoredText_);
    keywords.ClearRange(-1, KeywordCol::Found, -1, KeywordCol::Found);
    index_.Build(keywords, keywords.LastUsedRow(), keywordThreshold);

    float sum = 0.0f;
    for (int i = top, k = 1; i <= bottom && total > 0; ++i, ++k) {
        if (ctx_.ui.PumpOne() && ctx_.stopFlag) break;
        // An event dispatched just now may have shortened the list.
        if (HeaderRowGone(i)) break;
        progress = 100 * k / total;

        if (rows.CellText(i, MessageCol::Uid).empty()) {
            rows.SetCellText(i, MessageCol::Status, "Deleted");
            continue;
        }
        ++processedCount;
        matchCount = 0;
        reasons.clear();
        const std::string previous = rows.CellText(i, MessageCol::Status);
        const long number = static_cast<long>(rows.CellNumber(i, MessageCol::NRow));
        const std::string& text = headers.messages.Text(number);

        std::string status;
        std::uint32_t colour = kLightRed;
        bool ruled = false;
        index_.Refresh(keywordThreshold);
        if (auto keep = index_.KeepRule(text)) {
            status = "Keep*";
            colour = kBlue;
            reasons = keep->key;
            ++keptCount;
            ruled = true;
        } else if (auto spam = index_.SpamRule(text)) {
            status = "SPAM*";
            colour = kRed;
            reasons = spam->key + " (SPAM)";
            messageScore = 98.0f;
            ++spamCount;
            ruled = true;
        }

        if (!ruled) {
            extraction_.ExtractMessage(MessageFieldsOfRow(headers_, i));
            const float score = messageScore;
            if (score > 90.0f) {
                status = "SPAM";
                colour = kLightRed;
                ++spamCount;
            } else if (score < 0.0f) {
                status = "Keep";
                colour = kBlue;
            } else if (previous.substr(0, 4) == "Keep") {
                status = previous;
                colour = kBlue;
            } else {
                const bool deleted = previous.substr(0, 7) == "Deleted";
                if (score > spamThreshold) {
                    ++spamCount;
                    status = deleted ? "Deleted*" : "SPAM*";
                } else {
                    status = deleted ? "Deleted" : "";
                }
                colour = deleted ? kGreyBlue : kLightRed;
                if (score < minimumScore) minimumScore = score;
                if (score > maximumScore) maximumScore = score;
                sum += score;
                averageScore = sum;
            }
        }

        rows.SetCellText(i, MessageCol::Status, status);
        rows.SelectRange(i, MessageCol::Status, i, MessageCol::Status);
        rows.SetCellColour(i, MessageCol::Status, colour);
        ctx_.ui.Repaint(EPane::Headers);
        WriteFields();
        ctx_.ui.Repaint(EPane::Tarnwick);

        char score[64];
        std::snprintf(score, sizeof score, " (%0.3f) ", static_cast<double>(messageScore));
        headers.messages.SetReasoning(number, score + reasons);
        messageScore = 0.0f;
    }

    if (processedCount > 0) averageScore = sum / static_cast<float>(processedCount);
    char line[160];
    if (keptCount > 0)
        std::snprintf(line, sizeof line, "Total %d of %d identified as spams, %d to be kept.",
                      spamCount, processedCount, keptCount);
    else
        std::snprintf(line, sizeof line, "Total %d of %d identified as spams.", spamCount,
                      processedCount);
    headers.statusLine = line;
    WriteFields();
    ctx_.ui.Repaint(EPane::Tarnwick);
    ctx_.ui.Repaint(EPane::Headers);
}
