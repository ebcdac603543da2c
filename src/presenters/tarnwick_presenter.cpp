/*
 * Turns the pass events a CTarnwick reports into that window's status text, progress bar and
 * counters, and into the Header list's status line. The static text builders only form words, so
 * the same lines can be printed elsewhere. The overrides write them into twk_. In a pass, Started
 * stores the message count, and Step and Progress move the status and the bar. Identified writes
 * the Header line's counts, and Finished appends the learned method's shortfall to whatever that
 * line holds, then sets the final status.
 */
#include "presenters/tarnwick_presenter.h"

#include <cstdio>

#include "base/context.h"
#include "messages/header_list.h"
#include "passes/tarnwick.h"
#include "presenters/layer.h"

namespace quillmere::presenters {

// A value outside the listed steps gives "".
std::string CTarnwickPresenter::StepText(EPassStep step) {
    switch (step) {
    case EPassStep::Analyzing: return "Analyzing..";
    case EPassStep::Identifying: return "Identifying spams..";
    case EPassStep::LearningFromMarks: return "Learning from your marks..";
    case EPassStep::Classifying: return "Classifying..";
    case EPassStep::Grouping: return "Grouping..";
    case EPassStep::ComputingScore: return "Computing score...";
    case EPassStep::PostProcessing: return "Post processing..";
    case EPassStep::DeletingEmptyRows: return "Deleting Empty Rows..";
    case EPassStep::KeepTest: return "Direct Deletion..";
    }
    return std::string();
}

// An empty Header list leaves the status as it was in any phase, and that test comes first.
// Identification always ends on "Ready". An update that went through prints its counts, so
// processed 40 and considered 50 reads "Update OK - 40 of 50 messages processed.". A learning pass
// that failed with no reason leaves the status alone.
std::optional<std::string> CTarnwickPresenter::ResultText(const SPassResult& r) {
    if (r.kind == EPassResult::NothingToDo && r.nothing == ENothingToDo::EmptyList)
        return std::nullopt;
    switch (r.phase) {
    case EPassPhase::Identifying:
        // However the pass ended, the window is ready for the next command;
        // the learned method says what it still lacks.
        return r.learned.empty() ? std::string("Ready") : "Ready - " + r.learned;
    case EPassPhase::Updating: {
        if (r.kind == EPassResult::NothingToDo)
            return std::string(r.nothing == ENothingToDo::EmptyTable ? "Filter is empty!" : "Ready");
        // snprintf cuts a longer text at 159 characters rather than writing past the buffer.
        char line[160];
        std::snprintf(line, sizeof line,
                      r.kind == EPassResult::NothingNew
                          ? "Update found nothing new to learn - %d of %d messages processed."
                          : "Update OK - %d of %d messages processed.",
                      r.processed, r.considered);
        return std::string(line);
    }
    case EPassPhase::Learning:
        switch (r.kind) {
        case EPassResult::Ok:
            return "Update OK - " + std::to_string(r.learnt) + " learnt, " +
                   std::to_string(r.moved) + " moved, " + std::to_string(r.unchanged) +
                   " unchanged; " + r.learned;
        case EPassResult::Stopped: return std::string("Stopped - nothing learnt.");
        case EPassResult::NothingToDo: return std::string("Ready");
        case EPassResult::Failed:
            // A store that could not be opened was told in a message and
            // never started the pass.
            if (r.why.empty()) return std::nullopt;
            return std::string("Update failed - nothing learnt.");
        case EPassResult::NothingNew: return std::string("Ready");
        }
        break;
    }
    return std::nullopt;
}

// Example: spam 12, processed 100, kept 3 and review 2 give "Total 12 of 100 identified as spams,
// 3 to be kept. 2 to review.". With kept 0, the line ends at "spams.".
std::string CTarnwickPresenter::IdentifiedLine(const SPassProgress& p) {
    char line[160];
    if (p.kept > 0)
        std::snprintf(line, sizeof line, "Total %d of %d identified as spams, %d to be kept.",
                      p.spam, p.processed, p.kept);
    else
        std::snprintf(line, sizeof line, "Total %d of %d identified as spams.", p.spam,
                      p.processed);
    std::string text = line;
    if (p.review > 0) {
        text += ' ';
        text += std::to_string(p.review);
        text += " to review.";
    }
    return text;
}

// Copies the result's counts into a progress record, so the finished text and the live line both
// go through IdentifiedLine.
std::string CTarnwickPresenter::IdentifiedText(const SPassResult& r) {
    SPassProgress counts;
    counts.processed = r.processed;
    counts.spam = r.spam;
    counts.kept = r.kept;
    counts.review = r.review;
    return IdentifiedLine(counts) + IdentifiedLineTail(r);
}

// Only an identification whose learned method reported a shortfall adds to the line.
std::string CTarnwickPresenter::IdentifiedLineTail(const SPassResult& r) {
    if (r.phase != EPassPhase::Identifying || r.learned.empty()) return std::string();
    return " The learned method has " + r.learned;
}

void CTarnwickPresenter::Started(EPassPhase, int messages) { twk_.messageCount = messages; }

void CTarnwickPresenter::TakeTypedSettings() { twk_.ReadFields(); }

// A negative progress leaves the bar where it was and changes only the status text.
void CTarnwickPresenter::Step(EPassPhase, EPassStep step, int progress) {
    if (progress >= 0) twk_.progress = progress;
    twk_.SetStatus(StepText(step));
}

void CTarnwickPresenter::Progress(const SPassProgress& p) {
    // The percentage is computed in 64 bits, so 100 * done cannot overflow an int. For example, 3
    // of 8 gives 37, truncated. A negative done or a zero total keeps the bar. WriteFields then
    // pushes the counters, and Changed tells the views of the Identifier model.
    if (p.done >= 0 && p.total > 0) twk_.progress = static_cast<int>(100LL * p.done / p.total);
    twk_.processedCount = p.processed;
    twk_.spamCount = p.spam;
    twk_.keptCount = p.kept;
    twk_.WriteFields();
    twk_.Context().Changed(EModel::Identifier);
}

void CTarnwickPresenter::Identified(const SPassProgress& counts) {
    twk_.Headers().statusLine = IdentifiedLine(counts);
}

// Finished relies on Identified having written the counts first. Otherwise the tail is appended to
// whatever line was there.
void CTarnwickPresenter::Finished(const SPassResult& r) {
    // The counts came with the last Progress; only the bar and the status
    // line remain, and a learned method's shortfall on the Header line.
    if (r.progress >= 0) twk_.progress = r.progress;
    twk_.Headers().statusLine += IdentifiedLineTail(r);
    if (const std::optional<std::string> text = ResultText(r)) twk_.SetStatus(*text);
}

}  // namespace quillmere::presenters
