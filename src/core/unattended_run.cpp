#include "core/unattended_run.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "accounts/account_columns.h"
#include "base/file_io.h"
#include "base/working_folder.h"
#include "core/app_core.h"
#include "core/identify_all.h"
#include "core/mail_client.h"
#include "core/run_exit_codes.h"
#include "messages/message_row.h"
#include "sheet/sheet.h"

namespace {

bool IsMarkedAccount(const std::string& cell) { return cell.compare(0, 5, "check") == 0; }

std::optional<double> Number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

std::optional<double> CUnattendedRun::ScoreOfReasoning(const std::string& reasoning) {
    if (reasoning.compare(0, 2, " (") != 0) return std::nullopt;
    const std::size_t close = reasoning.find(')', 2);
    if (close == std::string::npos) return std::nullopt;
    return Number(reasoning.substr(2, close - 2));
}

std::optional<SScoreBand> CUnattendedRun::ParseBand(const std::string& text) {
    // The first '-' after the first character: LOW itself may be negative.
    const std::size_t dash = text.find('-', 1);
    if (dash == std::string::npos) return std::nullopt;
    const auto low = Number(text.substr(0, dash));
    const std::string highText = text.substr(dash + 1);
    const auto high =
        highText.empty() ? std::optional<double>(std::numeric_limits<double>::infinity())
                         : Number(highText);
    if (!low || !high || *low > *high) return std::nullopt;
    return SScoreBand{*low, *high};
}

SUnattendedResult CUnattendedRun::Run(const SUnattendedOptions& options) {
    SUnattendedResult result;
    CAppCore& app = app_;
    const CWorkingFolder& folder = app.ctx.folder;

    // --- the working files: without them nothing can be done ---------------
    if (const std::string problem = FileProblem(folder.WorkingPath(SWorkingFiles::kAccount));
        !problem.empty()) {
        result.errors.push_back(problem == "does not exist"
                                    ? std::string("no account file (") + SWorkingFiles::kAccount +
                                          ") in the working folder"
                                    : std::string("the account file ") + SWorkingFiles::kAccount +
                                          " " + problem);
        result.exitCode = RunExit::kConfiguration;
        return result;
    }
    const std::string keywordPath = folder.WorkingPath(SWorkingFiles::kKeyword);
    {
        std::string why;
        CSheet probe;
        if (const std::string problem = FileProblem(keywordPath); !problem.empty()) {
            why = "it " + problem;
        } else if (!probe.ReadFile(keywordPath, &why)) {
            if (why.empty()) why = "it could not be read";
        }
        if (!why.empty()) {
            result.errors.push_back(std::string("the keyword file ") + SWorkingFiles::kKeyword +
                                    " cannot be used: " + why);
            result.exitCode = RunExit::kConfiguration;
            return result;
        }
    }
    CSheet& accounts = app.accounts.sheet;
    int marked = 0;
    bool noCredentials = false;
    std::vector<int> leftOut;
    for (int row = 1; row <= AccountCol::kCapacity; ++row) {
        if (!IsMarkedAccount(accounts.CellText(row, AccountCol::Check))) continue;
        ++marked;
        // An account kept in the file without a password cannot log in, and
        // asking is not possible here: it is left out of this run and the
        // run says why. The other stores answer at the log-in (a keyring
        // holds the password, a command prints it); when they cannot, the
        // check says why and the run ends as for a missing password.
        if (app.accounts.StoreOf(row) != EPasswordStore::File ||
            !app.accounts.passwords[static_cast<std::size_t>(row)].empty())
            continue;
        noCredentials = true;
        const std::string name = accounts.CellText(row, AccountCol::Name);
        result.errors.push_back("row " + std::to_string(row) +
                                (name.empty() ? "" : " (" + name + ")") +
                                ": no password is available for this account");
        accounts.SetCellText(row, AccountCol::Check, "");
        leftOut.push_back(row);
    }
    if (marked == 0) {
        result.errors.push_back("no account is marked to be checked");
        result.exitCode = RunExit::kConfiguration;
        return result;
    }
    bool accountFailed = false;
    auto finish = [&] {
        result.exitCode = noCredentials   ? RunExit::kNoCredentials
                          : accountFailed ? RunExit::kAccountFailed
                                          : RunExit::kOk;
        return result;
    };

    // --- check ----------------------------------------------------------------
    bool anyLeft = false;
    for (int row = 1; row <= AccountCol::kCapacity && !anyLeft; ++row)
        anyLeft = IsMarkedAccount(accounts.CellText(row, AccountCol::Check));
    if (!anyLeft) return finish();
    result.check = app.Mail().CheckMarkedAccounts();
    // Left out for this run only: the mark stays the user's.
    for (int row : leftOut) accounts.SetCellText(row, AccountCol::Check, "check");
    for (const SAccountOutcome& a : result.check.accounts) {
        if (!a.failed) continue;
        if (app.Mail().CredentialsUnavailable(a.row)) noCredentials = true;
        else accountFailed = true;
        result.errors.push_back("row " + std::to_string(a.row) +
                                (a.nameCell.empty() ? "" : " (" + a.nameCell + ")") + ": " +
                                (a.info.empty() ? result.check.accountStatus : a.info));
    }
    result.summary.push_back(result.check.headerStatus);
    CSheet& rows = app.headers.sheet;
    result.listed = rows.LastUsedRow();
    if (result.listed == 0) return finish();

    // --- identify ---------------------------------------------------------------
    IdentifyAll(app);
    result.summary.push_back(app.headers.statusLine);

    // --- what goes: the identifier's marks within the band ----------------------
    // Rows outside the band lose their mark for the deletion and get it
    // back afterwards, so the saved list still shows what was found.
    std::vector<std::pair<int, std::string>> setAside;
    for (int r = 1; r <= rows.LastUsedRow(); ++r) {
        const std::string status = rows.CellText(r, MessageCol::Status);
        if (!IsSpamStatus(status)) continue;
        ++result.marked;
        const long number = app.headers.MessageNumberOfRow(r);
        const auto score = ScoreOfReasoning(app.headers.messages.Reasoning(number));
        const bool take = (status == "SPAM*" || status == "SPAM") &&
                          (!options.band || (score && options.band->Holds(*score)));
        if (take) {
            ++result.inBand;
            continue;
        }
        setAside.emplace_back(static_cast<int>(number), status);
        rows.SetCellText(r, MessageCol::Status, "");
    }
    auto restore = [&] {
        for (int r = 1; r <= rows.LastUsedRow(); ++r) {
            const long number = app.headers.MessageNumberOfRow(r);
            for (const auto& [n, status] : setAside)
                if (n == number && rows.CellText(r, MessageCol::Status).empty())
                    rows.SetCellText(r, MessageCol::Status, status);
        }
    };
    if (result.inBand == 0) {
        restore();
        result.summary.push_back("Nothing to delete: " + std::to_string(result.marked) +
                                 " marked, none within the band.");
        return finish();
    }

    // --- delete (or say what would go) --------------------------------------------
    result.deletion = app.Mail().DeleteMarkedMessages(options.dryRun);
    restore();
    result.summary.push_back(result.deletion.message);
    for (const SAccountOutcome& a : result.deletion.accounts) {
        if (!a.failed) continue;
        accountFailed = true;
        result.errors.push_back("delete on " + a.account + ": " + a.info);
    }
    if (!result.deletion.journalError.empty())
        result.warnings.push_back("the deletion journal could not record what was deleted: " +
                                  result.deletion.journalError);
    // Marked within the band but left on the server (refused, no id): the
    // next run tries again, and this one says it did not finish.
    if (!options.dryRun && result.deletion.stillMarked > 0) accountFailed = true;
    return finish();
}
