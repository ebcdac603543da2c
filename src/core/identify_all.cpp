#include "core/identify_all.h"

#include "core/app_core.h"
#include "core/tarnwick.h"
#include "core/layer.h"

namespace quillmere::core {

bool IdentifyAll(CAppCore& app, std::map<long, CIdentifyPass::EJudgedBy>* judged) {
    CSheet& rows = app.Headers().sheet;
    if (rows.LastUsedRow() < 1) return false;
    // One cell selected: the pass takes every row, not a selection.
    rows.SelectRange(1, 1, 1, 1);
    CIdentifyPass pass(app.EnsureTarnwick());
    pass.OnIdentify();
    if (judged) *judged = pass.Judged();
    return true;
}

}  // namespace quillmere::core
