#pragma once
// Identification of every row of the Header list with the method the user
// saved (the keyword table or the learned method: the Tarnwick reads the
// choice when it opens), for callers that run without a window
// (quillmere-cli run).

class CAppCore;

// Identifies every listed row: writes each row's status word and reasoning
// (reasoning text " (SCORE) ..."). False when there was nothing to
// identify.
bool IdentifyAll(CAppCore& app);
