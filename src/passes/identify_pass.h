#pragma once
// The identification pass ("Identify", and "Auto*" through the core): every
// row of the Header list, or the whole rows selected, is looked at once. The
// Tarnwick's rules decide a message first; otherwise extraction offers its
// strings to the keyword index and the scoring (identifier/scoring.h) adds
// them up. The pass writes each row's status, colour and reasoning, counts
// FOUND in the keyword table, keeps the identifier's statistics current, and
// reports its progress and outcome to a CPassReport.
//
// In the learned method (CKeywordIdentifier::method) the explicit rules still come
// first, exactly as above: the Tarnwick's "Keep" and "SPAM" rules, then the
// extracted strings that meet a "Keep" or "SPAM" row (a kept sender, say).
// Only a message none of them decides goes to the statistics learnt from the
// user's marks (identifier/learned_identifier.h), which put it in one of
// three bands: spam becomes "SPAM*", the review band "Unsure*" (shown for
// the user to judge; nothing deletes it), good mail stays unmarked; the
// reasoning names the strongest clues. The other rows' scores are not added
// up. Events are dispatched once per row, so the window
// stays live and Stop ends the pass.
//
// A row marked "SPAM" or "Keep" (no star) is the user's own word, or that of
// an explicit rule which would write the same word again: the pass leaves
// it, its colour and its reasoning as they are, and does not count it. Only
// unmarked rows and the identifier's own marks ("SPAM*", "Keep*",
// "Unsure*") are scored.

#include <map>
#include <memory>
#include <string>

#include "identifier/extraction.h"
#include "identifier/scoring.h"
#include "passes/pass_events.h"
#include "passes/layer.h"

namespace quillmere::identifier {
class CKeywordIdentifier;
}  // namespace quillmere::identifier

namespace quillmere::messages {
class CHeaderList;
}  // namespace quillmere::messages

namespace quillmere::passes {

class CTarnwick;

class CIdentifyPass {
public:
    // `accountSheet` is read for the To rule (may be null).
    CIdentifyPass(CKeywordIdentifier& identifier, CHeaderList& headers, const CSheet* accountSheet,
                  CPassReport& report);
    // Over the Tarnwick's identifier and lists, reporting to its Report()
    // (the window's presenter, where the application set one).
    explicit CIdentifyPass(CTarnwick& twk);
    ~CIdentifyPass();
    CIdentifyPass(const CIdentifyPass&) = delete;
    CIdentifyPass& operator=(const CIdentifyPass&) = delete;

    // The command: refuses an empty Header list, orders the keyword table by
    // SCORE once, identifies, sorts the Header list by subject and shows the
    // Help Wizard's summary.
    SPassResult OnIdentify();
    // The loop over the rows; its result says how it ended (Stopped, Failed
    // when the learned store could not be used) and what it counted.
    SPassResult IdentifyMessages();
    // One string of the running message: looks it up, counts it in FOUND and
    // adds it to the message's score. True when the message is decided.
    bool MatchKeyword(const std::string& keyword);

    // Sorting the Header list by subject afterwards (what the window's
    // Identify has always done); a caller that rewrites a file whose row
    // numbers the user reads clears it.
    bool sortBySubject = true;

    // What decided each message the last pass scored, by message number
    // (nROW). Rows the pass left alone are not in it.
    enum class EJudgedBy {
        Rule,          // a "Keep"/"SPAM" rule or row of the keyword table
        KeywordScore,  // the keyword table's scores added up
        Learned,       // the learned method's statistics
    };
    const std::map<long, EJudgedBy>& Judged() const { return judged_; }

private:
    CKeywordIdentifier& id_;
    CHeaderList& headers_;
    const CSheet* accountSheet_;
    CPassReport& report_;
    // In the learned method only "Keep" and "SPAM" rows answer a string.
    bool explicitOnly_ = false;
    // The running message met a "Keep" or "SPAM" row.
    bool metRuleRow_ = false;
    std::map<long, EJudgedBy> judged_;
    CExtraction extraction_;
    SMessageScore message_;
};

}  // namespace quillmere::passes
