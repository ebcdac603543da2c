#pragma once
// The whole program without its windows: every list, every setting and every
// operation. The Qt program and the CLI each make one and drive it; tests
// make one with a recording user interface.

#include <functional>
#include <memory>
#include <string>

#include "accounts/account_table.h"
#include "base/context.h"
#include "base/folder_lock.h"
#include "jobs/job_runner.h"
#include "app/settings.h"
#include "app/sign_in.h"
#include "jobs/user_port.h"
#include "jobs/window_thread_ui.h"
#include "identifier/ignored_words.h"
#include "messages/header_list.h"
#include "app/layer.h"

namespace quillmere::accounts {
class CSecretStore;
}  // namespace quillmere::accounts

namespace quillmere::passes {
class CTarnwick;
}  // namespace quillmere::passes

namespace quillmere::operations {
class CMailCommands;
class CMailWork;
}  // namespace quillmere::operations

namespace quillmere::journal {
class CDeletionJournal;
}  // namespace quillmere::journal

namespace quillmere::mailbox {
class IMailEvents;
}  // namespace quillmere::mailbox

namespace quillmere::app {

class CAppCore {
    // First, since `ui_` and `ctx_` below are made from them: the one owner of
    // "busy" and Stop, and the user interface as the jobs reach it.
    CJobRunner runner_;
    CWindowThreadUi windowUi_;

public:
    explicit CAppCore(CCoreUserInterface& ui);
    ~CAppCore();
    CAppCore(const CAppCore&) = delete;
    CAppCore& operator=(const CAppCore&) = delete;

    // The core's parts are its own; callers reach them through these, so
    // what the core keeps (and in which order it builds and frees them) is
    // not theirs to change.
    //
    // The user interface the core calls: the one given, reached from the
    // window's thread whichever thread the job runs on (window_thread_ui.h).
    CCoreUserInterface& Ui() { return ui_; }
    // What the lists and passes below share: the user interface, the working
    // folder, the grids' look, the stop flag and the Help Wizard.
    CContext& Context() { return ctx_; }
    const CContext& Context() const { return ctx_; }
    CSettings& Settings() { return settings_; }
    const CSettings& Settings() const { return settings_; }
    CAccountTable& Accounts() { return accounts_; }
    const CAccountTable& Accounts() const { return accounts_; }
    CHeaderList& Headers() { return headers_; }
    const CHeaderList& Headers() const { return headers_; }
    // The ignored words list (its window is the Tarnwick window's dialog).
    CIgnoredWords& IgnoredWords() { return ignoredWords_; }

    // The keyring for the account passwords kept out of the account file.
    // The program and the CLI use the desktop keyring; tests give a store
    // in memory. Without one (tests that do not ask for it), passwords
    // typed in are kept in the account file, as they always were.
    void UseDesktopKeyring();
    void UseSecretStore(std::shared_ptr<CSecretStore> store);
    CSecretStore* SecretStore() { return secretStore_.get(); }

    // Once per working folder, when the account file holds passwords and
    // the keyring can be reached: asks whether to move them into the
    // keyring, moves them when the user agrees, and says how many moved.
    // Remembered in the settings file whatever the answer.
    void OfferPasswordMove();

    // Start-up: records the working directory (`dir` overrides the current
    // one), reads the settings file and loads the working account file.
    void Start(const std::string& dir = std::string());
    // The welcome text of the Help Wizard, shown at start when enabled.
    void GreetUser();
    // Shut-down: saves the account list and the settings file. False when a
    // file could not be written (the user has been told).
    bool Shutdown();
    // Saves the account edits made since the last save to the working
    // account file, without touching what the rows show (SaveEdits), so
    // that a crash never finds the file behind the window. Nothing while
    // the table is cleared (Restore reads the file) or when nothing changed.
    // False when the file could not be written (the user has been told).
    bool SaveAccountEdits();

    // Shows the Help Wizard with `text` when the switch is on.
    void HelpWizard(const std::string& text);

    // "Auto*": makes the Tarnwick if needed, shows it, runs identification
    // over all rows, hides it again.
    void RunAuto();

