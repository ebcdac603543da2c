#pragma once
// The learned method is ready. A folder that still identifies with the
// keyword table catches almost no spam with it, while the learned method,
// once taught enough of both kinds, catches most. When it has learnt as many
// spam and good messages as `run` asks before it trusts the method's marks
// (CLearnedIdentifier::kEnoughMessages of each), the Tarnwick window says so
// once and offers to switch; `quillmere-cli learned` says it in its report
// each time while it holds.
//
// That the window asked is kept in a small file of the working folder
// (present once asked, whatever the answer), beside the method file, so the
// settings file keeps its format and a later start does not ask again.

#include <string>

#include "identifier/identify_method.h"
#include "passes/layer.h"

namespace quillmere::passes {
class CTarnwick;
}  // namespace quillmere::passes

namespace quillmere::passes {

class CLearnedReady {
public:
    static constexpr const char* kFileName = "Quillmere_LearnedReady";

    // Whether the switch is worth offering: the keyword method in use, and
    // enough learnt of each kind.
    static bool Due(EIdentifyMethod method, long spamLearnt, long goodLearnt);

    // The CLI's line.
    static std::string Line(long spamLearnt, long goodLearnt);
    // The window's question (Yes switches).
    static std::string Question(long spamLearnt, long goodLearnt);

    // Whether the window asked in the folder whose memory file is `path`.
    static bool Asked(const std::string& path);
    // Atomic; false with `error` when the file could not be written.
    static bool RecordAsked(const std::string& path, std::string* error = nullptr);

    // The window's offer: when it is due and was not asked in this folder,
    // asks, remembers that it asked, and on Yes chooses the learned method
    // as the window's Method list does. True when it asked. Nothing is
    // opened when nothing was ever learnt.
    static bool OfferOnce(CTarnwick& twk);
};

}  // namespace quillmere::passes
