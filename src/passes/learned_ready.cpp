#include "passes/learned_ready.h"

#include <set>

#include "base/context.h"
#include "base/file_io.h"
#include "identifier/learned_identifier.h"
#include "passes/tarnwick.h"
#include "passes/layer.h"

namespace quillmere::passes {

namespace {

// Folders asked in this run: a memory file that could not be written must
// not bring the question back at the next show of the window.
std::set<std::string>& LearnedReadyAskedThisRun() {
    static std::set<std::string> asked;
    return asked;
}

std::string LearnedReadyCounts(long spam, long good) {
    return "(" + std::to_string(spam) + " spam, " + std::to_string(good) + " good)";
}

}  // namespace

bool CLearnedReady::Due(EIdentifyMethod method, long spamLearnt, long goodLearnt) {
    return method == EIdentifyMethod::Keywords &&
           CLearnedIdentifier::Shortfall(spamLearnt, goodLearnt).Enough();
}

std::string CLearnedReady::Line(long spamLearnt, long goodLearnt) {
    return "The learned method has learnt enough " + LearnedReadyCounts(spamLearnt, goodLearnt) +
           " and is ready; switch to it with: quillmere-cli method learned";
}

std::string CLearnedReady::Question(long spamLearnt, long goodLearnt) {
    return "The learned method has learnt enough " + LearnedReadyCounts(spamLearnt, goodLearnt) +
           " and is ready: it marks spam the way your own marks taught it, where the keyword "
           "table catches little.\r\n\r\nDo you want the Tarnwick to identify spam with the "
           "learned method from now on? (The Method list of the Tarnwick window switches "
           "back.)";
}

bool CLearnedReady::Asked(const std::string& path) {
    return LearnedReadyAskedThisRun().count(path) > 0 || FileExists(path);
}

bool CLearnedReady::RecordAsked(const std::string& path, std::string* error) {
    LearnedReadyAskedThisRun().insert(path);
    return WriteFileAtomically(path, "asked\n", error);
}

bool CLearnedReady::OfferOnce(CTarnwick& twk) {
    CKeywordIdentifier& id = twk.Identifier();
    if (id.method != EIdentifyMethod::Keywords) return false;
    CContext& ctx = id.Context();
    const std::string memory = ctx.folder.WorkingPath(kFileName);
    if (Asked(memory)) return false;
    // Nothing learnt yet: no store to open (and none to make).
    if (!FileExists(ctx.folder.WorkingPath(CLearnedIdentifier::kFileName))) return false;
    CLearnedIdentifier* learned = id.Learned();
    if (!learned) return false;   // the user was told
    const long spam = learned->Store().SpamTotal();
    const long good = learned->Store().HamTotal();
    if (!Due(id.method, spam, good)) return false;
    // Remembered before the answer: a question the user closed was asked.
    RecordAsked(memory);
    // Chosen as the window's Method list chooses it, which also shows what
    // the method has learnt in the window's status.
    if (ctx.ui.MessageBox(Question(spam, good), EButtons::YesNo, EIcon::Question) == EAnswer::Yes)
        twk.SetMethod(EIdentifyMethod::Learned);
    return true;
}

}  // namespace quillmere::passes