    // A command of the Account window's row menu: the checks and direct
    // deletion run here, the rest in the account table.
    void OnAccountCommand(int id);
    // "Junk folder…" of an IMAP account row: lists the server's folders
    // (log-in, LIST, log-out), lets the user choose one or the server's Junk
    // folder, and writes the Junk Folder cell.
    void ChooseJunkFolder(int row);
    // "Sign in with the provider..." of an account row (sign_in.h): the
    // browser opened through the user-interface port, each step on the
    // Account window's status line (or to `events`), the end in a message
    // box when the window's words are used.
    SSignInResult SignIn(int row, ESignInFlow flow = ESignInFlow::Browser,
                         ISignInEvents* events = nullptr,
                         std::function<std::string()> takeFolder = {});

    // The mail operations (checks, deletions) and what their mailboxes
    // share, made when first asked for.
    CMailCommands& Mail();
    // Whether Mail() was asked for yet (no conversation can have happened
    // before).
    bool MailStarted() const { return mail_ != nullptr; }
    // Where the mail client reports what its operations do (mail_events.h):
    // `make` gives it its presenter when it is made (at once when it was
    // made already). Without one it speaks the window's words. A front end
    // with words of its own sets this at start rather than asking for the
    // client, so a command that never talks to a server makes none.
    using MailEventsMaker = std::function<std::unique_ptr<IMailEvents>(CMailWork&)>;
    void UseMailEvents(MailEventsMaker make);

    // One job at a time (job_runner.h). Every command from a window goes
    // through RunCommand or RunJob: while a job runs, another is refused
    // (only Stop, which is not a command here, still acts), so no pass ever
    // sees its lists or the Tarnwick vanish under it. Both return false when
    // the command was refused.
    //
    // RunCommand runs a short command at once on the calling thread (the
    // caller needs its result); RunJob runs a long one as the runner's job:
    // on the worker in threaded mode, `done` then following on the window's
    // thread; on the calling thread otherwise.
    template <class F>
    bool RunCommand(F&& command) {
        return runner_.RunHere(std::function<void()>(std::forward<F>(command)));
    }
    bool RunJob(std::function<void()> work, std::function<void()> done = {}) {
        return runner_.Run(std::move(work), std::move(done));
    }
    bool Busy() const { return runner_.Busy(); }
    CJobRunner& Runner() { return runner_; }
    // The user interface given to the core, as the window's thread calls it.
    CCoreUserInterface& FrontEnd() { return windowUi_.Inner(); }

    // Takes the working folder's lock (see base/folder_lock.h) for as long
    // as this core lives; `program` is the name a refused program is told.
    // Call after Start. Busy when another program holds the folder.
    SFolderLockResult TakeFolder(const std::string& program = std::string());
    bool HoldsFolder() const { return folderLock_.Held(); }

    // The deletion journal of the working folder, opened on first use. When
    // it cannot be opened the user is told once per attempt and nullptr
    // comes back (`error`, if given, says why); what Notice() says of a
    // damaged journal kept aside is shown once.
    CDeletionJournal* Journal(std::string* error = nullptr);

    // The Tarnwick: nullptr until the first command that needs it.
    CTarnwick* Tarnwick() { return tarnwick_.get(); }
    // Creates it (loading the keyword file and the ignored words) if needed.
    CTarnwick& EnsureTarnwick();
    void DestroyTarnwick();

private:
    CCoreUserInterface& ui_;
    CContext ctx_;
    CSettings settings_;
    CAccountTable accounts_;
    CHeaderList headers_;
    CIgnoredWords ignoredWords_;

    // The folder's first account file was just written: a new folder gets
    // the learned method unless a method was chosen already.
    void SettleNewFolder(const std::string& accountFile);

    std::shared_ptr<CSecretStore> secretStore_;
    MailEventsMaker mailEvents_;
    std::unique_ptr<CMailCommands> mail_;
    std::unique_ptr<CTarnwick> tarnwick_;
    std::unique_ptr<CDeletionJournal> journal_;
    CFolderLock folderLock_;
};

}  // namespace quillmere::app
