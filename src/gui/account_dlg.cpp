/*
 * A dialog that adds or edits one row of the account table. The constructor builds the fields and
 * fills them with Show, from the row's form or from a new-account form when the row is blank, and
 * only then connects the handlers. Form reads the fields back into an SAccountForm. Protocol,
 * security and port changes go through the core's Choose functions and ShowConnection, and the
 * showing_ flag keeps fields set in code from firing those handlers again. StartTest runs a
 * connection test as a core job, with testing_ disabling the fields until ShowTest takes the
 * result. accept applies the form inside a core command and saves it.
 */
#include "gui/account_dlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <memory>

#include "accounts/account_table.h"
#include "app/app_core.h"
#include "operations/mail_commands.h"
#include "gui/qt_user_interface.h"
#include "gui/layer.h"

namespace quillmere::gui {

namespace {

// The entry of the junk folder list that leaves the choice to the server.
const char* const kAccountServerJunk = "(the server's Junk folder)";

QString AccountDlgText(const std::string& bytes) { return CQtUserInterface::Decode(bytes); }
// Every field but the password is trimmed before encoding.
std::string AccountDlgBytes(const QString& text) { return CQtUserInterface::Encode(text.trimmed()); }

// A label whose mnemonic moves the focus to `field`, which takes the
// label's words as its name for assistive technology.
QLabel* Labelled(const QString& text, QWidget* field, QWidget* parent) {
    // The accessible name drops the mnemonic and a trailing colon: "&Name:" becomes "Name".
    auto* label = new QLabel(text, parent);
    label->setBuddy(field);
    QString name = text;
    name.remove(QLatin1Char('&'));
    if (name.endsWith(QLatin1Char(':'))) name.chop(1);
    field->setAccessibleName(name);
    return label;
}

int IndexOfData(const QComboBox* box, int value) {
    // A value not among the entries selects the first entry.
    const int at = box->findData(value);
    return at < 0 ? 0 : at;
}

}  // namespace

CAccountDlg::CAccountDlg(CAppCore& app, int row, QWidget* parent)
    : QDialog(parent), app_(app), row_(row) {
    const CAccountTable& accounts = app_.Accounts();
    const SAccountForm form = [&] {
        const SAccount record = accounts.AccountAt(row_);
        // A row counts as new only when its host, user, name and email are all empty.
        new_ = record.host.empty() && record.user.empty() && record.name.empty() && record.email.empty();
        return new_ ? NewAccountForm(accounts) : AccountFormOfRow(accounts, row_);
    }();
    // Only a stored row can have a password. The flag sets the "(unchanged)" placeholder and is
    // passed to AccountFormProblem when testing.
    hasPassword_ = !new_ && RowHasPassword(accounts, row_);
    // The certificate has no field. Form copies it back unchanged, and only a test that returns
    // one replaces it.
    certificate_ = form.certificate;
    setObjectName(QStringLiteral("accountDialog"));
    setWindowTitle(new_ ? QStringLiteral("Add account")
                        : QStringLiteral("Edit account ") + AccountDlgText(accounts.AccountLabel(row_)));

    auto* layout = new QVBoxLayout(this);
    auto* fields = new QFormLayout;
    fields->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("nameField"));
    name_->setPlaceholderText(QStringLiteral("how the lists name it, e.g. Work"));
    fields->addRow(Labelled(QStringLiteral("&Name:"), name_, this), name_);
    email_ = new QLineEdit(this);
    email_->setObjectName(QStringLiteral("emailField"));
    fields->addRow(Labelled(QStringLiteral("E&mail address:"), email_, this), email_);

    protocol_ = new QComboBox(this);
    protocol_->setObjectName(QStringLiteral("protocolBox"));
    protocol_->addItem(QStringLiteral("IMAP"), static_cast<int>(EProtocol::Imap));
    protocol_->addItem(QStringLiteral("POP3"), static_cast<int>(EProtocol::Pop3));
    fields->addRow(Labelled(QStringLiteral("&Protocol:"), protocol_, this), protocol_);

