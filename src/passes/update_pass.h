#pragma once
// The learning pass ("Update Tarnwick"): extraction offers every string of
// the Header list's messages (all, or only those not marked for deletion
// with "Learn New Only"), each is appended to the keyword table as a row of
// COUNT 1, and the identifier then groups and scores the table
// (CKeywordIdentifier::RescoreLearntRows). Events are dispatched once per
// row, so the window stays live and Stop ends the learning; what was learnt
// is scored. Progress and the outcome go to a CPassReport.

#include <memory>
#include <string>

#include "identifier/extraction.h"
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

class CUpdatePass {
public:
    // `accountSheet` is read for the To rule (may be null).
    CUpdatePass(CKeywordIdentifier& identifier, CHeaderList& headers, const CSheet* accountSheet,
                CPassReport& report);
    // Over the Tarnwick's identifier and lists, reporting to its Report()
    // (the window's presenter, where the application set one).
    explicit CUpdatePass(CTarnwick& twk);
    ~CUpdatePass();
    CUpdatePass(const CUpdatePass&) = delete;
    CUpdatePass& operator=(const CUpdatePass&) = delete;

    // The command: refuses an empty Header list, learns, rescores the table
    // and reports the outcome.
    SPassResult OnUpdateKeywords();
    // The loop over the rows. False when no message was processed (the user
    // was told).
    bool LearnMessages();
    // One string: appended as the next row. True once the table is full,
    // which ends the message.
    bool LearnKeyword(const std::string& keyword);

private:
    CKeywordIdentifier& id_;
    CHeaderList& headers_;
    CPassReport& report_;
    CExtraction extraction_;
    int nextRow_ = 0;     // the next row a learnt string goes to, less one
    int processed_ = 0;   // messages learnt from
};

}  // namespace quillmere::passes
