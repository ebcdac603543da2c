#pragma once
// The events of a mail operation's work on an account thread, handed to the
// thread that owns the lists (account_threads.h), where the presenter they
// are for writes them: each one a copy, told in the order it came.

#include <functional>
#include <utility>

#include "jobs/account_threads.h"
#include "mailbox/mail_events.h"
#include "mailbox/layer.h"

namespace quillmere::mailbox {

class CPostedEvents : public IMailEvents {
public:
    // `told`, when given, runs on the owner's thread after each event this
    // sink handed over has been told there.
    CPostedEvents(CAccountThreads& threads, IMailEvents& to, std::function<void()> told = {})
        : threads_(threads), to_(to), told_(std::move(told)) {}

    void Progress(const SMailProgress& p) override { Post([p](IMailEvents& e) { e.Progress(p); }); }
    void LogInFailed(const SLogInFailure& f) override { Post([f](IMailEvents& e) { e.LogInFailed(f); }); }
    void ServerReply(const SServerReply& r) override { Post([r](IMailEvents& e) { e.ServerReply(r); }); }
    void JunkFolderMade(const SJunkFolderMade& m) override {
        Post([m](IMailEvents& e) { e.JunkFolderMade(m); });
    }
    void MessageRefused(const std::string& w) override { Post([w](IMailEvents& e) { e.MessageRefused(w); }); }
    void CheckFault(const SCheckFault& f) override { Post([f](IMailEvents& e) { e.CheckFault(f); }); }
    void CheckAccountEnded(const SCheckAccountEnd& a) override {
        Post([a](IMailEvents& e) { e.CheckAccountEnded(a); });
    }
    void CheckAccountSkipped(int row) override { Post([row](IMailEvents& e) { e.CheckAccountSkipped(row); }); }
    void CheckEnded(const SCheckSummary& s) override { Post([s](IMailEvents& e) { e.CheckEnded(s); }); }
    void StoppedByUser() override { Post([](IMailEvents& e) { e.StoppedByUser(); }); }
    void EarlierRemovals(const SEarlierRemovalsEnd& r) override {
        Post([r](IMailEvents& e) { e.EarlierRemovals(r); });
    }
    void DirectDeletionEnded(const SDirectDeletionEnd& d) override {
        Post([d](IMailEvents& e) { e.DirectDeletionEnded(d); });
    }
    void DirectDeletionBroken(const SDirectDeletionBroken& d) override {
        Post([d](IMailEvents& e) { e.DirectDeletionBroken(d); });
    }
    // The list it points to lives on the account's thread: told there,
    // under the owner's hand.
    void DirectDryRunEnded(const SDirectDryRunEnd& d) override {
        threads_.Call([&] { to_.DirectDryRunEnded(d); });
    }
    void RefusedBusy() override { Post([](IMailEvents& e) { e.RefusedBusy(); }); }
    void NothingMarked(bool dryRun) override { Post([dryRun](IMailEvents& e) { e.NothingMarked(dryRun); }); }
    void MarkedAccountFault(const SMarkedAccountFault& f) override {
        Post([f](IMailEvents& e) { e.MarkedAccountFault(f); });
    }
    void MarkedAccountDone(int row, long total, bool moved) override {
        Post([=](IMailEvents& e) { e.MarkedAccountDone(row, total, moved); });
    }
    void MarkedDeletionEnded(const SMarkedDeletionEnd& d) override {
        threads_.Call([&] { to_.MarkedDeletionEnded(d); });
    }

    void JournalNotRecorded(const SJournalNotRecorded& j) override {
        Post([j](IMailEvents& e) { e.JournalNotRecorded(j); });
    }

private:
    template <class F>
    void Post(F tell) {
        IMailEvents& to = to_;
        threads_.Post([tell = std::move(tell), &to, told = told_] {
            tell(to);
            if (told) told();
        });
    }

    CAccountThreads& threads_;
    IMailEvents& to_;
    std::function<void()> told_;
};

}  // namespace quillmere::mailbox
