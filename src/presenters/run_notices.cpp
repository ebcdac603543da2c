/*
 * Builds and sends the desktop notices of an unattended run, and keeps in a small tab-separated
 * file which problem each account was last told about. Tell decides what is news. It compares each
 * account's problem with the remembered one and sends ProblemNotice, or FolderNotice for a stopped
 * folder, only when they differ. It records the problem once the notifier took the notice, and
 * sends RemovedNotice on each run that deleted anything. The reason texts (SetUpWhy, ShareWhy,
 * AccountWhy) are built from the typed run result and feed both notice builders.
 * SNoticeMemory::Read and Write carry the memory from one run to the next, and a one-word setting
 * file turns the notices on or off.
 */
#include "presenters/run_notices.h"
#include "base/ascii.h"

#include "base/file_io.h"
#include "base/working_folder.h"
#include "presenters/window_words.h"
#include "identifier/identify_method.h"
#include "identifier/learned_identifier.h"
#include "presenters/layer.h"

namespace quillmere::presenters {

namespace {

// The memory file's first line. Read refuses a file whose first line differs in any byte, so
// changing this text makes every existing memory read as damaged: empty, with an error.
const char* const kMemoryHeading = "Quillmere notified 1";

// One row of the table that maps a remembered problem to the word written before the tab on its
// line.
struct SProblemWord {
    ERunProblem problem;
    const char* word;
};
// Only the problems listed here can be kept. Write finds no word for ERunProblem::None and writes
// no line for it, and Read rejects a line whose word is not here.
const SProblemWord kProblemWords[] = {
    {ERunProblem::Credentials, "credentials"},
    {ERunProblem::SignIn, "sign-in"},
    {ERunProblem::Certificate, "certificate"},
    {ERunProblem::LogInRefused, "login-refused"},
    {ERunProblem::TooManyMarked, "too-many-marked"},
    {ERunProblem::Configuration, "configuration"},
};

// Account names are the user's own text: a tab or a line break in one must
// not split the line it is kept on.
std::string Escaped(const std::string& text) {
    // Backslash is doubled before anything else is escaped, so Unescaped can tell an escape from a
    // literal backslash: "A\B" is kept as "A\\B", and a tab in a name is kept as a backslash
    // followed by 't'.
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// The inverse of Escaped. It returns false for a lone backslash at the end or an escape other than
// \\, \t, \n and \r, and Read then treats the whole line as damaged.
bool Unescaped(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A backslash as the last character has nothing after it to say what it escapes.
        if (++i == text.size()) return false;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return false;
        }
    }
    return true;
}

}  // namespace

// The bytes are split on '\n', and the last line needs no line end. The first line must be the
// heading, and empty lines are skipped. A missing file gives an empty memory with no error, and a
// failed read gives an empty one with ReadWholeFile's error. Any damaged line throws away
// everything read so far by returning a fresh memory, so the result is all or nothing. When an
// account appears twice, its later line wins.
SNoticeMemory SNoticeMemory::Read(const std::string& path, std::string* error) {
    SNoticeMemory memory;
    if (!FileExists(path)) return memory;
    std::string bytes;
    if (!ReadWholeFile(path, bytes, error)) return memory;
    std::size_t at = 0;
    bool first = true;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        const std::string line = bytes.substr(at, end - at);
        at = end + 1;
        if (first) {
            first = false;
            if (line != kMemoryHeading) {
                if (error) *error = "not a notice memory (its first line is not \"" + std::string(kMemoryHeading) + "\")";
                return SNoticeMemory();
            }
            continue;
        }
        if (line.empty()) continue;
        const std::size_t tab = line.find('\t');
        std::string account;
        const SProblemWord* known = nullptr;
        // Only the first tab splits the line. compare checks the text before it against the word,
        // and the size test rejects a longer word that merely starts the same. Without a tab,
        // known stays null.
        if (tab != std::string::npos)
            for (const SProblemWord& w : kProblemWords)
                if (line.compare(0, tab, w.word) == 0 && tab == std::string(w.word).size()) known = &w;
        // The || stops before substr when known is null, which covers the no-tab case, where tab +
        // 1 would wrap to 0.
        if (!known || !Unescaped(line.substr(tab + 1), account)) {
            if (error) *error = "a damaged line: " + line;
            return SNoticeMemory();
        }
        // The key is the unescaped name. A line with nothing after its tab gives "", the folder's
        // own key.
        memory.told[account] = known->problem;
    }
    return memory;
}

// The map's order sorts the lines by account name, so the folder's "" key comes first. Each
// problem has one word in the table, so each entry gives at most one line. The file is written
// with kPrivateFileMode.
bool SNoticeMemory::Write(const std::string& path, std::string* error) const {
    std::string bytes = std::string(kMemoryHeading) + "\n";
    for (const auto& [account, problem] : told)
        for (const SProblemWord& w : kProblemWords)
            if (w.problem == problem) bytes += std::string(w.word) + "\t" + Escaped(account) + "\n";
    return WriteFileAtomically(path, bytes, error, kPrivateFileMode);
}

