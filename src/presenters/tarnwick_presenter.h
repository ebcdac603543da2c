#pragma once
// Puts the passes' events (passes/pass_events.h) into the Tarnwick window's
// own words: its status text, progress bar and counters, and the Header
// window's line an identification leaves, exactly as the windows have always
// shown them. The application installs it in the Tarnwick it makes
// (CTarnwick::SetReport); the window shows what the Tarnwick holds and the
// CLI prints the same lines.

#include <optional>
#include <string>

#include "passes/pass_events.h"
#include "presenters/layer.h"

namespace quillmere::passes {
class CTarnwick;
}  // namespace quillmere::presenters

namespace quillmere::presenters {

class CTarnwickPresenter : public CPassReport {
public:
    explicit CTarnwickPresenter(CTarnwick& twk) : twk_(twk) {}

    // The status text of a step ("Identifying spams..").
    static std::string StepText(EPassStep step);
    // The status text a finished pass leaves; nullopt where it leaves the
    // status as it was (an empty Header list, a store that could not be
    // opened: the user was told in a message).
    static std::optional<std::string> ResultText(const SPassResult& result);
    // What a finished identification adds to the Header window's line: why
    // the learned method marked next to nothing (" The learned method has
    // ..."), or "".
    static std::string IdentifiedLineTail(const SPassResult& result);
    // The Header window's line after an identification: "Total %d of %d
    // identified as spams." (", %d to be kept." in place of the period when
    // a "Keep" rule kept any), then " %d to review." when any message was
    // left in the review band.
    static std::string IdentifiedLine(const SPassProgress& counts);
    // The Header window's whole line after an identification that went
    // through its rows: IdentifiedLine of its counts and the learned
    // method's shortfall after it.
    static std::string IdentifiedText(const SPassResult& result);

    void Started(EPassPhase phase, int messages) override;
    void TakeTypedSettings() override;
    void Step(EPassPhase phase, EPassStep step, int progress) override;
    void Progress(const SPassProgress& progress) override;
    void Identified(const SPassProgress& counts) override;
    void Finished(const SPassResult& result) override;

private:
    CTarnwick& twk_;
};

}  // namespace quillmere::passes
