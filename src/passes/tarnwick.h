#pragma once
// The Tarnwick: the window over the keyword identifier
// (identifier/keyword_identifier.h). It holds the identifier, reached
// through Identifier(), and beside it what the window shows that is no part
// of identifying: whether it is shown, the introduction's timer, the edit
// boxes' texts (core/tarnwick_fields.h), the status text, the progress bar
// and the counters of the last pass. Whatever only identifies or learns
// works on the identifier alone; the Tarnwick's own commands read the edit
// boxes or report to the window before they call it. The passes do not
// write the window's state: they report typed events to the report the
// Tarnwick holds (Report()), which the application sets to its presenter
// (presenters/tarnwick_presenter.h): that puts them into the status text and
// progress. The core's commands show and hide it; the Qt window follows.
//
// The identifier knows no Header list and no account table; the Tarnwick
// does, for the window's commands and the passes started from it.

#include <functional>
#include <memory>
#include <string>

#include "identifier/keyword_identifier.h"
#include "passes/pass_events.h"
#include "passes/tarnwick_fields.h"
#include "passes/layer.h"

namespace quillmere::messages {
class CHeaderList;
}  // namespace quillmere::messages

namespace quillmere::passes {

class CTarnwick {
    // Declared first: the edit boxes' texts are written from it when they
    // are made.
    CKeywordIdentifier identifier_;

public:
    // What the close box did: the window stayed (Cancel, or the save
    // failed), was only hidden (nothing to save), or must now be destroyed
    // (the caller, the core, then destroys it).
    enum class ECloseResult { Stayed, Hidden, Closed };

    // `accountSheet` is the account table's sheet, read for the To rule (may
    // be null: no account is ever found then).
    CTarnwick(CContext& ctx, CHeaderList& headers, const CSheet* accountSheet);
    CTarnwick(const CTarnwick&) = delete;
    CTarnwick& operator=(const CTarnwick&) = delete;

    // The identifier the window shows: the table, the settings, the method
    // and the learned store. Its commands of the same names as the
    // Tarnwick's below neither read the edit boxes nor touch the status.
    CKeywordIdentifier& Identifier() { return identifier_; }
    const CKeywordIdentifier& Identifier() const { return identifier_; }
    CContext& Context() { return identifier_.Context(); }

    // --- the window's state ------------------------------------------------
    bool visible = false;
    // Told when Show or Hide changed `visible` (the core tells the window).
    std::function<void()> onVisibilityChanged;
    // Set when the window was shown: the window starts its 200 ms timer and
    // calls IntroTimerFired() when it runs out.
    bool introTimerPending = false;
    int messageCount = 0;     // the Header list's row count at the last command
    int progress = 0;         // progress bar, 0 to 100
    std::string statusText = "Ready";
    // Counters of the last pass.
    int processedCount = 0;
    int spamCount = 0;
    int keptCount = 0;

    // The edit boxes' texts and their exchange with the identifier's values.
    CTarnwickFields fields;
    // The texts themselves, as the window and its commands name them.
    using SFieldTexts = CTarnwickFields::SFieldTexts;
    SFieldTexts& shown = fields.shown;
    bool ReadFields() { return fields.Read(); }
    void WriteFields() { fields.Write(); }

    // Sets the status text and shows it at once.
    void SetStatus(const std::string& text);

    // --- window life -------------------------------------------------------
    // Opening: loads the working files (keyword file with its defaults,
    // ignored words, method), takes the Header list's row count, resets
    // status, progress and learn option, and shows the window.
    void Open();
    void Show();
    void Hide();
    ECloseResult OnCloseWindow();
    // The introduction of the Help Wizard, 200 ms after each show.
    void IntroTimerFired();

    // Spin steps, shown at once.
    void StepSpamThreshold(bool up);
    void StepKeywordThreshold(bool up);
    void StepMaxMessagesUsed(bool up);
    // The learned method's spam cut-off, one step up or down (see
    // CTarnwickFields::StepLearnedSpamCutoff).
    void StepLearnedSpamCutoff(bool up);

    // --- the identifier's commands as the window gives them ----------------
    // Saving reads what the edit boxes show first, as every command of the
    // window does.
    bool SaveKeywords();
    // Choosing a method also shows, in the status text, what the learned
    // method has learnt when it is chosen.
    bool SetMethod(EIdentifyMethod chosen);
    // A heading click shares its sort direction with the Header list's.
    void OnKeywordCellClicked(int row, int col);
    // A typed keyword also counts as a change of the Header window's lists.
    void OnKeywordContentsChanged();

    // --- what the passes work with ---------------------------------------------
    // Where a pass started from the Tarnwick reports: what the owner set, or
    // a report that shows nothing.
    CPassReport& Report() { return report_ ? *report_ : silent_; }
    void SetReport(std::unique_ptr<CPassReport> report) { report_ = std::move(report); }
    CHeaderList& Headers() { return headers_; }
    // The account table's sheet, read by extraction for the To rule (may be
    // null).
    const CSheet* AccountSheet() const { return accountSheet_; }

private:
    CHeaderList& headers_;
    const CSheet* accountSheet_;
    CPassReport silent_;
    std::unique_ptr<CPassReport> report_;
};

}  // namespace quillmere::passes
