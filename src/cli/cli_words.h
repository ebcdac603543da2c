#pragma once
// The CLI's presenter: the mail operations' events and outcomes in the
// CLI's output forms. Where the window tells its user what to click, the
// CLI names the command to run instead; everything else the CLI prints as
// the window says it (scripts read those lines), taken from the typed
// outcomes, never recognised in a sentence.

#include <memory>
#include <string>

#include "operations/mail_result.h"
#include "presenters/window_words.h"
#include "cli/layer.h"

namespace quillmere::app {
class CAppCore;
}  // namespace quillmere::app

namespace quillmere::cli {

// What the CLI says where the window's words would send its user to a
// button.
struct SCliWords {
    static constexpr const char* kNothingSelected =
        "No account selected - mark accounts with: quillmere-cli check ROW...";
    static constexpr const char* kNoneChecked =
        "No account has been checked - enter account info with: quillmere-cli account-set ROW "
        "NAME HOST USER EMAIL PASSWORD, then run: quillmere-cli check ROW...";
    static constexpr const char* kNothingMarked =
        "No message selected for deletion - mark messages with: quillmere-cli mark FILE SPAM "
        "ROW...";
    static constexpr const char* kEnterAccountInfo =
        "enter account info with: quillmere-cli account-set ROW NAME HOST USER EMAIL PASSWORD";
};

// The window's presenter with the CLI's words where they differ: the box of
// a "delete" that finds nothing marked names the command that marks.
class CCliWords : public CWindowWords {
public:
    using CWindowWords::CWindowWords;
    void NothingMarked(bool dryRun) override;
    // A note on standard error: the status line it would have in the window
    // is overwritten by the check's own.
    void EarlierRemovals(const SEarlierRemovalsEnd& end) override;
};

// Makes the mail operations of `app` report through the CLI's presenter,
// from the moment its mail client is made (this makes none).
void CliUseWords(CAppCore& app);

// The account status line of a check as the CLI prints it: how the check
// ended, worded, or `lineLeft` (the Account window's status line as the
// check left it) where its end leaves the line as its last account left it.
std::string CliCheckStatus(const SCheckResult& result, const std::string& lineLeft);
// One account that failed: "row N (Name): <its Info cell>", with how to
// mend a row that lacks the cells a conversation needs.
std::string CliAccountFailure(const SAccountOutcome& failed);

}  // namespace quillmere::cli
