#include "identifier/learned_identifier.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include "identifier/layer.h"

namespace quillmere::identifier {

namespace {

std::string FormatScore(double v, const char* format) {
    char buf[32];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// Appends `v` with `digits` decimals, as "%.*f" would: scores are written
// into every message's reasoning, and printf is a good part of that cost.
void AppendFixed(std::string& out, double v, int digits) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
    out.append(buf, r.ptr);
}

// The decimals `score` is shown with: three, as every score is shown, or
// more where three would put it on the other side of a cut-off than it is
// (0.9987 rounds to 0.999 but stands below a cut-off of 0.999) or show it
// equal to one it is not. A review row must not read as high as a spam row
// beside it.
int ScoreDigits(double score, const SLearnedCutoffs& cut) {
    constexpr int kMost = 12;
    for (int digits = 3; digits < kMost; ++digits) {
        const double scale = std::pow(10.0, digits);
        const double shown = std::round(score * scale) / scale;
        bool clear = true;
        for (double c : {cut.spam, cut.ham}) {
            if (score == c) continue;
            const double shownCut = std::round(c * scale) / scale;
            if ((score > c) != (shown > c) || shown == shownCut) clear = false;
        }
        if (clear) return digits;
    }
    return kMost;
}

// Reads back a number the store saved; `fallback` when missing or damaged.
double StoredNumber(const CLearnedStore& store, const char* name, double fallback) {
    const auto v = store.Value(name);
    if (!v) return fallback;
    char* end = nullptr;
    const double d = std::strtod(v->c_str(), &end);
    return end && *end == '\0' && std::isfinite(d) ? d : fallback;
}

}  // namespace

SLearnedSettings CLearnedIdentifier::DefaultSettings() {
    SLearnedSettings s;
    // Chosen on the SpamAssassin corpus by repeated held-out tests (five
    // shuffles, 500 + 500 and 100 + 100 learnt, the others identified; see
    // bench/learned_identifier_bench.cpp, QM_LEARNED_SWEEP):
    //  - header words carry most of what tells spam from good mail there
    //    (about 60 % of the spam caught without them, 76 % with them);
    //  - the decoded text of every part, not the extraction's words after the
    //    last tag of the last part: 5 % more spam caught at the same cut-off;
    //    the hosts of links add a little (3 and 6 more of 896 spam caught in
    //    two shuffles with whole messages learnt, about 1 in 1,000 with 10
    //    lines);
    //  - a strength of 1.5 (Robinson: 1), a never-seen token at 0.45, and
    //    every clue from 0.1 away from neutral on: with the cut-off chosen
    //    in hindsight (just above the highest held-out good message), the
    //    most spam caught on the ten splits learnt from marks (1.14 times
    //    bogofilter's catch at its own cut-off, the lowest split 1.02; the
    //    15 strongest clues from 0.25 on, before: 1.08 and 0.82) and close
    //    to the best on the four learnt whole (QM_LEARNED_SWEEP=params,
    //    QM_LEARNED_CUTOFF_DUMP). With 15 clues a few good messages that
    //    share a handful of strong spam clues outscore much of the spam;
    //    with every clue their good words count against them.
    s.strength = 1.5;
    s.neutral = 0.45;
    s.minDeviation = 0.1;
    s.maxClues = 0;
    s.headerWords = true;
    s.bodyText = true;
    s.linkHosts = true;
    return s;
}

CLearnedIdentifier::CLearnedIdentifier(const SLearnedSettings& settings,
                                       const std::string& ignoredText)
    : settings_(settings),
      ignoredText_(ignoredText),
      tokens_(std::make_unique<CLearnedTokens>(settings, ignoredText)) {}

int CLearnedIdentifier::TokenSet() const {
    return settings_.bodyText || settings_.linkHosts ? kDecodedBodyTokenSet : 1;
}

bool CLearnedIdentifier::Open(const std::string& path, std::string& error) {
    if (!store_.Open(path, error)) return false;
    if (auto words = store_.Value("header_words")) {
        const bool stored = *words == "1";
        if (stored != settings_.headerWords) {
            settings_.headerWords = stored;
            tokens_ = std::make_unique<CLearnedTokens>(settings_, ignoredText_);
        }
    } else if (!store_.SetValue("header_words", settings_.headerWords ? "1" : "0", error)) {
        store_.Close();
        return false;
    }
    return true;
}

namespace {

double Logit(double p) {
    p = std::clamp(p, 1e-300, 1.0 - 1e-16);
    return std::log(p) - std::log1p(-p);
}

double FromLogit(double z) { return 1.0 / (1.0 + std::exp(-z)); }

// The value below which a share `q` of the sorted `v` lies (the element at
// that place; the last one for q = 1).
double Quantile(const std::vector<double>& sorted, double q) {
    const std::size_t at = std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()));
    return sorted[at];
}

}  // namespace