    server_ = new QLineEdit(this);
    server_->setObjectName(QStringLiteral("serverField"));
    server_->setPlaceholderText(QStringLiteral("e.g. imap.example.org"));
    port_ = new QSpinBox(this);
    port_->setObjectName(QStringLiteral("portBox"));
    port_->setRange(1, 65535);
    auto* serverRow = new QHBoxLayout;
    serverRow->addWidget(server_, 1);
    serverRow->addWidget(Labelled(QStringLiteral("P&ort:"), port_, this));
    serverRow->addWidget(port_);
    fields->addRow(Labelled(QStringLiteral("&Server:"), server_, this), serverRow);

    security_ = new QComboBox(this);
    security_->setObjectName(QStringLiteral("securityBox"));
    security_->addItem(QStringLiteral("TLS (encrypted)"), static_cast<int>(ESecurity::Tls));
    security_->addItem(QStringLiteral("STARTTLS (encrypted)"), static_cast<int>(ESecurity::StartTls));
    security_->addItem(QStringLiteral("None (plain text: the password crosses the network readable)"),
                       static_cast<int>(ESecurity::None));
    fields->addRow(Labelled(QStringLiteral("S&ecurity:"), security_, this), security_);

    user_ = new QLineEdit(this);
    user_->setObjectName(QStringLiteral("userField"));
    fields->addRow(Labelled(QStringLiteral("&User:"), user_, this), user_);
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("passwordField"));
    password_->setEchoMode(QLineEdit::Password);
    if (hasPassword_) password_->setPlaceholderText(QStringLiteral("(unchanged)"));
    fields->addRow(Labelled(QStringLiteral("Pass&word:"), password_, this), password_);
    store_ = new QComboBox(this);
    store_->setObjectName(QStringLiteral("storeBox"));
    store_->addItem(QStringLiteral("the desktop keyring"), static_cast<int>(EPasswordStore::Keyring));
    store_->addItem(QStringLiteral("the account file (not secure; digits and letters only)"),
                    static_cast<int>(EPasswordStore::File));
    store_->addItem(QStringLiteral("a command that prints it"), static_cast<int>(EPasswordStore::Command));
    store_->addItem(QStringLiteral("a command that prints an OAuth2 token"),
                    static_cast<int>(EPasswordStore::OAuth2Command));
    fields->addRow(Labelled(QStringLiteral("Password &kept in:"), store_, this), store_);
    command_ = new QLineEdit(this);
    command_->setObjectName(QStringLiteral("commandField"));
    command_->setPlaceholderText(QStringLiteral("e.g. pass show mail/work"));
    fields->addRow(Labelled(QStringLiteral("Comman&d:"), command_, this), command_);
    // Signing in with the provider (OAuth2) comes here once the program
    // can do it; until then the row says so rather than offering nothing.
    signIn_ = new QPushButton(QStringLiteral("Sign &in with the provider\u2026"), this);
    signIn_->setObjectName(QStringLiteral("signInButton"));
    signIn_->setEnabled(false);
    signIn_->setToolTip(QStringLiteral("Signing in with an OAuth2 provider is not available in this version."));
    auto* signInRow = new QHBoxLayout;
    signInRow->addWidget(signIn_);
    signInRow->addStretch(1);
    fields->addRow(QStringLiteral("Sign in:"), signInRow);

    folder_ = new QComboBox(this);
    folder_->setObjectName(QStringLiteral("folderBox"));
    folder_->setEditable(true);
    fields->addRow(Labelled(QStringLiteral("&Folder checked:"), folder_, this), folder_);
    junkAction_ = new QComboBox(this);
    junkAction_->setObjectName(QStringLiteral("junkActionBox"));
    junkAction_->addItem(QStringLiteral("Move to Junk (they can be found there)"),
                         static_cast<int>(EJunkAction::MoveToJunk));
    junkAction_->addItem(QStringLiteral("Delete (kept only in the deletion journal)"),
                         static_cast<int>(EJunkAction::Delete));
    fields->addRow(Labelled(QStringLiteral("&Junk action:"), junkAction_, this), junkAction_);
    junkFolder_ = new QComboBox(this);
    junkFolder_->setObjectName(QStringLiteral("junkFolderBox"));
    junkFolder_->setEditable(true);
    fields->addRow(Labelled(QStringLiteral("Junk fo&lder:"), junkFolder_, this), junkFolder_);
    layout->addLayout(fields);

    auto* testRow = new QHBoxLayout;
    test_ = new QPushButton(QStringLiteral("&Test connection"), this);
    test_->setObjectName(QStringLiteral("testButton"));
    // Not auto-default, so Return in a field presses OK rather than starting a test.
    test_->setAutoDefault(false);
    test_->setToolTip(QStringLiteral("Logs in with these settings and lists the folders; changes nothing"));
    testRow->addWidget(test_);
    testRow->addStretch(1);
    layout->addLayout(testRow);
    result_ = new QLabel(this);
    result_->setObjectName(QStringLiteral("testResult"));
    result_->setWordWrap(true);
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(result_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setObjectName(QStringLiteral("okButton"));
    layout->addWidget(buttons);

    // Filled before any handler is connected, so the initial values trigger none of them.
    Show(form);

    connect(buttons, &QDialogButtonBox::accepted, this, &CAccountDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CAccountDlg::reject);
    connect(test_, &QPushButton::clicked, this, &CAccountDlg::StartTest);
    // Form already reads the newly chosen protocol. f.protocol is therefore put back to the one
    // the box last showed, so that ChooseProtocol sees both the old choice and the new one; the
    // port may still hold the old protocol's usual port.
    connect(protocol_, &QComboBox::currentIndexChanged, this, [this](int) {
        if (showing_) return;
        SAccountForm f = Form();
        f.protocol = static_cast<EProtocol>(protocol_->property("shown").toInt());
        ChooseProtocol(f, static_cast<EProtocol>(protocol_->currentData().toInt()));
        ShowConnection(f);
    });
    connect(security_, &QComboBox::currentIndexChanged, this, [this](int) {
        if (showing_) return;
        SAccountForm f = Form();
        f.security = static_cast<ESecurity>(security_->property("shown").toInt());
        ChooseSecurity(f, static_cast<ESecurity>(security_->currentData().toInt()));
        ShowConnection(f);
    });
    // A port change needs no earlier value: the form is passed with the typed port.
    connect(port_, &QSpinBox::valueChanged, this, [this](int port) {
        if (showing_) return;
        SAccountForm f = Form();
        ChoosePort(f, port);
        ShowConnection(f);
    });
    // The password store only changes which fields are enabled.
    connect(store_, &QComboBox::currentIndexChanged, this, [this] { UpdateFields(); });
    resize(560, sizeHint().height());
}