// Trim removes the blanks and line end, so the "off\n" that SetEnabled writes reads back as off.
// `on` is left untouched when the word is unknown.
bool CRunNotices::ParseSetting(const std::string& word, bool& on) {
    const std::string w(ascii::Trim(word));
    if (w == "on") on = true;
    else if (w == "off") on = false;
    else return false;
    return true;
}

// Notices stay on unless the file reads exactly "on" or "off" after trimming and that word is off.
// A missing file, a failed read and any other word all give true.
bool CRunNotices::Enabled(const std::string& settingPath) {
    std::string bytes;
    bool on = true;
    if (!ReadWholeFile(settingPath, bytes) || !ParseSetting(bytes, on)) return true;
    return on;
}

// Writes the single word and a line end. No file mode is passed here, unlike the notice memory.
bool CRunNotices::SetEnabled(const std::string& settingPath, bool on, std::string* error) {
    return WriteFileAtomically(settingPath, on ? "on\n" : "off\n", error);
}

// fileFault gives a fixed reason for a missing file or one that is not a regular file. Otherwise
// it gives the problem's own words, or `unreadable` when those are empty. The learned store passes
// "" as that fallback.
std::string CRunNotices::SetUpWhy(const SRunSetUpProblem& p) {
    auto fileFault = [&p](const char* unreadable) {
        switch (p.file) {
        case ERunFileFault::Missing: return std::string("it does not exist");
        case ERunFileFault::NotAFile: return std::string("it is not a regular file");
        case ERunFileFault::Unreadable: break;
        }
        return p.words.empty() ? std::string(unreadable) : p.words;
    };
    // Shared head of the two learned-store reasons.
    const std::string method = std::string("the learned method (chosen in ") +
                               CIdentifyMethod::kFileName + ") cannot identify: ";
    switch (p.kind) {
    // None falls through to the "" at the end, and FolderNotice then uses its shorter wording.
    case ERunSetUp::None: break;
    case ERunSetUp::NoAccountFile:
        return std::string("no account file (") + SWorkingFiles::kAccount + ") in the working folder";
    case ERunSetUp::AccountFile:
        return std::string("the account file ") + SWorkingFiles::kAccount + " " + p.words;
    case ERunSetUp::KeywordFile:
        return std::string("the keyword file ") + SWorkingFiles::kKeyword +
               " cannot be used: " + fileFault("it could not be read");
    case ERunSetUp::LearnedStore:
        return method + CLearnedIdentifier::kFileName + " cannot be opened or read: " +
               fileFault("") +
               "; learn from marked messages again with: quillmere-cli learn FILE, or choose the "
               "keyword table with: quillmere-cli method keywords";
    case ERunSetUp::LearnedStoreDamaged:
        return method + p.words + "; learn from marked messages again with: quillmere-cli learn FILE";
    case ERunSetUp::NoAccountMarked: return "no account is marked to be checked";
    }
    return std::string();
}

// Example: going 30, total 40, allowedPercent 50 gives "30 of its 40 messages are marked to go,
// more than 50 %".
std::string CRunNotices::ShareWhy(const SRunShare& share) {
    return std::to_string(share.going) + " of its " + std::to_string(share.total) +
           " messages are marked to go, more than " + std::to_string(share.allowedPercent) + " %";
}

// The order of tests matters. The share problem comes first, then a missing password, then the
// log-in or check failure. Account.info, the Info cell's text, is used only when the failure gives
// "".
std::string CRunNotices::AccountWhy(const SRunAccount& account) {
    if (account.problem == ERunProblem::TooManyMarked) return ShareWhy(account.share);
    if (account.noPassword) return "no password is available for this account";
    // As a sentence of its own can take it: without the Info cell's "Error - ".
    const std::string why = CWindowWords::AccountFailureWhy(account.logInFailure, account.fault);
    return why.empty() ? account.info : why;
}