unsigned CLearnedIdentifier::FoldOf(const std::string& account, const std::string& key) {
    const unsigned folds = kFolds;
    std::uint64_t h = 14695981039346656037ull;
    auto add = [&h](unsigned char c) {
        h ^= c;
        h *= 1099511628211ull;
    };
    for (unsigned char c : account) add(c);
    add(0);
    for (unsigned char c : key) add(c);
    return static_cast<unsigned>(h % folds);
}

SLearnedCutoffs CLearnedIdentifier::ChooseCutoffs(std::vector<double> good, std::vector<double> spam,
                                                  double viewShare) {
    SLearnedCutoffs c;
    if (good.empty() || spam.empty()) return c;
    std::sort(good.begin(), good.end());
    std::sort(spam.begin(), spam.end());
    // In log-odds, where Fisher's scores near 1 are told apart.
    const double share = std::isfinite(viewShare) ? std::clamp(viewShare, 0.0, 1.0) : 0.0;
    const double scale = kSpamScale + (kViewSpamScale - kSpamScale) * share;
    double cut = std::max(scale * Logit(Quantile(spam, kSpamQuantile)),
                          Logit(Quantile(good, kGoodQuantile)));
    const bool few = static_cast<long>(good.size()) < kSettledMessages ||
                     static_cast<long>(spam.size()) < kSettledMessages;
    // Just above the highest learnt good message (a score at the cut-off is
    // spam).
    if (few) cut = std::max({cut, Logit(good.back()) + 1e-6, Logit(kFewLearntSpamCutoff)});
    cut = std::clamp(cut, Logit(kLowestSpamCutoff), Logit(kHighestSpamCutoff));
    c.spam = FromLogit(cut);
    double review = std::max(Logit(Quantile(spam, kReviewSpamQuantile)),
                             Logit(Quantile(good, kReviewGoodQuantile)));
    // A few messages far apart score at the ends of the scale by the folds,
    // which would leave no room for doubt; a method that has learnt little
    // shows what leans to spam at all.
    if (few) review = std::min(review, 0.0);
    c.ham = std::min(FromLogit(review), c.spam);
    return c;
}

