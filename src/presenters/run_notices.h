#pragma once
// The desktop notifications of a scheduled run (quillmere-cli run --notify,
// as the timer of "schedule install" starts it). Desktop users do not read
// the user journal where a timer's output goes, so a run tells them, on
// the desktop, the two things they would want to know:
//   - it removed spam: one notice per run, naming each account
//     ("Quillmere: 12 spam removed from Work, 3 unsure left for you");
//   - an account needs them (its password cannot be had, its server's
//     certificate was refused, its log-in was refused, or it had so much
//     marked that nothing was deleted), or the working folder does (its
//     files stopped the run before any account): one notice per problem,
//     saying what to do. A timer that runs every 15 minutes must not repeat
//     it at every run while the problem lasts: the problem each account was
//     last told about is kept in a small file of the working folder, and a
//     notice goes out again only for a different problem, or for the same
//     one after the account has gone through once.
// A run that removed nothing and found nothing new says nothing.
//
// Notices can be turned off for the folder (quillmere-cli notify off): a
// one-word file, as the identification method is kept.

#include <map>
#include <string>
#include <vector>

#include "base/desktop_notifier.h"
#include "operations/unattended_run.h"
#include "presenters/layer.h"

namespace quillmere::presenters {

// The problem each account was last told about.
struct SNoticeMemory {
    static constexpr const char* kFileName = "Quillmere_Notified";
    // The key of the folder's own problem (ERunProblem::Configuration): no
    // account is named "" in a run's results.
    static constexpr const char* kFolder = "";

    std::map<std::string, ERunProblem> told;

    // A missing file is an empty memory; an unreadable or damaged one is
    // too (at worst a notice comes once more), with the reason in `error`.
    static SNoticeMemory Read(const std::string& path, std::string* error = nullptr);
    // Atomic, private to the user (it names the accounts).
    bool Write(const std::string& path, std::string* error = nullptr) const;

    bool operator==(const SNoticeMemory& other) const { return told == other.told; }
};

class CRunNotices {
public:
    // The reasons a notice gives, each a sentence of its own, from the
    // run's typed result. The CLI's run gives the same reasons on standard
    // error, so a user who reads both reads one account of the problem.
    // Why the working files stopped a run ("" when they did not).
    static std::string SetUpWhy(const SRunSetUpProblem& problem);
    // "N of its T messages are marked to go, more than P %".
    static std::string ShareWhy(const SRunShare& share);
    // Why a marked account needs the user (its problem's reason).
    static std::string AccountWhy(const SRunAccount& account);

    // "on" or "off"; a missing, unreadable or unknown file means on.
    static constexpr const char* kSettingFile = "Quillmere_Notify";
    static bool Enabled(const std::string& settingPath);
    static bool SetEnabled(const std::string& settingPath, bool on, std::string* error = nullptr);
    // "on" or "off" (surrounding blanks and line ends ignored) into `on`;
    // false for any other word.
    static bool ParseSetting(const std::string& word, bool& on);

    // `folder` is the working folder, named in the commands the notices
    // suggest.
    CRunNotices(IDesktopNotifier& sender, std::string folder)
        : sender_(sender), folder_(std::move(folder)) {}

    // Sends what `result` calls for and brings `memory` up to date: a
    // problem is remembered once its notice was taken (one the daemon did
    // not take is tried again at the next run), and forgotten when its
    // account went through without one. Returns why notices could not be
    // sent (empty when all were, or none was due).
    std::vector<std::string> Tell(const SUnattendedResult& result, SNoticeMemory& memory);

    // The notice of one account's problem, and of the spam removed in a
    // run (none when nothing was removed).
    SDesktopNotice ProblemNotice(const SRunAccount& account) const;
    // The notice of a run the working files stopped before any account.
    SDesktopNotice FolderNotice(const SUnattendedResult& result) const;
    bool RemovedNotice(const SUnattendedResult& result, SDesktopNotice& notice) const;

private:
    IDesktopNotifier& sender_;
    std::string folder_;
};

}  // namespace quillmere::presenters
