#pragma once
// The window's presenter, keeping each typed event the mail operations tell
// it before it words it: a test of an operation asserts what was reported
// (the presenters' own tests hold what each event reads as), and the lists
// still show what the window shows.

#include <memory>
#include <string>
#include <vector>

#include "mailbox/mail_events.h"
#include "operations/mail_work.h"
#include "presenters/window_words.h"
#include "support/layers.h"

class CEventLog : public CWindowWords {
public:
    using CWindowWords::CWindowWords;

    void Progress(const SMailProgress& p) override {
        progress.push_back(p);
        CWindowWords::Progress(p);
    }
    void LogInFailed(const SLogInFailure& f) override {
        logInFailures.push_back(f);
        CWindowWords::LogInFailed(f);
    }
    void ServerReply(const SServerReply& r) override {
        replies.push_back(r);
        CWindowWords::ServerReply(r);
    }
    void CheckFault(const SCheckFault& f) override {
        faults.push_back(f);
        CWindowWords::CheckFault(f);
    }
    void CheckAccountEnded(const SCheckAccountEnd& e) override {
        accountEnds.push_back(e);
        CWindowWords::CheckAccountEnded(e);
    }
    void CheckEnded(const SCheckSummary& s) override {
        summaries.push_back(s);
        CWindowWords::CheckEnded(s);
    }
    void StoppedByUser() override {
        ++stops;
        CWindowWords::StoppedByUser();
    }
    void DirectDeletionEnded(const SDirectDeletionEnd& e) override {
        directEnds.push_back(e);
        CWindowWords::DirectDeletionEnded(e);
    }
    void RefusedBusy() override {
        ++busyRefusals;
        CWindowWords::RefusedBusy();
    }
    void NothingMarked(bool dryRun) override {
        nothingMarked.push_back(dryRun);
        CWindowWords::NothingMarked(dryRun);
    }
    void MarkedAccountDone(int row, long total, bool movedToJunk) override {
        accountsDone.push_back({row, total, movedToJunk});
        CWindowWords::MarkedAccountDone(row, total, movedToJunk);
    }
    void MarkedDeletionEnded(const SMarkedDeletionEnd& e) override {
        markedEnds.push_back(e);
        // The run's list of messages that were not the marked ones lives no
        // longer than the run.
        markedEnds.back().notTheMarked = nullptr;
        CWindowWords::MarkedDeletionEnded(e);
    }

    // The progress events of `phase`, in the order told.
    std::vector<SMailProgress> Of(EMailPhase phase) const {
        std::vector<SMailProgress> seen;
        for (const SMailProgress& p : progress)
            if (p.phase == phase) seen.push_back(p);
        return seen;
    }
    // The server's replies of a kind, their lines in the order told.
    std::vector<std::string> Replies(EServerReply of) const {
        std::vector<std::string> lines;
        for (const SServerReply& r : replies)
            if (r.of == of) lines.push_back(r.line);
        return lines;
    }

    struct SAccountDone {
        int row = 0;
        long total = 0;
        bool movedToJunk = false;
    };
    std::vector<SMailProgress> progress;
    std::vector<SLogInFailure> logInFailures;
    std::vector<SServerReply> replies;
    std::vector<SCheckFault> faults;
    std::vector<SCheckAccountEnd> accountEnds;
    std::vector<SCheckSummary> summaries;
    int stops = 0;
    int busyRefusals = 0;
    std::vector<SDirectDeletionEnd> directEnds;
    std::vector<bool> nothingMarked;
    std::vector<SAccountDone> accountsDone;
    std::vector<SMarkedDeletionEnd> markedEnds;
};

// Makes a log the presenter of `work`'s operations; it lives as long as
// `work` keeps it.
inline CEventLog& LogEvents(CMailWork& work) {
    auto log = std::make_unique<CEventLog>(work);
    CEventLog& kept = *log;
    work.SetEvents(std::move(log));
    return kept;
}
