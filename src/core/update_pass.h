#pragma once
// The learning pass ("Update Tarnwick"): extraction offers every string of
// the Header list's messages (all, or only those not marked for deletion
// with "Learn New Only"), each is appended to the keyword table as a row of
// COUNT 1, and the Tarnwick then groups and scores the table
// (CTarnwick::RescoreLearntRows). Events are dispatched once per row, so the
// window stays live and Stop ends the learning; what was learnt is scored.

#include <string>

#include "identifier/extraction.h"
#include "core/layer.h"

namespace quillmere::identifier {
class CTarnwick;
}  // namespace quillmere::identifier

namespace quillmere::core {

class CUpdatePass {
public:
    explicit CUpdatePass(CTarnwick& twk);
    CUpdatePass(const CUpdatePass&) = delete;
    CUpdatePass& operator=(const CUpdatePass&) = delete;

    // The command: refuses an empty Header list, learns, rescores the table
    // and reports in the status text.
    void OnUpdateKeywords();
    // The loop over the rows. False when no message was processed (the user
    // was told).
    bool LearnMessages();
    // One string: appended as the next row. True once the table is full,
    // which ends the message.
    bool LearnKeyword(const std::string& keyword);

private:
    CTarnwick& twk_;
    CExtraction extraction_;
};

}  // namespace quillmere::core
