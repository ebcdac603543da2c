#include "gui/qt_user_interface.h"

#include <algorithm>

#include <QCheckBox>
#include <QPushButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringDecoder>
#include <QUrl>

#include <utility>

#include "app/app_core.h"
#include "operations/deletion_count.h"
#include "presenters/delete_question.h"
#include "gui/certificate_dlg.h"
#include "gui/junk_folder_dlg.h"
#include "gui/deleted_mail_window.h"
#include "gui/help_wizard_dlg.h"
#include "gui/layer.h"

// Outside any namespace, as Q_INIT_RESOURCE wants: the resources live in a
// static library, and this reference keeps them linked in.
static void InitResources() { Q_INIT_RESOURCE(quillmere); }

namespace quillmere::gui {

namespace {

// Long loops ask for a repaint after every step; painting more often than
// this only slows them down without showing the user anything new.
constexpr qint64 kRepaintIntervalMs = 40;

}  // namespace

CQtUserInterface::CQtUserInterface() { InitResources(); }

QWidget* CQtUserInterface::DialogParent() const {
    for (auto it = owners_.rbegin(); it != owners_.rend(); ++it)
        if (it->second && it->second->isVisible()) return it->second.data();
    return parent_.data();
}

CQtUserInterface::COwnerScope::COwnerScope(CQtUserInterface* ui, QWidget* owner) : ui_(ui) {
    if (!ui_) return;
    id_ = ++ui_->nextOwner_;
    ui_->owners_.emplace_back(id_, owner);
}

CQtUserInterface::COwnerScope::~COwnerScope() {
    if (!ui_) return;
    auto& owners = ui_->owners_;
    owners.erase(std::remove_if(owners.begin(), owners.end(), [this](const auto& o) { return o.first == id_; }),
                 owners.end());
}

void CQtUserInterface::ShowDeletedMail() {
    if (app_) CDeletedMailWindow::Show(*app_, parent_, this);
}

QString CQtUserInterface::Decode(const std::string& bytes) {
    QByteArray raw = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(raw);
    if (!utf8.hasError()) return text;
    return QString::fromLatin1(raw);
}

void CQtUserInterface::SetRefresher(EPane pane, std::function<void()> refresh, QWidget* widget) {
    SRefresher& r = refreshers_[pane];
    r.refresh = std::move(refresh);
    r.widget = widget;
    r.lastPaint.invalidate();
}

EAnswer CQtUserInterface::MessageBox(const std::string& text, EButtons buttons, EIcon icon) {
    QMessageBox box(DialogParent());
    box.setWindowTitle(QString::fromLatin1(kCaption));
    QString shown = Decode(text);
    // A long list (a dry run's report) would make the box taller than the
    // screen, its buttons out of reach: the first paragraph is the text,
    // the whole list the details.
    constexpr int kMostLines = 24;
    if (shown.count(QLatin1Char('\n')) > kMostLines) {
        const qsizetype cut = shown.indexOf(QStringLiteral("\r\n\r\n"));
        QString details = shown;
        details.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        box.setDetailedText(details);
        shown = cut > 0 ? shown.left(cut) : shown.section(QLatin1Char('\n'), 0, kMostLines - 1);
        shown += QStringLiteral("\r\n\r\n(Show Details... lists them all.)");
    }
    box.setText(shown);
    switch (icon) {
    case EIcon::Information: box.setIcon(QMessageBox::Information); break;
    case EIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case EIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case EIcon::Question: box.setIcon(QMessageBox::Question); break;
    case EIcon::None:
        if (buttons != EButtons::Ok) box.setIcon(QMessageBox::Question);
        break;
    }
    switch (buttons) {
    case EButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case EButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case EButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case EButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    if (const std::optional<EAnswer> safe = std::exchange(nextDefault_, std::nullopt)) {
        const QMessageBox::StandardButton button = *safe == EAnswer::Yes    ? QMessageBox::Yes
                                                   : *safe == EAnswer::No   ? QMessageBox::No
                                                   : *safe == EAnswer::Ok   ? QMessageBox::Ok
                                                                            : QMessageBox::Cancel;
        if (QAbstractButton* b = box.button(button)) {
            box.setDefaultButton(qobject_cast<QPushButton*>(b));
            box.setEscapeButton(b);
        }
    }
    int r = box.exec();
    switch (r) {
    case QMessageBox::Yes: return EAnswer::Yes;
    case QMessageBox::No: return EAnswer::No;
    case QMessageBox::Cancel: return EAnswer::Cancel;
    default: return buttons == EButtons::Ok ? EAnswer::Ok
                                            : (r == QMessageBox::Ok ? EAnswer::Ok : EAnswer::Cancel);
    }
}

EAnswer CQtUserInterface::AskWithDefault(const std::string& text, EButtons buttons, EIcon icon,
                                         EAnswer safe) {
    // Through the virtual MessageBox, so that a test's interface still
    // records the question.
    nextDefault_ = safe;
    const EAnswer answer = MessageBox(text, buttons, icon);
    nextDefault_.reset();
    return answer;
}

bool CQtUserInterface::ChooseFile(const SFileDialog& dialog, std::string& path) {
    QStringList filters;
    for (const auto& f : dialog.filters)
        filters << Decode(f.first).trimmed() + " (" + QString::fromStdString(f.second) + ")";
    QFileDialog fd(DialogParent(), QString::fromLatin1(kCaption), Decode(dialog.initialPath));
    fd.setNameFilters(filters);
    fd.setAcceptMode(dialog.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    fd.setFileMode(dialog.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!dialog.initialPath.empty()) fd.selectFile(Decode(dialog.initialPath));
    if (fd.exec() != QDialog::Accepted || fd.selectedFiles().isEmpty()) return false;
    path = fd.selectedFiles().first().toStdString();
    return true;
}

void CQtUserInterface::RefreshPane(SRefresher& r, bool force) {
    if (r.refresh) r.refresh();
    if (!r.widget || !r.widget->isVisible()) return;
    if (force || !r.lastPaint.isValid() || r.lastPaint.elapsed() >= kRepaintIntervalMs) {
        r.widget->repaint();
        r.lastPaint.start();
    }
}

void CQtUserInterface::Repaint(EPane pane) {
    if (pane == EPane::All) {
        for (auto& [p, r] : refreshers_) RefreshPane(r, true);
        return;
    }
    auto it = refreshers_.find(pane);
    if (it != refreshers_.end()) RefreshPane(it->second, false);
}

void CQtUserInterface::SetCore(CAppCore* app) {
    app_ = app;
    if (!app_) return;
    app_->Context().changed = [this](EModel model) {
        CJobRunner& runner = app_->Runner();
        if (!runner.OnWorker()) {
            Repaint(PaneOf(model));
            return;
        }
        // From the worker: the window repaints on its own thread, once for
        // however many changes came before it got to it.
        std::atomic<bool>& pending = repaintPending_[static_cast<std::size_t>(model)];
        if (pending.exchange(true)) return;
        runner.PostToWindow([this, model] {
            repaintPending_[static_cast<std::size_t>(model)] = false;
            Repaint(PaneOf(model));
        });
    };
}

EPane CQtUserInterface::PaneOf(EModel model) {
    switch (model) {
    case EModel::Accounts: return EPane::Accounts;
    case EModel::Headers: return EPane::Headers;
    case EModel::Preview: return EPane::Preview;
    case EModel::Identifier: return EPane::Tarnwick;
    case EModel::IgnoredWords: return EPane::IgnoredWords;
    case EModel::Journal: return EPane::DeletedMail;
    }
    return EPane::All;
}

void CQtUserInterface::ShowHelpWizard(const std::string& text) {
    if (!app_) return;
    CHelpWizardDlg dlg(*app_, Decode(text), parent_);
    dlg.exec();
}

void CQtUserInterface::Beep() { QApplication::beep(); }

void CQtUserInterface::WaitCursor(bool on) {
    if (on) {
        if (waitDepth_++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (waitDepth_ > 0) {
        if (--waitDepth_ == 0) QApplication::restoreOverrideCursor();
    }
}

bool CQtUserInterface::OpenBrowser(const std::string& url) {
    // Strict: the address is the provider's, encoded already; nothing of it
    // may be read differently on the way.
    const QUrl address = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode);
    if (!address.isValid()) return false;
    return QDesktopServices::openUrl(address);
}

bool CQtUserInterface::OpenHelpPage(const std::string& path) {
    // The help pages ship inside the program and are shown from there, in a
    // window of its own: nothing is copied into the working folder, and an
    // installed program needs no browser to show them. A page the program
    // does not carry goes to the desktop's browser.
    const QString name = QFileInfo(QString::fromStdString(path)).fileName();
    const QString resource = QStringLiteral(":/help/") + name;
    if (name.isEmpty() || !QFile::exists(resource))
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
    if (!help_) {
        help_ = new QTextBrowser(parent_);
        help_->setWindowFlag(Qt::Window);
        help_->setAttribute(Qt::WA_DeleteOnClose);
        help_->setWindowTitle(QString::fromLatin1(kCaption) + QStringLiteral(" - Help"));
        help_->setObjectName(QStringLiteral("helpWindow"));
        help_->setAccessibleName(QStringLiteral("Help page"));
        // Links to the web leave for the desktop's browser; links between
        // the pages stay in this window.
        help_->setOpenExternalLinks(true);
        help_->resize(760, 640);
    }
    help_->setSource(QUrl(QStringLiteral("qrc") + resource));
    help_->show();
    help_->raise();
    help_->activateWindow();
    return true;
}

void CQtUserInterface::TarnwickStateChanged() {
    if (tarnwickListener_) tarnwickListener_();
}

bool CQtUserInterface::DirectDeleteDialog(long mailCount, long& deleteCount, bool& keepMatching) {
    return AskDirectDelete(mailCount, deleteCount, keepMatching) == EDeleteChoice::Delete;
}

EDeleteChoice CQtUserInterface::AskDirectDelete(long mailCount, long& deleteCount,
                                                bool& keepMatching) {
    if (directDelete_) return directDelete_(mailCount, deleteCount, keepMatching);
    return EDeleteChoice::Cancel;
}

bool CQtUserInterface::TrustCertificateDialog(const std::string& account,
                                              const SCertificateView& view) {
    CCertificateDlg dialog(account, view, DialogParent());
    return dialog.Ask();
}

bool CQtUserInterface::ChooseJunkFolder(const SJunkFolderChoice& choice, std::string& chosen) {
    CJunkFolderDlg dialog(choice, DialogParent());
    return dialog.Ask(chosen);
}

EDeleteChoice CQtUserInterface::AskDeleteMarked(const SDeleteQuestion& question,
                                                bool& dontAskAgain) {
    QMessageBox box(DialogParent());
    box.setWindowTitle(QString::fromLatin1(kCaption));
    box.setIcon(QMessageBox::Warning);
    box.setText(Decode(question.text));
    // Named for what it does: an account that moves its spam deletes nothing.
    const bool moves = MovesEveryMarked(question);
    QPushButton* del = box.addButton(moves ? QStringLiteral("&Move to Junk") : QStringLiteral("&Delete"),
                                     QMessageBox::DestructiveRole);
    QPushButton* simulate = box.addButton(QStringLiteral("&Simulate"), QMessageBox::ActionRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    // Return and Escape both mean Cancel: deleting takes a deliberate click
    // (or Alt+D).
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    // A question asked whatever the tick says offers no tick.
    QCheckBox* again = nullptr;
    if (!question.alwaysAsked) {
        again = new QCheckBox(moves ? QStringLiteral("Don't &ask again (when I choose Move to Junk)")
                                    : QStringLiteral("Don't &ask again (when I choose Delete)"),
                              &box);
        box.setCheckBox(again);
    }
    if (deleteQuestionShown_) deleteQuestionShown_(box);
    box.exec();
    dontAskAgain = again && again->isChecked();
    if (box.clickedButton() == del) return EDeleteChoice::Delete;
    if (box.clickedButton() == simulate) return EDeleteChoice::Simulate;
    return EDeleteChoice::Cancel;
}

}  // namespace quillmere::gui
