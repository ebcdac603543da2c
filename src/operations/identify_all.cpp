#include "operations/identify_all.h"

#include "operations/mail_work.h"
#include "passes/tarnwick.h"
#include "operations/layer.h"

namespace quillmere::operations {

bool IdentifyAll(CMailWork& work, std::map<long, CIdentifyPass::EJudgedBy>* judged,
                 SPassResult* identified) {
    CSheet& rows = work.Headers().sheet;
    if (rows.LastUsedRow() < 1) return false;
    // One cell selected: the pass takes every row, not a selection.
    rows.SelectRange(1, 1, 1, 1);
    CIdentifyPass pass(work.EnsureTarnwick());
    const SPassResult result = pass.OnIdentify();
    if (identified) *identified = result;
    if (judged) *judged = pass.Judged();
    return true;
}

}  // namespace quillmere::operations