bool CLearnedIdentifier::ChooseCutoffs(CLearnedStore& store) {
    const long spamTotal = store.SpamTotal(), hamTotal = store.HamTotal();
    // Every learnt message as the entries of its tokens (stable while
    // nothing is learnt), with its fold; and each fold's own counts.
    struct SLearnt {
        bool spam = false, byView = false;
        unsigned fold = 0;
        std::vector<const CLearnedStore::TCountEntry*> tokens;
    };
    std::vector<SLearnt> learnt;
    std::vector<absl::flat_hash_map<const CLearnedStore::TCountEntry*, STokenCounts>> inFold(kFolds);
    std::vector<long> foldSpam(kFolds, 0), foldGood(kFolds, 0);
    std::string error;
    const bool read = store.ForEachLearnt(
        [&](bool isSpam, const std::string& account, const std::string& key,
            std::vector<std::string>&& tokens, std::vector<std::string>&& view) {
            SLearnt m;
            m.spam = isSpam;
            m.fold = FoldOf(account, key);
            m.byView = !view.empty();
            m.tokens.reserve(view.empty() ? tokens.size() : view.size());
            for (const std::string& t : tokens) {
                const CLearnedStore::TCountEntry* e = store.Find(t);
                if (!e) continue;
                if (view.empty()) m.tokens.push_back(e);
                STokenCounts& c = inFold[m.fold][e];
                (isSpam ? c.spam : c.ham) += 1;
            }
            // A message learnt whole is scored by what a check sees of it;
            // its view's tokens that no learnt message holds are no clue.
            for (const std::string& t : view)
                if (const CLearnedStore::TCountEntry* e = store.Find(t)) m.tokens.push_back(e);
            (isSpam ? foldSpam : foldGood)[m.fold] += 1;
            learnt.push_back(std::move(m));
        },
        error);
    if (!read) return false;
    // Each message scored by the counts of the other folds alone: what it
    // would have scored had it come new to a store that learnt four fifths
    // of what this one did.
    std::vector<double> good, spam;
    std::size_t byView = 0;
    std::vector<STokenCounts> counts;
    std::vector<std::string_view> texts;
    using TEntry = const CLearnedStore::TCountEntry*;
    const auto entryText = [](TEntry e) { return std::string_view(e->first); };
    for (const SLearnt& m : learnt) {
        counts.clear();
        texts.clear();
        const auto& own = inFold[m.fold];
        for (const CLearnedStore::TCountEntry* e : CutoffTokens(m.tokens, entryText)) {
            STokenCounts c = e->second;
            if (const auto it = own.find(e); it != own.end()) {
                c.spam = std::max(0L, c.spam - it->second.spam);
                c.ham = std::max(0L, c.ham - it->second.ham);
            }
            counts.push_back(c);
            texts.push_back(e->first);
        }
        const double score = ScoreTokenCounts(counts, spamTotal - foldSpam[m.fold],
                                              hamTotal - foldGood[m.fold], settings_, texts, 0)
                                 .score;
        (m.spam ? spam : good).push_back(score);
        byView += m.byView;
    }
    const double viewShare =
        learnt.empty() ? 0.0 : static_cast<double>(byView) / static_cast<double>(learnt.size());
    const SLearnedCutoffs cutoffs = ChooseCutoffs(good, spam, viewShare);
    const double highest = good.empty() ? 0.0 : *std::max_element(good.begin(), good.end());
    const long caught =
        std::count_if(spam.begin(), spam.end(), [&](double s) { return s >= cutoffs.spam; });
    return store.SetCutoffs(cutoffs, error) &&
           store.SetValue("highest_good_score", FormatScore(highest, "%.17g"), error) &&
           store.SetValue("spam_above_cutoff", std::to_string(caught), error);
}

SLearnOutcome CLearnedIdentifier::Learn(const std::vector<SLearnedMark>& marks,
                                        const CLearnedStore::FProgress& progress,
                                        bool chooseCutoffs) {
    std::vector<SLearnItem> items;
    items.reserve(marks.size());
    for (const SLearnedMark& m : marks) {
        SLearnItem item;
        item.account = m.account;
        item.key = m.key.empty() ? CLearnedStore::MessageKey(m.uid, m.stored) : m.key;
        item.identity = CLearnedStore::IdentityKey(m.stored);
        item.spam = m.spam;
        item.tokens = tokens_->Of(m.stored, m.accountAddress);
        item.tokenSet = TokenSet();
        if (!m.view.empty()) item.viewTokens = tokens_->Of(m.view, m.accountAddress);
        items.push_back(std::move(item));
    }
    if (!chooseCutoffs) return store_.Learn(items, progress);
    return store_.Learn(items, progress, [this](CLearnedStore& s) { return ChooseCutoffs(s); });
}

bool CLearnedIdentifier::ChooseCutoffs(std::string& error) {
    return store_.InTransaction([this](CLearnedStore& s) { return ChooseCutoffs(s); }, error);
}

bool CLearnedIdentifier::Forget(const std::string& account, const std::string& uid,
                                const std::string& stored, std::string& error) {
    return store_.Forget(account, CLearnedStore::MessageKey(uid, stored), error,
                         [this](CLearnedStore& s) { return ChooseCutoffs(s); },
                         CLearnedStore::IdentityKey(stored));
}

SLearnedVerdict CLearnedIdentifier::ScoreTokens(const std::vector<std::string>& tokens) const {
    std::vector<STokenCounts> counts;
    std::vector<std::string_view> texts;
    counts.reserve(tokens.size());
    texts.reserve(tokens.size());
    for (const std::string& t : tokens) {
        counts.push_back(store_.Counts(t));
        texts.push_back(t);
    }
    return Verdict(counts, texts);
}