// Each problem's body names the CLI command with "--dir" and this folder, plus the account's row.
// Configuration is handed to FolderNotice with an empty result, whose SetUpWhy is "", so it gets
// the generic wording. None returns a notice with an empty summary and body; Tell never asks for
// one.
SDesktopNotice CRunNotices::ProblemNotice(const SRunAccount& account) const {
    std::string why = AccountWhy(account);
    // It goes into a sentence of the notice's own.
    while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
    const std::string cli = "quillmere-cli --dir " + folder_;
    const std::string row = std::to_string(account.row);
    SDesktopNotice n;
    n.needsUser = true;
    switch (account.problem) {
    case ERunProblem::Credentials:
        n.summary = "Quillmere cannot log in to " + account.account;
        n.body = "Its password could not be had: " + why +
                 ". Unlock your keyring (or store the password again in the Account window, or "
                 "with: " + cli + " account-set " + row +
                 " ... --password-stdin). The next scheduled run tries again.";
        break;
    case ERunProblem::SignIn:
        // The notice names the command for this folder itself.
        if (const std::size_t cut = why.find(". Please sign in"); cut != std::string::npos)
            why.resize(cut);
        n.summary = "Quillmere must be signed in to " + account.account + " again";
        n.body = "Its provider does not take its sign-in: " + why +
                 ". Sign in again with: " + cli + " sign-in " + row +
                 " (or in the Account window: right-click its first column, Sign in with the "
                 "provider...). Until then each scheduled run is refused the same way.";
        break;
    case ERunProblem::Certificate:
        n.summary = "Quillmere did not trust the server of " + account.account;
        n.body = "Its certificate was refused or has changed, so nothing was sent to it: " +
                 why +
                 ". If you expect a new certificate, compare its fingerprint with your "
                 "provider's and trust it by checking the account in Quillmere, or with: " +
                 cli + " trust " + row + " FINGERPRINT.";
        break;
    case ERunProblem::LogInRefused:
        n.summary = "Quillmere: the server refused the log-in of " + account.account;
        n.body = "The server answered: " + why +
                 ". If the password was changed, enter the new one in the Account window, or "
                 "with: " + cli + " account-set " + row +
                 " ... --password-stdin. Until then each scheduled run is refused the same way.";
        break;
    case ERunProblem::TooManyMarked:
        n.summary = "Quillmere removed nothing from " + account.account;
        n.body = why + ", more than a run deletes unattended. Look at the marks in " +
                 SWorkingFiles::kMessage + " (open it in Quillmere), or allow a larger share "
                 "with: " + cli + " run --max-share PERCENT.";
        break;
    case ERunProblem::Configuration:
        return FolderNotice(SUnattendedResult());
    case ERunProblem::None:
        break;
    }
    return n;
}

// The summary names the folder. The reason loses its trailing periods and blanks, as in
// ProblemNotice, so the body can go on with ". ".
SDesktopNotice CRunNotices::FolderNotice(const SUnattendedResult& result) const {
    SDesktopNotice n;
    n.needsUser = true;
    n.summary = "Quillmere cleans nothing in " + folder_;
    std::string why = SetUpWhy(result.setUp);
    while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
    n.body = (why.empty() ? std::string("The working files stopped the run")
                          : "The working files stopped the run: " + why) +
             ". No scheduled run cleans this folder until that is mended; after that, "
             "quillmere-cli --dir " + folder_ + " run --dry-run shows what a run would do.";
    return n;
}

// Example: Work deleted 12 with 3 unsure, and Home deleted 2 with none unsure. This gives
// "Quillmere: 12 spam removed from Work, 3 unsure left for you; 2 spam removed from Home".
// Accounts that deleted nothing are left out. When none deleted anything, it returns false and
// `notice` is untouched.
bool CRunNotices::RemovedNotice(const SUnattendedResult& result, SDesktopNotice& notice) const {
    std::string parts;
    bool anyUnsure = false;
    for (const SRunAccount& a : result.byAccount) {
        if (a.deleted <= 0) continue;
        parts += parts.empty() ? "Quillmere: " : "; ";
        parts += std::to_string(a.deleted) + " spam removed from " + a.account;
        if (a.unsure > 0) {
            parts += ", " + std::to_string(a.unsure) + " unsure left for you";
            anyUnsure = true;
        }
    }
    if (parts.empty()) return false;
    notice = SDesktopNotice();
    notice.summary = parts;
    notice.body = "The deletion journal keeps what was removed: quillmere-cli --dir " + folder_ +
                  " journal lists it." +
                  (anyUnsure ? std::string(" The unsure ones are marked in ") +
                                   SWorkingFiles::kMessage + ": open it in Quillmere to judge them."
                             : std::string());
    return true;
}

// The folder counts as stopped only when its set-up failed and no account has a result. Any other
// run forgets the folder's problem, so a later stop is news again. A notice the notifier refused
// is not remembered, so the next run tries it again, and its error is returned. The removed-spam
// notice is never remembered.
std::vector<std::string> CRunNotices::Tell(const SUnattendedResult& result, SNoticeMemory& memory) {
    std::vector<std::string> failures;
    const bool folderStopped = result.setUp.kind != ERunSetUp::None && result.byAccount.empty();
    if (!folderStopped) {
        memory.told.erase(SNoticeMemory::kFolder);
    } else if (memory.told.count(SNoticeMemory::kFolder) == 0) {
        std::string error;
        if (sender_.Send(FolderNotice(result), error))
            memory.told[SNoticeMemory::kFolder] = ERunProblem::Configuration;
        else
            failures.push_back(error);
    }
    for (const SRunAccount& a : result.byAccount) {
        if (a.problem == ERunProblem::None) {
            // Through without a problem: the next one is news again. An
            // account that failed for another reason (the server could not
            // be reached) says nothing about the problem it had.
            if (a.checked) memory.told.erase(a.account);
            continue;
        }
        // The same problem already told goes unsaid. A different problem replaces the remembered
        // one once its notice has been sent.
        const auto it = memory.told.find(a.account);
        if (it != memory.told.end() && it->second == a.problem) continue;
        std::string error;
        if (sender_.Send(ProblemNotice(a), error)) memory.told[a.account] = a.problem;
        else failures.push_back(error);
    }
    SDesktopNotice removed;
    if (RemovedNotice(result, removed)) {
        std::string error;
        if (!sender_.Send(removed, error)) failures.push_back(error);
    }
    return failures;
}

}  // namespace quillmere::presenters
