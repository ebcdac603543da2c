#pragma once
// Puts the passes' events (core/pass_events.h) into the Tarnwick window's
// own words: its status text, progress bar and counters, exactly as the
// window has always shown them. The window shows what the Tarnwick holds;
// the CLI prints the same lines.

#include <optional>
#include <string>

#include "passes/pass_events.h"
#include "passes/layer.h"

namespace quillmere::passes {
class CTarnwick;
}  // namespace quillmere::passes

namespace quillmere::passes {

class CTarnwickPresenter : public CPassReport {
public:
    explicit CTarnwickPresenter(CTarnwick& twk) : twk_(twk) {}

    // The status text of a step ("Identifying spams..").
    static std::string StepText(EPassStep step);
    // The status text a finished pass leaves; nullopt where it leaves the
    // status as it was (an empty Header list, a store that could not be
    // opened: the user was told in a message).
    static std::optional<std::string> ResultText(const SPassResult& result);
    // The Header window's line after an identification: "Total %d of %d
    // identified as spams." (", %d to be kept." in place of the period when
    // a "Keep" rule kept any), then " %d to review." when any message was
    // left in the review band.
    static std::string IdentifiedLine(const SPassProgress& counts);

    void Started(EPassPhase phase, int messages) override;
    void TakeTypedSettings() override;
    void Step(EPassPhase phase, EPassStep step, int progress) override;
    void Progress(const SPassProgress& progress) override;
    void Finished(const SPassResult& result) override;

private:
    CTarnwick& twk_;
};

}  // namespace quillmere::passes
