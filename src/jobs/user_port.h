#pragma once
// The one door through which the core asks for what only a user interface
// can do: everything the lists below may ask (base/user_interface.h), and the
// program's own dialogs and windows, which only the core's operations open.
// The Qt program implements it with dialogs and the event loop, the CLI with
// stdout/stderr and fixed safe answers, the tests with a recorder that
// scripts answers and records every text shown.

#include <string>
#include <vector>

#include "base/certificate_view.h"
#include "base/user_interface.h"
#include "jobs/layer.h"

namespace quillmere::jobs {

// "Delete!" asks before anything is sent: what it would delete, and
// whether to delete, only simulate, or do nothing.
enum class EDeleteChoice { Delete, Simulate, Cancel };
struct SDeleteQuestion {
    std::string text;     // the question as shown
    int messages = 0;     // marked messages ("SPAM", "SPAM*")
    int accounts = 0;     // accounts they are on
    int unreviewed = 0;   // of them, marked by the identifier only ("SPAM*")
    // Mailboxes of which more than half the listed messages would go.
    struct SMailboxShare {
        std::string account;
        int marked = 0;
        int listed = 0;
    };
    std::vector<SMailboxShare> overHalf;
    // Before deleting, each message is retrieved whole for the deletion
    // journal's copy: how many, their bytes by the listed sizes (where the
    // check saw one), and those over the per-message limit ("Subject
    // (From)"), which keep only the text the check retrieved.
    int retrieved = 0;
    long long retrievedBytes = 0;
    bool sized = false;
    std::vector<std::string> tooLarge;
    // Every account with a marked mail, in the order first listed.
    std::vector<SMailboxShare> marked;
    // Of them, those whose mails are moved to a junk folder on the server
    // rather than deleted.
    std::vector<std::string> movedToJunk;
    // Every listed mail was marked by the command that asks ("Delete All
    // Mails Marked or Not Marked as SPAMs...").
    bool everyMessage = false;
    // Deleting every listed mail, or more than half of a mailbox, is asked
    // whatever "Don't ask again" says; such a question offers no way to
    // switch itself off.
    bool alwaysAsked = false;
};

// What the Junk Folder choice of an IMAP account shows.
struct SJunkFolderChoice {
    std::string account;               // the account's label
    std::vector<std::string> folders;  // the server's folders, as it listed them (decoded)
    std::string current;               // the Junk Folder cell ("": the server's Junk folder)
    std::string serverJunk;            // the folder the server marks \Junk ("": none)
};

class CCoreUserInterface : public CUserInterface {
public:
    // The Help Wizard dialog with the current help wizard text (the caller
    // has checked the switch).
    virtual void ShowHelpWizard(const std::string& text) = 0;
    // Opens a local HTML help page in the desktop's browser. False when no
    // browser could be started.
    virtual bool OpenHelpPage(const std::string& path) = 0;
    // Opens `url` (a provider's sign-in page) in the system's web browser.
    // False when none could be started (or this interface opens none): the
    // address is shown to the user to open by hand either way.
    virtual bool OpenBrowser(const std::string& url) {
        (void)url;
        return false;
    }
    // The "Deleted mail" window (the deletion journal): opened, or raised
    // when already open. Nothing where there are no windows.
    virtual void ShowDeletedMail() {}
    // The Tarnwick was created, shown, hidden or destroyed; a window follows
    // the Tarnwick and its visibility.
    virtual void TarnwickStateChanged() {}
    // The "Direct Deletion From Server" dialog. `keepMatching` comes in
    // checked; false on Cancel. The dialog checks the count with
    // CheckDirectDeleteCount before it closes.
    virtual bool DirectDeleteDialog(long mailCount, long& deleteCount, bool& keepMatching) {
        (void)mailCount;
        (void)deleteCount;
        (void)keepMatching;
        return false;
    }
    // The same dialog with its three ways out: Delete, Simulate (a dry run:
    // everything but the DELE) and Cancel. The count field starts empty,
    // since deleting is never what a slip of the Return key should do. An
    // interface without the Simulate button answers through
    // DirectDeleteDialog.
    virtual EDeleteChoice AskDirectDelete(long mailCount, long& deleteCount, bool& keepMatching) {
        return DirectDeleteDialog(mailCount, deleteCount, keepMatching) ? EDeleteChoice::Delete
                                                                         : EDeleteChoice::Cancel;
    }
    // The question of "Delete!" (see SDeleteQuestion). `dontAskAgain` comes
    // in false; an interface that offers it sets it when the user ticked
    // it. An interface that cannot ask cancels: nothing is deleted.
    virtual EDeleteChoice AskDeleteMarked(const SDeleteQuestion& question, bool& dontAskAgain) {
        (void)question;
        (void)dontAskAgain;
        return EDeleteChoice::Cancel;
    }
    // The server of `account` (its label) sent a certificate that was
    // refused: shows why and what the certificate says, and asks whether to
    // trust this one certificate for this account from now on. True only
    // when the user chose to; the caller then stores the fingerprint
    // (CAccountTable::TrustCertificate) and connects again. An interface
    // that cannot ask says no.
    virtual bool TrustCertificateDialog(const std::string& account, const SCertificateView& view) {
        (void)account;
        (void)view;
        return false;
    }
    // The Junk Folder choice of an IMAP account (SJunkFolderChoice): shows
    // the server's folders and the choice in effect. True, with `chosen`
    // ("" for the folder the server marks \Junk), when the user chose one;
    // an interface that cannot ask changes nothing.
    virtual bool ChooseJunkFolder(const SJunkFolderChoice& choice, std::string& chosen) {
        (void)choice;
        (void)chosen;
        return false;
    }
};

}  // namespace quillmere::jobs