SLearnedVerdict CLearnedIdentifier::Verdict(const std::vector<STokenCounts>& counts,
                                            const std::vector<std::string_view>& texts) const {
    SLearnedVerdict v;
    if (store_.SpamTotal() < 1 || store_.HamTotal() < 1) {
        v.judged = false;
        v.reasoning = " (0.500) Unsure: learn spam and good messages first";
        return v;
    }
    const SLearnedScore s = ScoreTokenCounts(counts, store_.SpamTotal(), store_.HamTotal(),
                                             settings_, texts, kClueReasons);
    const SLearnedCutoffs cut = Cutoffs();
    v.score = s.score;
    v.verdict = BandOf(s.score, cut);
    std::string& r = v.reasoning;
    r.reserve(160);
    r += " (";
    AppendFixed(r, s.score, ScoreDigits(s.score, cut));
    r += ") ";
    if (v.verdict == ELearnedVerdict::Unsure) r += "Unsure: ";
    for (std::size_t i = 0; i < s.clues.size() && i < static_cast<std::size_t>(kClueReasons); ++i) {
        if (i > 0) r += ", ";
        r += texts[s.clues[i].token];
        r += ' ';
        AppendFixed(r, s.clues[i].f, 2);
    }
    if (s.clues.empty()) v.reasoning += "no clues";
    return v;
}

SLearnedVerdict CLearnedIdentifier::Identify(const std::string& stored,
                                             const std::string& accountAddress) {
    // A token no learnt message holds scores the neutral x, which is no clue
    // unless x itself lies min_dev from 0.5. Then such tokens change nothing
    // (the clues keep their order, ties going by the tokens' bytes), so
    // they are passed over as they come: no string is made of a token, and
    // each is hashed once, for its counts, which also tells repeats apart.
    // That is most of the cost of identifying.
    if (std::fabs(settings_.neutral - 0.5) >= settings_.minDeviation)
        return ScoreTokens(tokens_->Of(stored, accountAddress));
    // The tokens are gathered first and looked up after, in a loop of
    // nothing but lookups: most of a lookup is waiting for memory, and
    // there the processor waits for several at once.
    arena_.clear();
    spans_.clear();
    tokens_->ForEach(stored, accountAddress, [this](std::string_view t) {
        spans_.emplace_back(arena_.size(), t.size());
        arena_.append(t);
    });
    found_.clear();
    for (const auto& [at, length] : spans_)
        found_.push_back(store_.Find(std::string_view(arena_).substr(at, length)));
    seen_.clear();
    counts_.clear();
    texts_.clear();
    for (const CLearnedStore::TCountEntry* e : found_) {
        if (e && seen_.insert(e).second) {
            counts_.push_back(e->second);
            texts_.push_back(e->first);
        }
    }
    return Verdict(counts_, texts_);
}

SLearnedCutoffs CLearnedIdentifier::Cutoffs() const {
    SLearnedCutoffs c = store_.Cutoffs();
    if (const std::optional<double> user = store_.UserSpamCutoff())
        c.spam = store_.UserSpamCutoffBelow() ? *user : std::max(*user, c.spam);
    c.ham = std::min(c.ham, c.spam);
    return c;
}

SLearnedReport CLearnedIdentifier::Report() const {
    SLearnedReport r;
    r.spamMessages = store_.SpamTotal();
    r.hamMessages = store_.HamTotal();
    r.tokens = store_.TokenCount();
    r.cutoffs = Cutoffs();
    r.computedCutoffs = store_.Cutoffs();
    r.userSpamCutoff = store_.UserSpamCutoff();
    r.settings = settings_;
    r.highestGoodScore = StoredNumber(store_, "highest_good_score", 0.0);
    r.spamAboveCutoff = static_cast<long>(StoredNumber(store_, "spam_above_cutoff", 0.0));
    for (const auto& [set, messages] : store_.TokenSets())
        if (set < TokenSet()) r.earlierTokenSet += messages;
    return r;
}

}  // namespace quillmere::identifier
