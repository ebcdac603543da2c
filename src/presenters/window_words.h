#pragma once
// The window's presenter: the events of the mail operations (mail_events.h)
// put into the program's own sentences, in the Account window's status line
// and Info cells and the Header window's status line, each list told that
// it changed. Below the windows, so that what a test of the core reads is
// what the window shows.
//
// The sentences are also offered as plain functions of the typed events,
// for a front end that shows some of them as they are.

#include <string>
#include <vector>

#include "mailbox/mail_events.h"
#include "operations/mail_result.h"
#include "operations/mail_work.h"
#include "presenters/layer.h"

namespace quillmere::presenters {

class CWindowWords : public IMailEvents {
public:
    explicit CWindowWords(CMailWork& work);

    void Progress(const SMailProgress& progress) override;
    void LogInFailed(const SLogInFailure& failure) override;
    void ServerReply(const SServerReply& reply) override;
    void JunkFolderMade(const SJunkFolderMade& made) override;
    void MessageRefused(const std::string& serverWords) override;
    void CheckFault(const SCheckFault& fault) override;
    void CheckAccountEnded(const SCheckAccountEnd& end) override;
    void CheckAccountSkipped(int row) override;
    void CheckEnded(const SCheckSummary& summary) override;
    void StoppedByUser() override;
    void EarlierRemovals(const SEarlierRemovalsEnd& end) override;
    void DirectDeletionEnded(const SDirectDeletionEnd& end) override;
    void DirectDeletionBroken(const SDirectDeletionBroken& end) override;
    void DirectDryRunEnded(const SDirectDryRunEnd& end) override;
    void RefusedBusy() override;
    void NothingMarked(bool dryRun) override;
    void MarkedAccountFault(const SMarkedAccountFault& fault) override;
    void MarkedAccountDone(int row, long total, bool movedToJunk) override;
    void MarkedDeletionEnded(const SMarkedDeletionEnd& end) override;
    // A warning box.
    void JournalNotRecorded(const SJournalNotRecorded& what) override;

    // --- the sentences --------------------------------------------------------
    // The Info cell's words for a log-in step ("" where the step writes the
    // account status line instead, and the reverse).
    static std::string LogInStepInfoText(const SMailProgress& progress);
    static std::string LogInStepStatusText(const SMailProgress& progress);
    // What a failed log-in leaves in the row's Info cell and on the account
    // status line ("": left as it stood).
    static std::string LogInFailureInfoText(const SLogInFailure& failure);
    static std::string LogInFailureStatusText(const SLogInFailure& failure);
    // Why it failed, as a sentence of its own can take it: the Info cell's
    // words without the "Error - " they start with.
    static std::string LogInFailureWhy(const SLogInFailure& failure);
    // Why an account failed, from its typed failure and the check's fault
    // ("" when neither says).
    static std::string AccountFailureWhy(const SLogInFailure& failure, const SCheckFault& fault);
    // "Error: NAME - why - Host: HOST".
    static std::string ErrorStatusText(const std::string& account, const std::string& host,
                                       const std::string& why);
    // The account status line of a check that ended so ("" where the check
    // leaves the line as its last account left it).
    static std::string CheckStatusText(const SCheckSummary& summary);
    // The Header window's line after a check ("Total 2 accounts checked, 7 mails").
    static std::string CheckTotalText(const SCheckSummary& summary);
    // Why the check gave up an account it had open.
    static std::string CheckFaultText(const SCheckFault& fault);
    // The Header window's line after one account's check ("" when the
    // account status line says it all: an empty mailbox).
    static std::string CheckAccountText(const SCheckAccountEnd& end);
    static std::string DirectDeletionText(const SDirectDeletionEnd& end);
    static std::string DirectDeletionBrokenText(const SDirectDeletionBroken& end);
    static std::string DirectDryRunText(const SDirectDryRunEnd& end);
    // Its status line: what would go, without what would be retrieved first.
    static std::string DirectDryRunStatusText(const SDirectDryRunEnd& end);
    // The account status line, and the box, when "Delete!" finds nothing marked.
    static std::string NothingMarkedStatusText();
    // What a session did (or would do) of the deletions an earlier one cut
    // short.
    static std::string EarlierRemovalsText(const SEarlierRemovalsEnd& end);
    static const char* const kNothingMarkedBox;
    // Why a marked message, or an account's, stays on the server (the dry
    // runs' Reason column).
    static std::string LeftReasonText(const SLeftReason& why);
    // Why a mailbox cannot vouch for a message's id where it was checked.
    static std::string PlaceRefusalText(const SPlaceRefusal& place);
    // What the run says of an account it left ("N marked may have been
    // deleted: ..." when the commit's answer never came).
    static std::string LeftAccountText(const SLeftAccount& left);
    // What a deletion's outcome says of an account: why it failed (its
    // Info), or for an account "Delete!" left, LeftAccountText of it.
    static std::string DeletionAccountText(const SAccountOutcome& outcome);
    // The result box of "Delete!", also both status lines; of its dry run,
    // the summary.
    static std::string MarkedDeletionText(const SMarkedDeletionEnd& end);
    // A dry run's status line: what would go and what stays, without what
    // the deletion would retrieve first.
    static std::string MarkedDryRunStatusText(const SMarkedDeletionEnd& end);
    // A dry run's list, account by account, after its summary.
    static std::string DryRunReportText(const std::string& summary,
                                        const std::vector<SDryRunEntry>& entries);
    static const char* const kStoppedText;
    // The account status line of a command refused while a mail server
    // conversation runs.
    static constexpr const char* kBusyText =
        "Busy - a mail server conversation is running; please wait or click Stop.";

    // --- the results, worded --------------------------------------------------
    // What the end of a check put on the account status line: Stop's words,
    // else CheckStatusText of its summary ("" where the line stays as its
    // last account left it).
    static std::string CheckEndStatusText(const SCheckResult& result);
    // The line "Delete!" (or its dry run) left on both status lines, which
    // is also the result box of a real run.
    static std::string MarkedDeletionStatusText(const SMarkedDeletionResult& result);
    // The account status line a direct deletion left ("" where its log-in
    // failed and left the line as it stood).
    static std::string DirectDeletionStatusText(const SDirectDeletionResult& result);

    // The box when the journal could not record what the server did.
    static std::string JournalNotRecordedText(const SJournalNotRecorded& what);

protected:
    // The account status line := `text`; the Info cell of `row` := `text`
    // (nothing outside the table's rows). Each repaints the Account window.
    void SetAccountStatus(const std::string& text);
    void SetInfo(int row, const std::string& text);

    CMailWork& work_;
};

}  // namespace quillmere::presenters