void CAccountDlg::Show(const SAccountForm& form) {
    showing_ = true;
    name_->setText(AccountDlgText(form.name));
    email_->setText(AccountDlgText(form.email));
    server_->setText(AccountDlgText(form.host));
    user_->setText(AccountDlgText(form.user));
    store_->setCurrentIndex(IndexOfData(store_, static_cast<int>(form.store)));
    command_->setText(AccountDlgText(form.command));
    folder_->clear();
    // The folder list always offers the default IMAP folder; the form's folder, if different, is
    // typed text in the editable box.
    folder_->addItem(QString::fromLatin1(kDefaultImapFolder));
    folder_->setCurrentText(AccountDlgText(form.folder));
    junkAction_->setCurrentIndex(IndexOfData(junkAction_, static_cast<int>(form.junkAction)));
    junkFolder_->clear();
    junkFolder_->addItem(QString::fromLatin1(kAccountServerJunk));
    if (!form.junkFolder.empty()) junkFolder_->addItem(AccountDlgText(form.junkFolder));
    // An empty junk folder selects the entry that leaves the choice to the server.
    junkFolder_->setCurrentText(form.junkFolder.empty() ? QString::fromLatin1(kAccountServerJunk)
                                                        : AccountDlgText(form.junkFolder));
    showing_ = false;
    // Called after showing_ is cleared, because ShowConnection sets and clears it itself.
    ShowConnection(form);
}

