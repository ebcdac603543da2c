#pragma once
// Identification of every row of the Header list with the method the user
// saved, for callers that run without a window (quillmere-cli run). Today
// that is the keyword method (CIdentifyPass); a caller never names the
// method, so another one can be chosen here.

class CAppCore;

// Identifies every listed row: writes each row's status word and reasoning
// (reasoning text " (SCORE) ..."). False when there was nothing to
// identify.
bool IdentifyAll(CAppCore& app);
