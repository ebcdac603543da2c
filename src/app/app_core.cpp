#include "app/app_core.h"

#include "accounts/keyring_secret_store.h"
#include "base/blocking_call.h"
#include "base/file_io.h"
#include "identifier/identify_method.h"

#include "passes/identify_pass.h"
#include "passes/tarnwick.h"
#include "journal/deletion_journal.h"
#include "operations/account_folders.h"
#include "operations/mail_commands.h"
#include "presenters/tarnwick_presenter.h"
#include "presenters/window_words.h"
#include "app/layer.h"

static_assert(quillmere::app::CSettings::kDefaultParallel == quillmere::operations::CMailWork::kDefaultParallel &&
                  quillmere::app::CSettings::kMaxParallel == quillmere::operations::CMailWork::kMaxParallel,
              "the setting and the operations agree on how many accounts run at once");

namespace quillmere::app {

namespace {

const char* const kWelcomeText =
    "Welcome to Quillmere Tarnwick 2004. To begin, enter your account info in the top window "
    "and follow these 3 easy steps:\r\n\r\n1. Check your account (click 'Check!' or the 1st "
    "button on the Toolbar)\r\n\r\n2. Run Tarnwick (click 'Auto*' or the 2nd button on the "
    "Toolbar)\r\n\r\n3. Delete Spams (click 'Delete!' or the 3rd button on the Toolbar)\r\n\r\n"
    "For further assistance, please see the Readme.txt file or select the 'Help' menu function "
    "from the Toolbar. ";
// What a first hour needs to know beyond the three steps: what is safe by
// default, and where to look after a deletion.
const char* const kWelcomeNotes =
    "\r\n\r\nGood to know:\r\n\r\n"
    "- Add an account with 'Add account...' in the Accounts menu (or double-click an empty row "
    "of the top window): POP3 or IMAP, the server, its security (TLS on port 995 or 993 unless "
    "you choose STARTTLS or plain text), and Test connection, which logs in before you save. "
    "Double-click an account to change it. The password you type goes into the desktop "
    "keyring.\r\n\r\n"
    "- Mark messages yourself with a double-click or right-click on their Status cell (SPAM or "
    "Keep). The Tarnwick window's Method decides how Auto* marks the rest: the keyword table, or "
    "the learned method, which learns your marks with Update ... and marks only once it has learnt "
    "enough of both kinds.\r\n\r\n"
    "- Delete! says what it would delete and offers Simulate, which lists the messages and "
    "deletes nothing.\r\n\r\n"
    "- Every deleted message is kept in the deletion journal for 30 days: Headers menu, "
    "'Deleted mail...'.";

}  // namespace

CAppCore::CAppCore(CCoreUserInterface& userInterface)
    : runner_(&ctx_),
      windowUi_(userInterface, runner_),
      ui_(windowUi_),
      ctx_(windowUi_),
      settings_(ctx_.folder),
      accounts_(ctx_),
      headers_(ctx_),
      ignoredWords_(ctx_, headers_, [this]() -> CKeywordIdentifier* {
          CTarnwick* twk = Tarnwick();
          return twk ? &twk->Identifier() : nullptr;
      }) {
    ctx_.helpWizard = [this](const std::string& text) { HelpWizard(text); };
    headers_.accountAddress = [this](const std::string& name) {
        return accounts_.AccountAddress(name);
    };
    accounts_.onFileCreated = [this](const std::string& file) { SettleNewFolder(file); };
}

void CAppCore::SettleNewFolder(const std::string& accountFile) {
    // Only the folder's own account file marks a new working folder (a copy
    // saved elsewhere does not), and a method chosen before stays chosen. A
    // folder that had an account file and no method file keeps the keyword
    // table: its user relies on it.
    if (accountFile != ctx_.folder.WorkingPath(SWorkingFiles::kAccount)) return;
    const std::string methodFile = ctx_.folder.WorkingPath(CIdentifyMethod::kFileName);
    if (FileExists(methodFile)) return;
    // The learned method marks only what the user's own marks taught it,
    // where the keyword table's scores follow how often a string occurs and
    // mark much good mail until its rules are written.
    // An open Tarnwick takes the choice at once (and shows what the method
    // has learnt); it tells the user when the file cannot be written.
    if (CTarnwick* twk = Tarnwick()) {
        twk->SetMethod(EIdentifyMethod::Learned);
        return;
    }
    std::string error;
    if (!CIdentifyMethod::Write(methodFile, EIdentifyMethod::Learned, &error))
        ui_.MessageBox(std::string("Could not save the identification method in ") +
                          CIdentifyMethod::kFileName + ".\r\n\r\n" + error,
                      EButtons::Ok, EIcon::Warning);
}

CAppCore::~CAppCore() {
    // Before any list goes: the runner is the first member made, so the last
    // destroyed, and a job must not outlive what it works on.
    runner_.EndJobs();
}

void CAppCore::Start(const std::string& dir) {
    ctx_.folder.InitWorkingDirectory(dir);
    ctx_.grid = SGridStyle{};
    ctx_.topLineCount = 10;
    // A missing settings_ file keeps the start values without a word.
    settings_.ReadSettingsFile();
    accounts_.LoadAccounts(ctx_.folder.WorkingPath(SWorkingFiles::kAccount));
}

void CAppCore::UseDesktopKeyring() { UseSecretStore(std::make_unique<CKeyringSecretStore>()); }

void CAppCore::UseSecretStore(std::shared_ptr<CSecretStore> store) {
    accounts_.SetSecretStore(store);
    secretStore_ = std::move(store);
}

void CAppCore::OfferPasswordMove() {
    // Shared with the probe below, which Stop may abandon while it waits.
    const std::shared_ptr<CSecretStore> store = secretStore_;
    if (!store || settings_.passwordMoveOffered) return;
    const int count = accounts_.FilePasswordCount();
    if (count == 0) return;
    // Asked only where a keyring answers; a desktop without one is asked
    // when it has one.
    SSecretResult stopped;
    stopped.status = ESecretStatus::Failed;
    const SSecretResult probe = RunBlocking(
        ctx_, [store] { return store->Get({"quillmere-probe", "probe.invalid", ""}); }, stopped);
    if (probe.status != ESecretStatus::Ok && probe.status != ESecretStatus::NotFound) return;
    settings_.passwordMoveOffered = true;
    settings_.WriteSettingsFile();
    const std::string what = count == 1 ? "1 account password is" : std::to_string(count) + " account passwords are";
    if (ui_.MessageBox(what + " kept in the account file, scrambled but not encrypted: anyone who "
                             "can read the file can read them.\r\n\r\nMove them into " +
                          store->Name() + "?",
                      EButtons::YesNo, EIcon::Question) != EAnswer::Yes)
        return;
    const SPasswordMove move = accounts_.MovePasswordsToKeyring(ctx_.folder.WorkingPath(SWorkingFiles::kAccount));
    std::string text = std::to_string(move.moved) + (move.moved == 1 ? " password was" : " passwords were") +
                       " moved into " + store->Name() + ".";
    if (move.left > 0)
        text += "\r\n\r\n" + std::to_string(move.left) + " stayed in the account file:\r\n" + move.error;
    ui_.MessageBox(text, EButtons::Ok, move.left > 0 ? EIcon::Warning : EIcon::Information);
}

void CAppCore::GreetUser() { HelpWizard(std::string(kWelcomeText) + kWelcomeNotes); }

bool CAppCore::SaveAccountEdits() {
    // A cleared table is saved at the end, as it always was: saving it now
    // would leave Restore nothing to restore.
    if (accounts_.clearedToggle || (!accounts_.accountsChanged && !accounts_.unsavedEdits)) return true;
    return accounts_.SaveEdits(ctx_.folder.WorkingPath(SWorkingFiles::kAccount));
}

bool CAppCore::Shutdown() {
    bool ok = accounts_.SaveAccounts(ctx_.folder.WorkingPath(SWorkingFiles::kAccount));
    std::string error;
    if (!settings_.WriteSettingsFile(&error)) {
        ui_.MessageBox("Could not save the settings_ file.\r\n\r\n" + error, EButtons::Ok,
                      EIcon::Warning);
        ok = false;
    }
    return ok;
}

void CAppCore::HelpWizard(const std::string& text) {
    if (!settings_.helpWizardEnabled) return;
    settings_.helpWizardText = text;
    ui_.ShowHelpWizard(text);
}

void CAppCore::OnAccountCommand(int id) {
    accounts_.OnAccountCommand(id);
    switch (id) {
    case AccountRowCmd::CheckAll:
    case AccountRowCmd::CheckSelected:
        Mail().CheckMarkedAccounts();
        break;
    case AccountRowCmd::CheckThis:
        Mail().CheckThisAccount(accounts_.currentRow, 1);
        break;
    case AccountRowCmd::DirectDelete:
        Mail().DeleteDirect(accounts_.currentRow);
        break;
    case AccountRowCmd::JunkFolder:
        ChooseJunkFolder(accounts_.currentRow);
        break;
    case AccountRowCmd::SignIn:
        SignIn(accounts_.currentRow);
        break;
    default:
        break;
    }
}

SSignInResult CAppCore::SignIn(int row, ESignInFlow flow, ISignInEvents* events,
                               std::function<std::string()> takeFolder) {
    CSignInWindowWords windowWords(*this);
    CSignIn signIn(*this, events ? *events : windowWords);
    signIn.takeFolder = std::move(takeFolder);
    const SSignInResult result = signIn.Run(row, flow);
    if (!events) {
        const std::string text = Mail().HideSecrets(CSignIn::ResultText(result));
        accounts_.statusLine = text;
        ctx_.Changed(EModel::Accounts);
        if (result.end != ESignInEnd::Stopped)
            ui_.MessageBox(text, EButtons::Ok, result.Ok() ? EIcon::Information : EIcon::Error);
    }
    return result;
}

void CAppCore::ChooseJunkFolder(int row) {
    if (row < 1 || row > CAccountTable::kCapacity) return;
    // The choice is made from what the server has: a name typed blind
    // would only be found missing at the first move.
    const SImapFolderChoice listed = ListAccountFolders(Mail(), row);
    ctx_.Changed(EModel::Accounts);
    if (!listed.ok) return;   // the Info cell and the status line say why
    SAccount account = accounts_.AccountAt(row);
    SJunkFolderChoice choice;
    choice.account = account.Label();
    for (const SImapFolder& f : listed.folders) choice.folders.push_back(f.display);
    choice.current = account.junkFolder;
    choice.serverJunk = listed.junk;
    std::string chosen;
    if (!ui_.ChooseJunkFolder(choice, chosen)) return;
    if (chosen != account.junkFolder) {
        account.junkFolder = chosen;
        accounts_.SetAccount(row, account);
        accounts_.accountsChanged = true;
    }
    ctx_.Changed(EModel::Accounts);
}

CMailCommands& CAppCore::Mail() {
    if (!mail_) {
        mail_ = std::make_unique<CMailCommands>(CMailWork::SParts{
            ctx_, accounts_, headers_, ui_, runner_,
            [this](std::string* error) { return Journal(error); }, [this] { return Tarnwick(); },
            [this]() -> CTarnwick& { return EnsureTarnwick(); }});
        mail_->SetParallel(settings_.parallelAccounts);
        if (mailEvents_)
            mail_->SetEvents(mailEvents_(*mail_));
        else
            mail_->SetEvents(std::make_unique<CWindowWords>(*mail_));
    }
    return *mail_;
}

void CAppCore::UseMailEvents(MailEventsMaker make) {
    mailEvents_ = std::move(make);
    if (mail_ && mailEvents_) mail_->SetEvents(mailEvents_(*mail_));
}

CTarnwick& CAppCore::EnsureTarnwick() {
    if (!tarnwick_) {
        tarnwick_ = std::make_unique<CTarnwick>(ctx_, headers_, &accounts_.sheet);
        // The passes started from it tell the window (and the CLI) through
        // its presenter.
        tarnwick_->SetReport(std::make_unique<CTarnwickPresenter>(*tarnwick_));
        tarnwick_->onVisibilityChanged = [this] { ui_.TarnwickStateChanged(); };
        tarnwick_->Open();
        ui_.TarnwickStateChanged();
    }
    return *tarnwick_;
}

void CAppCore::RunAuto() {
    CTarnwick& twk = EnsureTarnwick();
    twk.visible = true;
    // The window opens for the pass and closes after it: its introduction
    // would stand in the way, modal, of a user who asked for Auto*, as it
    // would of a direct deletion. The pass's own closing words remain.
    twk.introTimerPending = false;
    ui_.TarnwickStateChanged();
    // The pass selects each Status cell it writes: afterwards the Preview's
    // message is selected again, wherever the sort took it (without one,
    // the selection is put back).
    const SSheetRange selected{headers_.sheet.SelTopRow(), headers_.sheet.SelLeftCol(),
                               headers_.sheet.SelBottomRow(), headers_.sheet.SelLastCol()};
    CIdentifyPass(twk).OnIdentify();
    if (headers_.ShowsCurrentRow())
        headers_.SelectCurrentLine();
    else
        headers_.sheet.SelectRange(selected);
    // The Tarnwick may have been closed from inside the pass (its events are
    // pumped once per row).
    if (CTarnwick* still = Tarnwick()) {
        still->visible = false;
        ui_.TarnwickStateChanged();
    }
    headers_.headersChanged = true;
    headers_.identificationPending = false;
}

void CAppCore::DestroyTarnwick() {
    if (!tarnwick_) return;
    // Tarnwick() says it is gone while it still exists, so that a window can
    // let go of its keyword table before the table is freed.
    std::unique_ptr<CTarnwick> dying = std::move(tarnwick_);
    ui_.TarnwickStateChanged();
}

SFolderLockResult CAppCore::TakeFolder(const std::string& program) {
    SFolderLockResult taken = folderLock_.Acquire(ctx_.folder.WorkingDirectory(), program);
    // A save killed at its rename left its temporary file (a whole keyword
    // table, a list of mail); holding the folder, we clear what is ours.
    if (taken.state == EFolderLock::Taken) RemoveStaleTemporaryFiles(ctx_.folder.WorkingDirectory());
    return taken;
}

CDeletionJournal* CAppCore::Journal(std::string* error) {
    if (journal_ && journal_->IsOpen()) return journal_.get();
    auto journal = std::make_unique<CDeletionJournal>();
    std::string why;
    if (!journal->Open(ctx_.folder.WorkingDirectory(), &why)) {
        ui_.MessageBox("The deletion journal could not be opened.\r\n\r\n" + why, EButtons::Ok,
                      EIcon::Warning);
        if (error) *error = why;
        return nullptr;
    }
    if (!journal->Notice().empty()) ui_.MessageBox(journal->Notice(), EButtons::Ok, EIcon::Warning);
    // A deletion, a move or a put back shows in the Deleted mail window at once.
    journal->SetChangeHook([this] { ctx_.Changed(EModel::Journal); });
    journal_ = std::move(journal);
    return journal_.get();
}

}  // namespace quillmere::app
