/*
 * Checks an account row before any server sees it. ValidateAccountRow reports the validating step,
 * writes a prompt into each empty required cell, and refuses control bytes in the host, user or
 * stored password. ReadyAccountRow wraps it: it reports any failure again as NotReady, and when
 * the table changed it saves it before the row is used.
 */
#include "operations/account_validation.h"

#include "base/working_folder.h"
#include "operations/layer.h"

namespace quillmere::operations {

namespace {

// Bytes below 0x20 and DEL count as control bytes; reading them as unsigned char keeps bytes above
// 0x7F from testing as negative.
bool HoldsControlByte(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

}  // namespace

SAccountValidation ValidateAccountRow(CMailWork& work, int row) {
    SAccountValidation out;
    // A row out of range returns not ok without telling the events, so its failure stays empty.
    if (row < 1 || row > CAccountTable::kCapacity) return out;
    CAccountTable& accounts = work.Accounts();
    out.account = accounts.AccountAt(row);
    const auto tell = [&](ELogInDetail detail) {
        out.failure.row = row;
        out.failure.kind = EMailFailure::NotValid;
        out.failure.detail = detail;
        out.failure.account = out.account.Label();
        out.failure.host = out.account.host;
        work.Events().LogInFailed(out.failure);
    };
    SMailProgress step;
    step.phase = EMailPhase::LoggingIn;
    step.step = ELogInStep::Validating;
    step.row = row;
    step.account = out.account.Label();
    step.host = out.account.host;
    work.Events().Progress(step);

    SAccount prompted = out.account;
    int errors = 0;
    // A cell that is empty or still holds its prompt counts as missing. For example, an empty Host
    // and a User reading "Enter User name!!!" make errors 2.
    const auto take = [&](std::string& field, const char* prompt) {
        if (field.empty() || field == prompt) {
            field = prompt;
            ++errors;
        }
    };
    take(prompted.host, "Enter Host name!!!");
    take(prompted.user, "Enter User name!!!");
    take(prompted.email, "Enter Email Address!!!");
    take(prompted.passwordShown, "Enter PassWord!!!");
    if (errors > 0) {
        accounts.SetAccount(row, prompted);
        tell(ELogInDetail::MissingCells);
        return out;
    }
    // The password is read from the table's password list by row, not from the shown cell.
    if (HoldsControlByte(out.account.host) || HoldsControlByte(out.account.user) ||
        HoldsControlByte(accounts.passwords[static_cast<std::size_t>(row)])) {
        tell(ELogInDetail::ControlBytes);
        return out;
    }
    out.ok = true;
    return out;
}

SAccountValidation ReadyAccountRow(CMailWork& work, int row) {
    SAccountValidation out = ValidateAccountRow(work, row);
    if (!out.ok) {
        out.failure.row = row >= 1 && row <= CAccountTable::kCapacity ? row : 0;
        out.failure.kind = EMailFailure::NotValid;
        out.failure.detail = ELogInDetail::NotReady;
        work.Events().LogInFailed(out.failure);
        return out;
    }
    CAccountTable& accounts = work.Accounts();
    if (accounts.accountsChanged)
        accounts.SaveAccounts(work.Context().folder.WorkingPath(SWorkingFiles::kAccount));
    return out;
}

}  // namespace quillmere::operations
