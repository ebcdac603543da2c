#pragma once
// The check: "Check!" over every marked account row, a double-click on one
// check cell, and the retrieval of one account's message headers (a TOP of
// each message) into the Header window.
//
// A check reads: its connection is closed without QUIT, since a server
// enters its update state only on QUIT. The one change it makes is to
// finish what an earlier deletion of the account left under way (a kill
// between an IMAP STORE and its EXPUNGE), before it lists anything; the
// check of a dry run only looks.
//
// Each account's record is read when the account is taken up, and what its
// check found (its rows, the journal's settlement, its Check cell) written
// back once it is done. With CMailWork::Parallel() above 1 that many
// accounts are checked at once, each mailbox on a thread of its own; their
// rows are written back in the order of the account rows, as one after the
// other would have listed them.

#include <optional>

#include "operations/account_check.h"
#include "operations/deletion_record.h"
#include "operations/mail_result.h"
#include "operations/mail_work.h"
#include "operations/layer.h"

namespace quillmere::operations {

class CCheckOperation {
public:
    explicit CCheckOperation(CMailWork& work, bool dryRun = false) : work_(work), dryRun_(dryRun) {}

    // "Check!": every account row marked "check", in order; an account that
    // fails is reported on its row and the next one is still checked.
    SCheckResult CheckMarkedAccounts();
    // A click in the check column of `row` checks that account alone.
    SCheckResult CheckThisAccount(int row, int col);
    // Lists the messages of one account row in the Header window.
    SAccountOutcome RetrieveHeaders(int row) { return CheckAccount(row).outcome; }

private:
    // What the check of every marked account has found so far.
    struct STally {
        SCheckSummary summary;
        bool allOk = true;
        bool connectFailed = false;
        bool anyFailed = false;
    };
    void Tally(int row, const SAccountCheckResult& one, SCheckResult& result, STally& tally);
    void Conclude(SCheckResult& result, STally& tally);
    // Reads the row for its check (its cells checked, its id given, its
    // Check cell "checking", its journal's pending entries). Nothing when
    // the row cannot be checked: `failed` then says why.
    std::optional<SAccountCheckInput> Prepare(int row, SAccountCheckResult& failed);
    // One account, on this thread: prepared, checked, written back.
    SAccountCheckResult CheckAccount(int row);
    // Several at once, each on a thread of its own; written back in order.
    // Nothing for an account Stop came before.
    std::vector<std::optional<SAccountCheckResult>> CheckAccounts(const std::vector<int>& rows);
    // What the check of one account found goes into the lists.
    void WriteBack(const SAccountCheckInput& input, SAccountCheckResult& result);

    CMailWork& work_;
    const bool dryRun_;
    // The user's "Keep" marks as they stood before the check replaced any
    // row.
    std::optional<CKeptMarks> kept_;
};

}  // namespace quillmere::operations
