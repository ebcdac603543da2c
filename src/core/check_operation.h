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

#include <optional>

#include "core/deletion_record.h"
#include "core/mail_result.h"
#include "core/layer.h"

namespace quillmere::core {

class CMailClient;

class CCheckOperation {
public:
    explicit CCheckOperation(CMailClient& mail, bool dryRun = false) : mail_(mail), dryRun_(dryRun) {}

    // "Check!": every account row marked "check", in order; an account that
    // fails is reported on its row and the next one is still checked.
    SCheckResult CheckMarkedAccounts();
    // A click in the check column of `row` checks that account alone.
    SCheckResult CheckThisAccount(int row, int col);
    // Lists the messages of one account row in the Header window.
    SAccountOutcome RetrieveHeaders(int row);

private:
    CMailClient& mail_;
    const bool dryRun_;
    // The user's "Keep" marks as they stood before the check replaced any
    // row.
    std::optional<CKeptMarks> kept_;
};

}  // namespace quillmere::core
