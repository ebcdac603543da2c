#include "core/identify_all.h"

#include "core/app_core.h"
#include "core/identify_pass.h"
#include "identifier/tarnwick.h"

bool IdentifyAll(CAppCore& app) {
    CSheet& rows = app.headers.sheet;
    if (rows.LastUsedRow() < 1) return false;
    // One cell selected: the pass takes every row, not a selection.
    rows.SelectRange(1, 1, 1, 1);
    CIdentifyPass(app.EnsureTarnwick()).OnIdentify();
    return true;
}