void CAccountDlg::ShowConnection(const SAccountForm& form) {
    showing_ = true;
    protocol_->setCurrentIndex(IndexOfData(protocol_, static_cast<int>(form.protocol)));
    security_->setCurrentIndex(IndexOfData(security_, static_cast<int>(form.security)));
    // What the boxes showed, so that a change knows the choice it left
    // (whose usual port the port field may still hold).
    protocol_->setProperty("shown", static_cast<int>(form.protocol));
    security_->setProperty("shown", static_cast<int>(form.security));
    // setValue would fire the port handler, which showing_ holds off.
    port_->setValue(form.port);
    showing_ = false;
    UpdateFields();
}

SAccountForm CAccountDlg::Form() const {
    SAccountForm form;
    form.name = AccountDlgBytes(name_->text());
    form.email = AccountDlgBytes(email_->text());
    form.protocol = static_cast<EProtocol>(protocol_->currentData().toInt());
    form.host = AccountDlgBytes(server_->text());
    form.port = port_->value();
    form.security = static_cast<ESecurity>(security_->currentData().toInt());
    form.user = AccountDlgBytes(user_->text());
    // A password is taken as typed: blanks may belong to it.
    form.password = CQtUserInterface::Encode(password_->text());
    form.store = static_cast<EPasswordStore>(store_->currentData().toInt());
    form.command = AccountDlgBytes(command_->text());
    form.folder = AccountDlgBytes(folder_->currentText());
    form.junkAction = static_cast<EJunkAction>(junkAction_->currentData().toInt());
    const QString junk = junkFolder_->currentText().trimmed();
    form.junkFolder = junk.startsWith(QLatin1String(kAccountServerJunk)) ? std::string() : AccountDlgBytes(junk);
    form.certificate = certificate_;
    return form;
}

// Folder and junk settings apply only to IMAP. A command store replaces the password field with
// the command field, and a running test disables everything, including Test and OK.
void CAccountDlg::UpdateFields() {
    const bool imap = static_cast<EProtocol>(protocol_->currentData().toInt()) == EProtocol::Imap;
    const auto store = static_cast<EPasswordStore>(store_->currentData().toInt());
    const bool command = store == EPasswordStore::Command || store == EPasswordStore::OAuth2Command;
    for (QWidget* w : {static_cast<QWidget*>(folder_), static_cast<QWidget*>(junkAction_),
                       static_cast<QWidget*>(junkFolder_)})
        w->setEnabled(imap && !testing_);
    password_->setEnabled(!command && !testing_);
    command_->setEnabled(command && !testing_);
    for (QWidget* w : {static_cast<QWidget*>(name_), static_cast<QWidget*>(email_),
                       static_cast<QWidget*>(protocol_), static_cast<QWidget*>(server_),
                       static_cast<QWidget*>(port_), static_cast<QWidget*>(security_),
                       static_cast<QWidget*>(user_), static_cast<QWidget*>(store_)})
        w->setEnabled(!testing_);
    test_->setEnabled(!testing_);
    ok_->setEnabled(!testing_);
}

void CAccountDlg::ShowResult(const QString& text, bool good) {
    result_->setText(text);
    // An empty style sheet restores the default colour; failures are shown in red.
    result_->setStyleSheet(good ? QString() : QStringLiteral("color: #b00000"));
}

