#include "operations/unattended_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

#include "accounts/account.h"
#include "accounts/account_columns.h"
#include "base/file_io.h"
#include "base/working_folder.h"
#include "operations/identify_all.h"
#include "operations/mail_commands.h"
#include "identifier/identify_method.h"
#include "identifier/learned_identifier.h"
#include "passes/tarnwick.h"
#include "messages/message_row.h"
#include "sheet/sheet.h"
#include "operations/layer.h"

namespace quillmere::operations {

namespace {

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

}  // namespace

std::optional<double> CUnattendedRun::ScoreOfReasoning(const std::string& reasoning) {
    return CMessageStore::ScoreOf(reasoning);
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

SRunSetUpProblem CUnattendedRun::MethodProblem() const {
    const CWorkingFolder& folder = mail_.Context().folder;
    // Both methods need the keyword table: the keyword method scores with
    // it, and its "Keep" and "SPAM" rows decide first in the learned one.
    // It must be a whole keyword file, as the Tarnwick reads it: a damaged
    // one read as plain text would be a table of junk that marks nothing.
    const std::string keywordPath = folder.WorkingPath(SWorkingFiles::kKeyword);
    const bool learnedMethod =
        CIdentifyMethod::Read(folder.WorkingPath(CIdentifyMethod::kFileName)) == EIdentifyMethod::Learned;
    SRunSetUpProblem problem;
    problem.kind = ERunSetUp::KeywordFile;
    CSheet probe;
    const EEntry keywordEntry = EntryAt(keywordPath);
    if (keywordEntry == EEntry::Missing) {
        // The learned method asks the table only for its explicit rules, and
        // a folder without a keyword file has none.
        if (!learnedMethod) {
            problem.file = ERunFileFault::Missing;
            return problem;
        }
    } else if (keywordEntry == EEntry::Other) {
        problem.file = ERunFileFault::NotAFile;
        return problem;
    } else if (!probe.ReadFile(keywordPath, &problem.words, CSheet::EReadMode::SheetOnly)) {
        return problem;
    }

    if (!learnedMethod) return SRunSetUpProblem();
    const std::string learnedPath = folder.WorkingPath(CLearnedIdentifier::kFileName);
    // A store not made yet, or one that has learnt too little, is no fault:
    // the run says how much the method still needs to learn and deletes
    // only what the explicit rules condemn. A store that is there but cannot
    // be read is one.
    const EEntry learnedEntry = EntryAt(learnedPath);
    if (learnedEntry == EEntry::Missing) return SRunSetUpProblem();
    problem = SRunSetUpProblem();
    problem.kind = ERunSetUp::LearnedStore;
    if (learnedEntry == EEntry::Other) {
        problem.file = ERunFileFault::NotAFile;
        return problem;
    }
    CLearnedIdentifier learned;
    if (!learned.Open(learnedPath, problem.words)) return problem;
    // It was damaged: kept aside, and an empty store begun in its place,
    // which would mark nothing. Say so once, and stop.
    if (!learned.Store().Notice().empty()) {
        problem.kind = ERunSetUp::LearnedStoreDamaged;
        problem.words = learned.Store().Notice();
        return problem;
    }
    return SRunSetUpProblem();
}

// The steps of one run, each a member over the run's state: the working
// files, the accounts it can log in to, the check, identification, the
// choice of what goes, and the deletion.
class CUnattendedRun::CSteps {
public:
    CSteps(const CUnattendedRun& run, const SUnattendedOptions& options)
        : run_(run), mail_(run.mail_), options_(options) {}
    SUnattendedResult Run();

private:
    bool FilesUsable();
    bool LeaveOutWithoutPassword();
    void LeaveOut(int row);
    bool Check();
    void TakeCheckedAccounts();
    static ERunProblem ProblemOf(EMailFailure failure);
    void ChooseWhatGoes();
    bool Goes(int r, const std::string& status);
    void SpareCrowdedAccounts();
    void SpareCrowded(const std::string& account, long going, long total);
    void SetAside(int r, long number, const std::string& status);
    void RestoreSetAside();
    void Delete();
    SRunAccount* AccountOf(const std::string& name);
    SUnattendedResult Finish();

    const CUnattendedRun& run_;
    CMailCommands& mail_;
    const SUnattendedOptions& options_;
    SUnattendedResult result_;
    bool noCredentials_ = false;
    bool accountFailed_ = false;
    std::vector<int> leftOut_;   // marked rows left out of this run
    std::map<long, CIdentifyPass::EJudgedBy> judged_;
    CLearnedIdentifier::SShortfall learnedNeeds_;
    // Rows that lost their mark for the deletion: message number, status.
    std::vector<std::pair<int, std::string>> setAside_;
    struct SAccountShare {
        long listed = 0;
        std::vector<int> rowsToGo;
    };
    std::map<std::string, SAccountShare> shares_;
};

SUnattendedResult CUnattendedRun::Run(const SUnattendedOptions& options) {
    return CSteps(*this, options).Run();
}

SUnattendedResult CUnattendedRun::CSteps::Run() {
    result_.options = options_;
    if (!FilesUsable() || !LeaveOutWithoutPassword()) return result_;
    if (!Check()) return Finish();
    IdentifyAll(mail_, &judged_, &result_.identified);
    ChooseWhatGoes();
    SpareCrowdedAccounts();
    if (result_.inBand == 0) {
        RestoreSetAside();
        result_.end = ERunEnd::NothingToDelete;
        return Finish();
    }
    Delete();
    return Finish();
}

// --- the working files: without them nothing can be done -------------------------
bool CUnattendedRun::CSteps::FilesUsable() {
    const CWorkingFolder& folder = mail_.Context().folder;
    const std::string accountPath = folder.WorkingPath(SWorkingFiles::kAccount);
    if (EntryAt(accountPath) == EEntry::Missing) {
        result_.setUp.kind = ERunSetUp::NoAccountFile;
        return false;
    }
    if (std::string problem = FileProblem(accountPath); !problem.empty()) {
        result_.setUp.kind = ERunSetUp::AccountFile;
        result_.setUp.words = std::move(problem);
        return false;
    }
    // A method that cannot work would mark nothing, and a timer would go on
    // "cleaning" an account it never cleans: the run stops before any
    // server is asked, and says which method and why.
    result_.setUp = run_.MethodProblem();
    return result_.setUp.kind == ERunSetUp::None;
}

// An account kept in the file without a password cannot log in, and asking
// is not possible here: it is left out of this run and the run says why.
// The other stores answer at the log-in (a keyring holds the password, a
// command prints it); when they cannot, the check says why and the run ends
// as for a missing password. False when no account is marked at all.
bool CUnattendedRun::CSteps::LeaveOutWithoutPassword() {
    const CAccountTable& accounts = mail_.Accounts();
    int marked = 0;
    for (int row = 1; row <= CAccountTable::kCapacity; ++row) {
        if (!accounts.MarkedForCheck(row)) continue;
        ++marked;
        // A sign-in keeps its tokens in the token file: no password is missing.
        if (mail_.Accounts().StoreOf(row) != EPasswordStore::File ||
            !mail_.Accounts().passwords[static_cast<std::size_t>(row)].empty() ||
            !mail_.Accounts().OAuth2ProviderOf(row).empty())
            continue;
        LeaveOut(row);
    }
    if (marked == 0) result_.setUp.kind = ERunSetUp::NoAccountMarked;
    return marked > 0;
}

void CUnattendedRun::CSteps::LeaveOut(int row) {
    const SAccount account = mail_.Accounts().AccountAt(row);
    noCredentials_ = true;
    SRunAccount left;
    left.row = row;
    left.nameCell = account.name;
    left.account = account.Label();
    if (left.account.empty()) left.account = "row " + std::to_string(row);
    left.problem = ERunProblem::Credentials;
    left.noPassword = true;
    result_.byAccount.push_back(left);
    mail_.Accounts().SetCheckState(row, EAccountCheck::None);
    leftOut_.push_back(row);
}

// --- check: false when nothing was listed (nothing more to do) --------------------
bool CUnattendedRun::CSteps::Check() {
    const CAccountTable& accounts = mail_.Accounts();
    bool anyLeft = false;
    for (int row = 1; row <= CAccountTable::kCapacity && !anyLeft; ++row) anyLeft = accounts.MarkedForCheck(row);
    if (!anyLeft) {
        result_.end = ERunEnd::NothingChecked;
        return false;
    }
    result_.check = mail_.CheckMarkedAccounts(options_.dryRun);
    // Left out for this run only: the mark stays the user's.
    for (int row : leftOut_) mail_.Accounts().SetCheckState(row, EAccountCheck::Check);
    TakeCheckedAccounts();
    result_.end = ERunEnd::NothingListed;
    result_.listed = mail_.Headers().sheet.LastUsedRow();
    return result_.listed != 0;
}

void CUnattendedRun::CSteps::TakeCheckedAccounts() {
    const SCheckResult& check = result_.check;
    for (const SAccountOutcome& a : check.accounts) {
        SRunAccount entry;
        entry.row = a.row;
        entry.nameCell = a.nameCell;
        entry.account = a.account.empty() ? a.nameCell : a.account;
        // The notices name the account; a row without any name is named by its row.
        if (entry.account.empty()) entry.account = "row " + std::to_string(a.row);
        entry.checked = !a.failed;
        if (a.failed) {
            if (a.failure == EMailFailure::Credentials) noCredentials_ = true;
            else accountFailed_ = true;
            entry.problem = ProblemOf(a.failure);
            if (a.logInFailure.detail == ELogInDetail::SignInNeeded)
                entry.problem = ERunProblem::SignIn;
            entry.logInFailure = a.logInFailure;
            entry.fault = a.fault;
            entry.info = a.info;
        }
        result_.byAccount.push_back(entry);
    }
}

ERunProblem CUnattendedRun::CSteps::ProblemOf(EMailFailure failure) {
    switch (failure) {
    case EMailFailure::Credentials: return ERunProblem::Credentials;
    case EMailFailure::Certificate: return ERunProblem::Certificate;
    case EMailFailure::LogInRefused: return ERunProblem::LogInRefused;
    default: return ERunProblem::None;
    }
}

// --- what goes: the trusted marks within the band -----------------------------------
// A message goes unattended only on a mark that deserves trust: an explicit
// rule, or a learned method that has learnt enough of both kinds; the
// keyword table's scores only when the user named a band for them. Rows that
// do not go lose their mark for the deletion and get it back afterwards, so
// the saved list still shows what was found.
void CUnattendedRun::CSteps::ChooseWhatGoes() {
    CTarnwick* twk = mail_.Tarnwick();
    if (CKeywordIdentifier* id = twk ? &twk->Identifier() : nullptr;
        id && id->method == EIdentifyMethod::Learned) {
        if (CLearnedIdentifier* learned = id->Learned()) {
            result_.learning.spam = learned->Store().SpamTotal();
            result_.learning.good = learned->Store().HamTotal();
        }
        learnedNeeds_ = CLearnedIdentifier::Shortfall(result_.learning.spam, result_.learning.good);
        result_.learning.spamNeeded = learnedNeeds_.spam;
        result_.learning.goodNeeded = learnedNeeds_.good;
    }
    const CHeaderList& headers = mail_.Headers();
    for (int r = 1; r <= headers.RowCount(); ++r) {
        const SMessage m = headers.MessageAt(r, false);
        ++shares_[m.accountName].listed;
        if (!m.MarkedSpam()) continue;
        ++result_.marked;
        if (Goes(r, m.StatusWord()))
            shares_[m.accountName].rowsToGo.push_back(r);
        else
            SetAside(r, m.number, m.StatusWord());
    }
}

// Whether the marked row `r` is trusted and within the band.
bool CUnattendedRun::CSteps::Goes(int r, const std::string& status) {
    const long number = mail_.Headers().MessageNumberOfRow(r);
    const auto score = ScoreOfReasoning(mail_.Headers().messages.Reasoning(number));
    const auto how = judged_.find(number);
    // A row the pass left alone carries the user's own "SPAM": the deletion
    // the user asked for, by the rule that the marks stand.
    const bool byScores = how != judged_.end() && how->second == CIdentifyPass::EJudgedBy::KeywordScore;
    const bool byLearned = how != judged_.end() && how->second == CIdentifyPass::EJudgedBy::Learned;
    const bool take = (status == "SPAM*" || status == "SPAM") &&
                      (!options_.band || (score && options_.band->Holds(*score)));
    if (take && byLearned && !learnedNeeds_.Enough()) {
        ++result_.untrustedLearned;
        return false;
    }
    if (take && byScores && !options_.band) {
        ++result_.untrustedScores;
        return false;
    }
    return take;
}

// An account with more of its messages marked than the share allows is
// left whole, and the run says so and ends with 1: the user looks.
void CUnattendedRun::CSteps::SpareCrowdedAccounts() {
    for (auto& [account, share] : shares_) {
        long total = share.listed;
        for (const SAccountOutcome& a : result_.check.accounts)
            if (a.account == account) total = std::max(total, a.done + a.left + a.refused);
        const long going = static_cast<long>(share.rowsToGo.size());
        const bool tooMany = going > SUnattendedOptions::kShareFloor &&
                             going * 100 > total * static_cast<long>(options_.maxSharePercent);
        if (!tooMany) {
            result_.inBand += static_cast<int>(going);
            continue;
        }
        SpareCrowded(account, going, total);
        for (int r : share.rowsToGo) {
            const SMessage m = mail_.Headers().MessageAt(r, false);
            SetAside(r, m.number, m.StatusWord());
        }
    }
}

void CUnattendedRun::CSteps::SpareCrowded(const std::string& account, long going, long total) {
    accountFailed_ = true;
    result_.sparedByShare += static_cast<int>(going);
    const SRunShare share{going, total, options_.maxSharePercent};
    if (SRunAccount* a = AccountOf(account); a && a->problem == ERunProblem::None) {
        a->problem = ERunProblem::TooManyMarked;
        a->share = share;
    }
    result_.crowded.push_back({account, share});
}

void CUnattendedRun::CSteps::SetAside(int r, long number, const std::string& status) {
    setAside_.emplace_back(static_cast<int>(number), status);
    mail_.Headers().SetStatusCell(r, "");
}

void CUnattendedRun::CSteps::RestoreSetAside() {
    CHeaderList& headers = mail_.Headers();
    for (int r = 1; r <= headers.RowCount(); ++r) {
        const SMessage m = headers.MessageAt(r, false);
        for (const auto& [n, status] : setAside_)
            if (n == m.number && m.status == EMessageStatus::None) headers.SetStatusCell(r, status);
    }
}

// --- delete (or say what would go) --------------------------------------------------
void CUnattendedRun::CSteps::Delete() {
    result_.deletion = mail_.DeleteMarkedMessages(options_.dryRun);
    result_.end = ERunEnd::Deleted;
    RestoreSetAside();
    for (const SAccountOutcome& a : result_.deletion.accounts) {
        if (!options_.dryRun)
            if (SRunAccount* entry = AccountOf(a.account)) entry->deleted += static_cast<int>(a.done);
        if (a.failed) accountFailed_ = true;
    }
    // Marked within the band but left on the server (refused, no id): the
    // next run tries again, and this one says it did not finish.
    if (!options_.dryRun && result_.deletion.stillMarked > 0) accountFailed_ = true;
}

SRunAccount* CUnattendedRun::CSteps::AccountOf(const std::string& name) {
    for (SRunAccount& a : result_.byAccount)
        if (a.account == name) return &a;
    return nullptr;
}

SUnattendedResult CUnattendedRun::CSteps::Finish() {
    // What is still marked after the run, and the review band, were left
    // for the user to judge.
    const CHeaderList& headers = mail_.Headers();
    for (int r = 1; r <= headers.RowCount(); ++r) {
        const SMessage m = headers.MessageAt(r, false);
        if (m.MarkedSpam() || m.InReview())
            if (SRunAccount* a = AccountOf(m.accountName)) ++a->unsure;
    }
    std::sort(result_.byAccount.begin(), result_.byAccount.end(),
              [](const SRunAccount& x, const SRunAccount& y) { return x.row < y.row; });
    result_.noCredentials = noCredentials_;
    result_.accountFailed = accountFailed_;
    return result_;
}

}  // namespace quillmere::operations
