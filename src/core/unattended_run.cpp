#include "core/unattended_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

#include "accounts/account_columns.h"
#include "base/file_io.h"
#include "base/working_folder.h"
#include "core/app_core.h"
#include "core/identify_all.h"
#include "core/mail_client.h"
#include "core/run_exit_codes.h"
#include "identifier/identify_method.h"
#include "identifier/learned_identifier.h"
#include "identifier/tarnwick.h"
#include "messages/message_row.h"
#include "sheet/sheet.h"
#include "core/layer.h"

namespace quillmere::core {

namespace {

bool IsMarkedAccount(const std::string& cell) { return cell.compare(0, 5, "check") == 0; }

std::optional<double> Number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

enum class EEntry { Missing, File, Other };

// What is at `path`: nothing, a regular file, or something else (a folder,
// a device, a pipe), which no working file can be. A path that cannot be
// looked at counts as a file: reading it then says why it cannot be read.
EEntry EntryAt(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? EEntry::Missing : EEntry::File;
    return S_ISREG(st.st_mode) ? EEntry::File : EEntry::Other;
}

const char* const kNotAFile = "it is not a regular file";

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

std::string CUnattendedRun::MethodProblem() const {
    const CWorkingFolder& folder = app_.ctx.folder;
    // Both methods need the keyword table: the keyword method scores with
    // it, and its "Keep" and "SPAM" rows decide first in the learned one.
    // It must be a whole keyword file, as the Tarnwick reads it: a damaged
    // one read as plain text would be a table of junk that marks nothing.
    const std::string keywordPath = folder.WorkingPath(SWorkingFiles::kKeyword);
    const bool learnedMethod =
        CIdentifyMethod::Read(folder.WorkingPath(CIdentifyMethod::kFileName)) == EIdentifyMethod::Learned;
    std::string why;
    CSheet probe;
    if (EntryAt(keywordPath) == EEntry::Missing) {
        // The learned method asks the table only for its explicit rules, and
        // a folder without a keyword file has none.
        if (!learnedMethod) why = "it does not exist";
    } else if (EntryAt(keywordPath) == EEntry::Other) {
        why = kNotAFile;
    } else if (!probe.ReadFile(keywordPath, &why, CSheet::EReadMode::SheetOnly)) {
        if (why.empty()) why = "it could not be read";
    }
    if (!why.empty())
        return std::string("the keyword file ") + SWorkingFiles::kKeyword + " cannot be used: " + why;

    if (!learnedMethod) return std::string();
    const std::string learnedPath = folder.WorkingPath(CLearnedIdentifier::kFileName);
    const std::string method = std::string("the learned method (chosen in ") +
                               CIdentifyMethod::kFileName + ") cannot identify: ";
    // A store not made yet, or one that has learnt too little, is no fault:
    // the run says how much the method still needs to learn and deletes
    // only what the explicit rules condemn. A store that is there but cannot
    // be read is one.
    if (EntryAt(learnedPath) == EEntry::Missing) return std::string();
    CLearnedIdentifier learned;
    std::string error;
    if (EntryAt(learnedPath) == EEntry::Other) error = kNotAFile;
    if (!error.empty() || !learned.Open(learnedPath, error))
        return method + CLearnedIdentifier::kFileName + " cannot be opened or read: " + error +
               "; learn from marked messages again with: quillmere-cli learn FILE, or choose the "
               "keyword table with: quillmere-cli method keywords";
    // It was damaged: kept aside, and an empty store begun in its place,
    // which would mark nothing. Say so once, and stop.
    if (!learned.Store().Notice().empty())
        return method + learned.Store().Notice() +
               "; learn from marked messages again with: quillmere-cli learn FILE";
    return std::string();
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
    // --- the method it must identify with ---------------------------------------
    // A method that cannot work would mark nothing, and a timer would go on
    // "cleaning" an account it never cleans: the run stops before any
    // server is asked, and says which method and why.
    if (const std::string why = MethodProblem(); !why.empty()) {
        result.errors.push_back(why);
        result.exitCode = RunExit::kConfiguration;
        return result;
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
        SRunAccount left;
        left.row = row;
        left.account = name.empty() ? accounts.CellText(row, AccountCol::User) : name;
        if (left.account.empty()) left.account = "row " + std::to_string(row);
        left.problem = ERunProblem::Credentials;
        left.why = "no password is available for this account";
        result.byAccount.push_back(left);
        accounts.SetCellText(row, AccountCol::Check, "");
        leftOut.push_back(row);
    }
    if (marked == 0) {
        result.errors.push_back("no account is marked to be checked");
        result.exitCode = RunExit::kConfiguration;
        return result;
    }
    bool accountFailed = false;
    CSheet& rows = app.headers.sheet;
    auto accountOf = [&](const std::string& name) -> SRunAccount* {
        for (SRunAccount& a : result.byAccount)
            if (a.account == name) return &a;
        return nullptr;
    };
    auto finish = [&] {
        // What is still marked after the run was left for the user to judge.
        for (int r = 1; r <= rows.LastUsedRow(); ++r)
            if (IsSpamStatus(rows.CellText(r, MessageCol::Status)))
                if (SRunAccount* a = accountOf(rows.CellText(r, MessageCol::For))) ++a->unsure;
        std::sort(result.byAccount.begin(), result.byAccount.end(),
                  [](const SRunAccount& x, const SRunAccount& y) { return x.row < y.row; });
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
    for (const SAccountOutcome& a : result.check.accounts) {
        SRunAccount entry;
        entry.row = a.row;
        entry.account = a.account.empty() ? a.nameCell : a.account;
        // The notices name the account; a row without any name is named by its row.
        if (entry.account.empty()) entry.account = "row " + std::to_string(a.row);
        entry.checked = !a.failed;
        if (a.failed) {
            switch (app.Mail().LogInProblem(a.row)) {
            case CMailClient::ELogInProblem::Credentials: entry.problem = ERunProblem::Credentials; break;
            case CMailClient::ELogInProblem::Certificate: entry.problem = ERunProblem::Certificate; break;
            case CMailClient::ELogInProblem::Refused: entry.problem = ERunProblem::LogInRefused; break;
            default: break;
            }
            entry.why = a.info.empty() ? result.check.accountStatus : a.info;
        }
        result.byAccount.push_back(entry);
    }
    result.summary.push_back(result.check.headerStatus);
    result.listed = rows.LastUsedRow();
    if (result.listed == 0) return finish();

    // --- identify ---------------------------------------------------------------
    std::map<long, CIdentifyPass::EJudgedBy> judged;
    IdentifyAll(app, &judged);
    result.summary.push_back(app.headers.statusLine);

    // --- what goes: the trusted marks within the band ---------------------------
    // A message goes unattended only on a mark that deserves trust: an
    // explicit rule, or a learned method that has learnt enough of both
    // kinds; the keyword table's scores only when the user named a band for
    // them. Rows that do not go lose their mark for the deletion and get it
    // back afterwards, so the saved list still shows what was found.
    CLearnedIdentifier::SShortfall learnedNeeds;
    long learnedSpam = 0, learnedGood = 0;
    if (CTarnwick* twk = app.Tarnwick(); twk && twk->method == EIdentifyMethod::Learned) {
        if (CLearnedIdentifier* learned = twk->Learned()) {
            learnedSpam = learned->Store().SpamTotal();
            learnedGood = learned->Store().HamTotal();
        }
        learnedNeeds = CLearnedIdentifier::Shortfall(learnedSpam, learnedGood);
    }
    std::vector<std::pair<int, std::string>> setAside;
    auto setRowAside = [&](int r, long number, const std::string& status) {
        setAside.emplace_back(static_cast<int>(number), status);
        rows.SetCellText(r, MessageCol::Status, "");
    };
    struct SAccountShare {
        long listed = 0;
        std::vector<int> rowsToGo;
    };
    std::map<std::string, SAccountShare> shares;
    for (int r = 1; r <= rows.LastUsedRow(); ++r) {
        const std::string account = rows.CellText(r, MessageCol::For);
        ++shares[account].listed;
        const std::string status = rows.CellText(r, MessageCol::Status);
        if (!IsSpamStatus(status)) continue;
        ++result.marked;
        const long number = app.headers.MessageNumberOfRow(r);
        const auto score = ScoreOfReasoning(app.headers.messages.Reasoning(number));
        const auto how = judged.find(number);
        // A row the pass left alone carries the user's own "SPAM": the
        // deletion the user asked for, by the rule that the marks stand.
        const bool byScores = how != judged.end() && how->second == CIdentifyPass::EJudgedBy::KeywordScore;
        const bool byLearned = how != judged.end() && how->second == CIdentifyPass::EJudgedBy::Learned;
        bool take = (status == "SPAM*" || status == "SPAM") &&
                    (!options.band || (score && options.band->Holds(*score)));
        if (take && byLearned && !learnedNeeds.Enough()) {
            ++result.untrustedLearned;
            take = false;
        } else if (take && byScores && !options.band) {
            ++result.untrustedScores;
            take = false;
        }
        if (take) {
            shares[account].rowsToGo.push_back(r);
            continue;
        }
        setRowAside(r, number, status);
    }
    // An account with more of its messages marked than the share allows is
    // left whole, and the run says so and ends with 1: the user looks.
    for (auto& [account, share] : shares) {
        long total = share.listed;
        for (const SAccountOutcome& a : result.check.accounts)
            if (a.account == account) total = std::max(total, a.done + a.left + a.refused);
        const long going = static_cast<long>(share.rowsToGo.size());
        const bool tooMany = going > SUnattendedOptions::kShareFloor &&
                             going * 100 > total * static_cast<long>(options.maxSharePercent);
        if (!tooMany) {
            result.inBand += static_cast<int>(going);
            continue;
        }
        accountFailed = true;
        result.sparedByShare += static_cast<int>(going);
        if (SRunAccount* a = accountOf(account); a && a->problem == ERunProblem::None) {
            a->problem = ERunProblem::TooManyMarked;
            a->why = std::to_string(going) + " of its " + std::to_string(total) +
                     " messages are marked to go, more than " +
                     std::to_string(options.maxSharePercent) + " %";
        }
        result.errors.push_back(
            account + ": " + std::to_string(going) + " of its " + std::to_string(total) +
            " messages are marked to go, more than " + std::to_string(options.maxSharePercent) +
            " %, so nothing was deleted there; look at the marks in " + SWorkingFiles::kMessage +
            " (or allow a larger share with --max-share PERCENT)");
        for (int r : share.rowsToGo)
            setRowAside(r, app.headers.MessageNumberOfRow(r), rows.CellText(r, MessageCol::Status));
    }
    if (result.untrustedScores > 0)
        result.warnings.push_back(
            std::to_string(result.untrustedScores) +
            (result.untrustedScores == 1 ? " message marked by its" : " messages marked by their") +
            " keyword-table score not deleted: a run deletes such marks only within a score range "
            "named with --band LOW-HIGH");
    if (result.untrustedLearned > 0) {
        std::string needs;
        if (learnedNeeds.spam > 0) needs = std::to_string(learnedNeeds.spam) + " more spam";
        if (learnedNeeds.good > 0)
            needs += (needs.empty() ? "" : " and ") + std::to_string(learnedNeeds.good) +
                     " more good";
        result.warnings.push_back(
            std::to_string(result.untrustedLearned) +
            (result.untrustedLearned == 1 ? " message" : " messages") +
            " marked by the learned method not deleted: it has learnt " +
            std::to_string(learnedSpam) + " spam and " + std::to_string(learnedGood) +
            " good messages and needs " + needs + " (" +
            std::to_string(CLearnedIdentifier::kEnoughMessages) +
            " of each) before a run deletes what it marks");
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
                                 (options.band ? " marked, none within the band."
                                               : " marked, none to be deleted unattended."));
        return finish();
    }

    // --- delete (or say what would go) --------------------------------------------
    result.deletion = app.Mail().DeleteMarkedMessages(options.dryRun);
    restore();
    result.summary.push_back(result.deletion.message);
    for (const SAccountOutcome& a : result.deletion.accounts) {
        if (!options.dryRun)
            if (SRunAccount* entry = accountOf(a.account)) entry->deleted += static_cast<int>(a.done);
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

}  // namespace quillmere::core
