#pragma once
// Identification of every row of the Header list with the method the user
// saved (the keyword table or the learned method: the Tarnwick reads the
// choice when it opens), for callers that run without a window
// (quillmere-cli run).

#include <map>

#include "passes/identify_pass.h"
#include "operations/layer.h"

namespace quillmere::operations {

class CMailWork;

// Identifies every listed row: writes each row's status word and reasoning
// (reasoning text " (SCORE) ..."). False when there was nothing to
// identify. `judged` (when given) gets what decided each message scored,
// `identified` (when given) what the pass counted and how it ended.
bool IdentifyAll(CMailWork& work,
                 std::map<long, CIdentifyPass::EJudgedBy>* judged = nullptr,
                 SPassResult* identified = nullptr);

}  // namespace quillmere::operations
