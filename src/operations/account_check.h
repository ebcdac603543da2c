#pragma once
// The check of one account: its record in, message records and its outcome
// out. It asks its mailbox only: open, finish what earlier deletions left
// under way, count, the view of each message, close (a check only reads, so
// it never commits).
//
// It touches no list. The operation reads what it needs at its start (the
// account's record, the journal's pending entries) and writes back what it
// found (the rows of the Header window, the journal's settlement, the
// account's Check cell) on the thread that owns the lists, once the
// account is done; so a check may run on a thread of its own, beside the
// checks of other accounts.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "accounts/account.h"
#include "mailbox/account_mailbox.h"
#include "operations/deletion_record.h"
#include "mailbox/mail_events.h"
#include "operations/mail_result.h"
#include "mailbox/mailbox_port.h"
#include "messages/message.h"
#include "operations/layer.h"

namespace quillmere::operations {

// What the check of one account starts from.
struct SAccountCheckInput {
    int row = 0;
    SAccount account;
    // The pending journal entries of the account (an earlier deletion cut
    // short), as the operation read them.
    SPendingRemovals pending;
    int lines = 10;        // body lines of each view
    bool dryRun = false;   // what earlier deletions left under way is looked at, not finished
};

// One message the check listed, as the Header window takes it.
struct SCheckedMessage {
    SMessage message;
    std::optional<long long> listedSize;
};

// What the check of one account found.
struct SAccountCheckResult {
    SAccountOutcome outcome;
    // The mailbox was opened: the account's Check cell reads "checked".
    bool reached = false;
    std::vector<SCheckedMessage> messages;   // in the server's order
    SRemovalsFinished removals;              // what became of the pending entries
    bool moves = false;                      // the account moves its spam to a junk folder
    // The log-in ended because the connection could not be made (or not be
    // made secure): what the check's summary says of it.
    bool connectFailed = false;
    SLogInFailure failure;
    CSecretMasks masks;                      // the forms of the secret it logged in with
};

class CAccountCheck : private IMailboxEvents {
public:
    // `shared`: the mailbox's shared parts (its port and events are set
    // here). `rowsLeft`: the Header window's rows not yet taken by any
    // account's check; each takes what it lists and gives back what it did
    // not use. Events go to `events`, with the account's row.
    CAccountCheck(const SMailboxSetup& shared, IMailboxPort& port, IMailEvents& events,
                  const SAccountCheckInput& input, std::atomic<long>& rowsLeft);

    SAccountCheckResult Run();

private:
    bool Open();
    void List();
    bool Take(const SMessageView& view);
    void Close();
    void Fail(SCheckFault fault);
    void Tell(EMailPhase phase, long done = 0, long total = 0);
    void Finish(bool ok);
    bool StopPressed() const { return stop_ && stop_->load(); }

    // The mailbox's events, told with the row.
    void Progress(const SMailProgress& progress) override;
    void LogInFailed(const SLogInFailure& failure) override;
    void ServerReply(const SServerReply& reply) override;
    void JunkFolderMade(const SJunkFolderMade& made) override;

    IMailEvents& events_;
    const SAccountCheckInput& input_;
    std::atomic<long>& rowsLeft_;
    const std::atomic<bool>* stop_;
    SMailboxSetup setup_;
    CAccountMailbox mailbox_;
    SAccountCheckResult out_;
    std::string name_;
    long confirmed_ = 0;   // the messages the server has, as its listings confirm them
    long listed_ = 0;      // of those, the ones the Header window has room for
    long handed_ = 0;      // messages listed
    std::uint64_t storedBytes_ = 0;
    bool failed_ = false;  // the connection failed (reported)
    // Why the account failed, when it was for a bound of the check's own.
    SCheckFault fault_;
};

}  // namespace quillmere::operations
