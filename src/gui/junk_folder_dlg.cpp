/*
 * Builds a modal list for choosing one account's junk folder from an SJunkFolderChoice. Each entry
 * shows text but keeps its folder name under kJunkFolderRole, so notes added to the text never
 * reach the caller. The first entry holds an empty folder, which stands for the server's own Junk
 * folder. Selected reads that role from the current item, and Ask runs the dialog and returns it
 * only after OK.
 */
#include "gui/junk_folder_dlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillmere::gui {

namespace {

// The explicit length makes every byte of the string count as UTF-8, including any embedded zero
// bytes.
QString JunkDlgUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The folder an entry stands for, kept apart from its shown text (which may
// carry a note).
constexpr int kJunkFolderRole = Qt::UserRole + 1;

}  // namespace

CJunkFolderDlg::CJunkFolderDlg(const SJunkFolderChoice& choice, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Junk folder of ") + JunkDlgUtf8(choice.account));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(
        QStringLiteral("The folder the spam of %1 is moved to:").arg(JunkDlgUtf8(choice.account)), this);
    label->setObjectName(QStringLiteral("junkFolderLabel"));
    layout->addWidget(label);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("junkFolderList"));
    list_->setAccessibleName(QStringLiteral("Junk folder"));
    label->setBuddy(list_);
    auto add = [&](const QString& text, const std::string& folder) {
        auto* item = new QListWidgetItem(text, list_);
        item->setData(kJunkFolderRole, JunkDlgUtf8(folder));
        // Whichever matching entry is added last ends up selected. An empty current matches the
        // first entry, whose folder is "".
        if (folder == choice.current) list_->setCurrentItem(item);
    };
    QString serverJunk = QString::fromLatin1(kServerJunkText);
    // For example, a serverJunk of "Spam" makes the first entry read "(the server's Junk folder):
    // Spam", while its stored folder stays "".
    if (!choice.serverJunk.empty()) serverJunk += QStringLiteral(": ") + JunkDlgUtf8(choice.serverJunk);
    add(serverJunk, std::string());
    // Starts true for an empty current because the first entry already stands for it, so "(not on
    // the server)" is never added for "".
    bool currentListed = choice.current.empty();
    for (const std::string& folder : choice.folders) {
        add(JunkDlgUtf8(folder), folder);
        if (folder == choice.current) currentListed = true;
    }
    // A chosen folder the server no longer lists stays visible, so that
    // the dialog shows the choice in effect rather than hiding it.
    if (!currentListed) add(JunkDlgUtf8(choice.current) + QStringLiteral(" (not on the server)"), choice.current);
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    layout->addWidget(buttons);
    resize(380, 320);
}

std::string CJunkFolderDlg::Selected() const {
    const QListWidgetItem* item = list_->currentItem();
    // With no current item this gives "", the same as the server entry; Ask tells the two apart.
    return item ? item->data(kJunkFolderRole).toString().toStdString() : std::string();
}

bool CJunkFolderDlg::Ask(std::string& chosen) {
    // Cancel, closing the window, or OK with nothing selected all return false and leave chosen
    // unchanged.
    if (exec() != QDialog::Accepted || !list_->currentItem()) return false;
    chosen = Selected();
    return true;
}

}  // namespace quillmere::gui
