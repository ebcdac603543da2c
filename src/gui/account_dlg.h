#pragma once
// The account dialog (Add account..., Edit account..., a double-click on an
// account row): the account as a person fills it in, without the grid's
// cell words (core/account_form.h). The protocol, server and port, the
// security (the usual ports follow it), the user and password and where
// the password is kept, the IMAP folder, junk action and junk folder, these
// two chosen from the server's list once Test connection has logged in.
// OK writes the account row and saves the account file; Cancel changes
// nothing (Test connection leaves the row as it was, too).
//
// The place for signing in with a provider (OAuth2) is kept: its button
// stands disabled until the program can sign in.

#include <QDialog>
#include <QPointer>

#include "app/account_form.h"
#include "gui/layer.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace quillmere::app {
class CAppCore;
}  // namespace quillmere::app

namespace quillmere::gui {

class CAccountDlg : public QDialog {
    Q_OBJECT
public:
    // The dialog for account row `row` (1 to 20); an empty row gets a new
    // account's form.
    CAccountDlg(CAppCore& app, int row, QWidget* parent = nullptr);

    int Row() const { return row_; }
    bool NewAccount() const { return new_; }
    // The form as the fields hold it now.
    SAccountForm Form() const;
    // True while Test connection runs.
    bool Testing() const { return testing_; }
    // What the last Test connection found.
    const SAccountTest& LastTest() const { return lastTest_; }

    QComboBox* ProtocolBox() const { return protocol_; }
    QLineEdit* ServerField() const { return server_; }
    QSpinBox* PortBox() const { return port_; }
    QComboBox* SecurityBox() const { return security_; }
    QLineEdit* UserField() const { return user_; }
    QLineEdit* PasswordField() const { return password_; }
    QComboBox* StoreBox() const { return store_; }
    QLineEdit* CommandField() const { return command_; }
    QLineEdit* NameField() const { return name_; }
    QLineEdit* EmailField() const { return email_; }
    QComboBox* FolderBox() const { return folder_; }
    QComboBox* JunkActionBox() const { return junkAction_; }
    QComboBox* JunkFolderBox() const { return junkFolder_; }
    QPushButton* TestButton() const { return test_; }
    QPushButton* SignInButton() const { return signIn_; }
    QPushButton* OkButton() const { return ok_; }
    QLabel* ResultLine() const { return result_; }

    // Starts Test connection (as its button does).
    void StartTest();

signals:
    // Test connection has ended; its result is LastTest().
    void testEnded();

public slots:
    void accept() override;
    void reject() override;

private:
    void Show(const SAccountForm& form);
    // The fields after the protocol, security or port changed.
    void ShowConnection(const SAccountForm& form);
    void UpdateFields();
    void ShowTest(const SAccountTest& test);
    void ShowResult(const QString& text, bool good);

    CAppCore& app_;
    int row_;
    bool new_;
    bool hasPassword_ = false;
    // The fingerprint carried from the row or a test to OK.
    std::string certificate_;
    bool testing_ = false;
    QPointer<QWidget> focusBeforeTest_;
    // The fields are being filled from a form: their change signals are
    // not the user's choices.
    bool showing_ = false;
    SAccountTest lastTest_;

    QLineEdit* name_;
    QLineEdit* email_;
    QComboBox* protocol_;
    QLineEdit* server_;
    QSpinBox* port_;
    QComboBox* security_;
    QLineEdit* user_;
    QLineEdit* password_;
    QComboBox* store_;
    QLineEdit* command_;
    QPushButton* signIn_;
    QComboBox* folder_;
    QComboBox* junkAction_;
    QComboBox* junkFolder_;
    QPushButton* test_;
    QLabel* result_;
    QPushButton* ok_;
};

}  // namespace quillmere::gui
