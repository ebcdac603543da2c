#pragma once
// What the passes over the Header list (identification, the keyword table's
// Update, learning from the marks) tell whoever shows them: typed events
// while they run and a typed result at the end. They put nothing into words
// themselves; a presenter does (presenters/tarnwick_presenter.h for the
// Tarnwick window, which the CLI shares), and a test may record them instead.

#include <string>

#include "passes/layer.h"

namespace quillmere::passes {

enum class EPassPhase {
    Learning,      // the learned method learns from the user's marks
    Identifying,   // identification ("Identify", "Auto*")
    Updating,      // the keyword table learns and is scored again ("Update ...")
};

// The named steps a pass goes through, in the order they come.
enum class EPassStep {
    Analyzing,           // the keyword table is being ordered
    Identifying,         // the rows are being identified
    LearningFromMarks,   // the marks are being learnt
    Classifying,         // Update: equal strings are brought together
    Grouping,
    ComputingScore,
    PostProcessing,
    DeletingEmptyRows,
    KeepTest,            // a direct deletion tests the messages it takes for Keep
};

// Where a pass stands. `done` of `total` rows (or marks) have been gone
// through; `done` is -1 when only the counts changed. The counts are of the
// rows looked at so far: scored (or learnt), marked as spam, marked to keep,
// left for the user to review ("Unsure*").
struct SPassProgress {
    EPassPhase phase = EPassPhase::Identifying;
    int done = -1;
    int total = 0;
    int processed = 0;
    int spam = 0;
    int kept = 0;
    int review = 0;
};

enum class EPassResult {
    Ok,            // done
    NothingNew,    // done, but the table learnt nothing it could score
    Stopped,       // Stop ended it
    NothingToDo,   // nothing to work on (see ENothingToDo)
    Failed,        // see `why`
};

enum class ENothingToDo {
    None,
    EmptyList,       // the Header list is empty (the user was told)
    NoMessage,       // no row could be learnt from (the user was told)
    NothingMarked,   // no row is marked "SPAM" or "Keep" (the user was told)
    EmptyTable,      // the learnt table holds no keyword
};

struct SPassResult {
    EPassPhase phase = EPassPhase::Identifying;
    EPassResult kind = EPassResult::Ok;
    ENothingToDo nothing = ENothingToDo::None;
    // Rows scored or learnt, marked as spam, marked to keep, left for review.
    int processed = 0;
    int spam = 0;
    int kept = 0;
    int review = 0;
    // Update: the messages it could use (the list's rows, at most Max
    // Messages Used).
    int considered = 0;
    // Learning from marks: new, moved to the other side, already learnt.
    long learnt = 0;
    long moved = 0;
    long unchanged = 0;
    // The progress bar's place at the end, or -1 where the pass left it.
    int progress = -1;
    // Failed: why (the store's own words; "" when the user was told already).
    std::string why;
    // What the learned method has learnt, in its words ("learnt from your
    // marks: ..."), or what it still needs; "" when there is nothing to say.
    std::string learned;
};

// The port a pass reports through. Every call has a default that does
// nothing, so a caller that shows nothing passes a plain CPassReport.
class CPassReport {
public:
    virtual ~CPassReport() = default;
    // The pass starts over a Header list of `messages` rows.
    virtual void Started(EPassPhase phase, int messages) { (void)phase; (void)messages; }
    // The pass is about to use the thresholds and limits: a window takes
    // what its boxes show now.
    virtual void TakeTypedSettings() {}
    // A named step begins; `progress` is the bar's place then, or -1.
    virtual void Step(EPassPhase phase, EPassStep step, int progress) {
        (void)phase; (void)step; (void)progress;
    }
    virtual void Progress(const SPassProgress& progress) { (void)progress; }
    // An identification has gone through its rows: what it counted, for the
    // Header window's line (told also when Stop cut it short, never when the
    // learned store could not be used).
    virtual void Identified(const SPassProgress& counts) { (void)counts; }
    virtual void Finished(const SPassResult& result) { (void)result; }
};

}  // namespace quillmere::passes
