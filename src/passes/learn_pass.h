#pragma once
// The learning pass of the learned method ("Update ..." while the Tarnwick
// identifies with the statistics learnt from the user's marks, and the CLI's
// `learn`): every Header list row whose Status is exactly the user's own
// "SPAM" or "Keep" (not a "SPAM*" or "Keep*" the Tarnwick wrote) is learnt
// as spam or good, with its account (the For cell and that account's
// address) and unique id, from its stored text. The whole list is one Learn,
// one transaction: Stop rolls it back whole. Learning the same marks again
// changes nothing; a message whose mark changed moves to the other side.

#include <cstddef>
#include <memory>
#include <vector>

#include "identifier/learned_identifier.h"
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

class CLearnPass {
public:
    // `accountSheet` is read for the accounts' addresses (may be null).
    CLearnPass(CKeywordIdentifier& identifier, CHeaderList& headers, const CSheet* accountSheet,
               CPassReport& report);
    // Over the Tarnwick's identifier and lists, reporting to its Report()
    // (the window's presenter, where the application set one).
    explicit CLearnPass(CTarnwick& twk);
    ~CLearnPass();
    CLearnPass(const CLearnPass&) = delete;
    CLearnPass& operator=(const CLearnPass&) = delete;

    // The command: refuses an empty Header list, learns and reports the
    // outcome (and in a message when nothing was marked or the store
    // failed). True when the marks were learnt; Result() says more.
    bool OnLearnFromMarks();
    const SPassResult& Result() const { return result_; }
    // The marks of the Header list's rows, in row order.
    std::vector<SLearnedMark> CollectMarks();

    // What the last OnLearnFromMarks did (ok false: nothing changed).
    const SLearnOutcome& Outcome() const { return outcome_; }
    std::size_t MarkedCount() const { return marked_; }

private:
    CKeywordIdentifier& id_;
    CHeaderList& headers_;
    const CSheet* accountSheet_;
    CPassReport& report_;
    SPassResult result_;
    SLearnOutcome outcome_;
    std::size_t marked_ = 0;
};

}  // namespace quillmere::passes