void CAccountDlg::StartTest() {
    // Further clicks while a test runs are ignored.
    if (testing_) return;
    const SAccountForm form = Form();
    const std::string problem = AccountFormProblem(form, hasPassword_);
    // A form the core finds incomplete is reported without contacting the server.
    if (!problem.empty()) {
        ShowResult(AccountDlgText(problem), false);
        return;
    }
    // The fields are disabled while it runs, which takes the focus away:
    // it comes back where it was (not to Cancel, where Return would lose
    // what was filled in).
    focusBeforeTest_ = focusWidget() ? focusWidget() : test_;
    testing_ = true;
    UpdateFields();
    ShowResult(QStringLiteral("Logging in to %1\u2026").arg(AccountDlgText(form.host)), true);
    // It talks to a server: the core's job, the dialog alive meanwhile.
    // Cancel stops it; the dialog may be gone when it ends.
    auto result = std::make_shared<SAccountTest>();
    const bool ran = app_.RunJob(
        [&app = app_, row = row_, form, result] { *result = TestAccountConnection(app, row, form); },
        [dialog = QPointer<CAccountDlg>(this), result] {
            if (dialog) dialog->ShowTest(*result);
        });
    // RunJob refuses while another command runs. The dialog is then put back to its idle state and
    // focus.
    if (!ran) {
        testing_ = false;
        UpdateFields();
        if (focusBeforeTest_) focusBeforeTest_->setFocus();
        ShowResult(QStringLiteral("Another command is running: test again when it has ended."), false);
    }
}

void CAccountDlg::ShowTest(const SAccountTest& test) {
    testing_ = false;
    lastTest_ = test;
    // A test that brings no certificate keeps the one already held.
    if (!test.certificate.empty()) certificate_ = test.certificate;
    ShowResult(AccountDlgText(test.text), test.ok);
    if (!test.folders.empty()) {
        // The server's folders to choose from, the choices made kept.
        showing_ = true;
        const QString folder = folder_->currentText();
        const QString junk = junkFolder_->currentText();
        folder_->clear();
        junkFolder_->clear();
        // The first junk entry names the folder the server reported as its Junk folder, when there
        // is one.
        junkFolder_->addItem(test.serverJunk.empty()
                                 ? QString::fromLatin1(kAccountServerJunk)
                                 : QString::fromLatin1(kAccountServerJunk) + QStringLiteral(": ") +
                                       AccountDlgText(test.serverJunk));
        for (const std::string& f : test.folders) {
            folder_->addItem(AccountDlgText(f));
            junkFolder_->addItem(AccountDlgText(f));
        }
        folder_->setCurrentText(folder);
        // A box that showed the server-choice entry shows the new first entry, which may now carry
        // the server's folder name.
        junkFolder_->setCurrentText(junk.startsWith(QLatin1String(kAccountServerJunk)) ? junkFolder_->itemText(0)
                                                                                        : junk);
        showing_ = false;
    }
    UpdateFields();
    // Focus returns only to a widget that is enabled again; a folder box stays disabled for POP3.
    if (focusBeforeTest_ && focusBeforeTest_->isEnabled()) focusBeforeTest_->setFocus();
    emit testEnded();
}

void CAccountDlg::accept() {
    // OK is already disabled while testing; this also covers an accept triggered another way.
    if (testing_) return;
    const SAccountForm form = Form();
    bool applied = false;
    std::string error;
    // ApplyAccountForm fills error and leaves applied false when it refuses the form. Saving and
    // the Accounts notification happen only on success.
    const bool ran = app_.RunCommand([&] {
        applied = ApplyAccountForm(app_.Accounts(), row_, form, error);
        if (!applied) return;
        app_.SaveAccountEdits();
        app_.Context().Changed(EModel::Accounts);
    });
    if (!ran) {
        ShowResult(QStringLiteral("Another command is running: press OK again when it has ended."), false);
        return;
    }
    // A refused form keeps the dialog open with the reason shown in red.
    if (!applied) {
        ShowResult(AccountDlgText(error), false);
        return;
    }
    QDialog::accept();
}

void CAccountDlg::reject() {
    // A test still logging in is stopped, as Stop would: the row is put
    // back as it was when it ends.
    if (testing_) app_.Context().stopFlag = true;
    QDialog::reject();
}

}  // namespace quillmere::gui
