/*
 * Keeps a top-level window over the deletion journal: search and retention boxes at the top, a
 * sortable table of entries, the chosen entry's reason and stored text below, and buttons to save,
 * learn as good mail or put back. Refresh rebuilds the table from a journal Query and keeps every
 * entry, without its text, in entries_ keyed by journal id; the Time cell of each row carries that
 * id, and ShowEntry, SelectedIds and SubjectOf find rows and entries through it. Saving and
 * learning as good run at once, while putting back and taking mail out of Junk run as core jobs
 * whose results return through a QPointer that may have gone null. A refresher registered with the
 * user interface refreshes the window whenever the journal changes, or marks it stale until it is
 * shown.
 */
#include "gui/deleted_mail_window.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QGuiApplication>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "app/app_core.h"
#include "app/journal_actions.h"
#include "operations/mail_commands.h"
#include "messages/review_text.h"
#include "presenters/window_words.h"
#include "gui/qt_user_interface.h"
#include "gui/qt_accessible_names.h"
#include "gui/layer.h"

namespace quillmere::gui {

namespace {

// Wide enough for a From and a Subject side by side, high enough for a
// dozen lines above the text; at most most of the screen.
constexpr int kDeletedMailWidth = 1040;
constexpr int kDeletedMailHeight = 720;
// The window takes at most 85% of the available screen in each direction.
constexpr double kDeletedMailScreenShare = 0.85;
// Where the entry's journal id and deletion time are kept on its first cell.
constexpr int kIdRole = Qt::UserRole;
// Both roles live on the Time cell only; every other cell carries plain text.
constexpr int kTimeRole = Qt::UserRole + 1;

// The time cell shows local time but sorts by the instant.
class CTimeItem : public QTableWidgetItem {
public:
    // The cell text is the instant in local time; the raw seconds stay on kTimeRole for sorting.
    explicit CTimeItem(std::int64_t at)
        : QTableWidgetItem(QDateTime::fromSecsSinceEpoch(at).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))) {
        setData(kTimeRole, static_cast<qlonglong>(at));
    }
    // Entries deleted within the same second are ordered by journal id, so their order does not
    // change from one sort to the next.
    bool operator<(const QTableWidgetItem& other) const override {
        const qlonglong a = data(kTimeRole).toLongLong(), b = other.data(kTimeRole).toLongLong();
        if (a != b) return a < b;
        return data(kIdRole).toLongLong() < other.data(kIdRole).toLongLong();
    }
};

QTableWidgetItem* TextItem(const std::string& bytes) {
    // A line feed in a header would make a cell two lines high.
    QString text = CQtUserInterface::Decode(bytes);
    // Each CR and each LF becomes a space of its own, so a CRLF turns into two spaces.
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return new QTableWidgetItem(text);
}

}  // namespace

CDeletedMailWindow::CDeletedMailWindow(CAppCore& app, QWidget* parent, CQtUserInterface* ui)
    : QWidget(parent, Qt::Window), app_(app), ui_(ui) {
    setObjectName(QStringLiteral("deletedMailWindow"));
    setWindowTitle(QStringLiteral("Deleted mail"));

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("deletedMailSearch"));
    search_->setPlaceholderText(QStringLiteral("Search From and Subject"));
    search_->setClearButtonEnabled(true);
    top->addWidget(search_, 1);
    auto* keepLabel = new QLabel(QStringLiteral("Keep deleted mail for"), this);
    keepDays_ = new QSpinBox(this);
    keepDays_->setObjectName(QStringLiteral("deletedMailKeepDays"));
    // The minimum, 0, shows as "always" instead of a number of days.
    keepDays_->setRange(0, CDeletionJournal::kMaxRetentionDays);
    keepDays_->setSpecialValueText(QStringLiteral("always"));
    keepDays_->setSuffix(QStringLiteral(" days"));
    keepDays_->setValue(CDeletionJournal::kDefaultRetentionDays);
    // With keyboard tracking off, typing a number sends one value when it is confirmed, not one
    // for each digit; the arrows still send every step.
    keepDays_->setKeyboardTracking(false);
    keepDays_->setToolTip(QStringLiteral(
        "Entries older than this are removed the next time the journal is opened or written."));
    keepLabel->setBuddy(keepDays_);
    top->addWidget(keepLabel);
    top->addWidget(keepDays_);
    auto* mbLabel = new QLabel(QStringLiteral("whole copies within"), this);
    keepMb_ = new QSpinBox(this);
    keepMb_->setObjectName(QStringLiteral("deletedMailKeepMb"));
    keepMb_->setRange(0, CDeletionJournal::kMaxCopyLimitMb);
    keepMb_->setSpecialValueText(QStringLiteral("no limit"));
    keepMb_->setSuffix(QStringLiteral(" MB"));
    // The arrows move the limit in steps of 100 MB.
    keepMb_->setSingleStep(100);
    keepMb_->setValue(CDeletionJournal::kDefaultCopyLimitMb);
    keepMb_->setKeyboardTracking(false);
    keepMb_->setToolTip(QStringLiteral(
        "Whole copies of deleted messages, compressed, are kept within this size; past it the oldest "
        "copies go first (their entries stay)."));
    mbLabel->setBuddy(keepMb_);
    top->addWidget(mbLabel);
    top->addWidget(keepMb_);
    layout->addLayout(top);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    list_ = new QTableWidget(0, ColumnCount, splitter);
    list_->setObjectName(QStringLiteral("deletedMailList"));
    list_->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("Account"), QStringLiteral("UID"),
                                      QStringLiteral("From"), QStringLiteral("Subject"),
                                      QStringLiteral("Status")});
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->verticalHeader()->setVisible(false);
    list_->horizontalHeader()->setStretchLastSection(true);
    list_->setWordWrap(false);
    list_->setSortingEnabled(true);
    // Newest first until the user clicks another heading.
    list_->sortByColumn(Time, Qt::DescendingOrder);

    auto* below = new QWidget(splitter);
    auto* belowLayout = new QVBoxLayout(below);
    belowLayout->setContentsMargins(0, 0, 0, 0);
    reason_ = new QLabel(below);
    reason_->setObjectName(QStringLiteral("deletedMailReason"));
    reason_->setWordWrap(true);
    reason_->setTextFormat(Qt::PlainText);
    reason_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_ = new QPlainTextEdit(below);
    text_->setObjectName(QStringLiteral("deletedMailText"));
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    belowLayout->addWidget(reason_);
    belowLayout->addWidget(text_, 1);
    splitter->addWidget(list_);
    splitter->addWidget(below);
    layout->addWidget(splitter, 1);

    auto* actions = new QHBoxLayout;
    saveAs_ = new QPushButton(QStringLiteral("Save as..."), this);
    saveAs_->setObjectName(QStringLiteral("deletedMailSaveAs"));
    saveAs_->setToolTip(QStringLiteral("Save the selected message as an .eml file, several as an mbox file."));
    good_ = new QPushButton(QStringLiteral("That was good mail"), this);
    good_->setObjectName(QStringLiteral("deletedMailGood"));
    good_->setToolTip(QStringLiteral(
        "Learn the selected messages as good mail; those moved to Junk go back where they came from."));
    putBack_ = new QPushButton(QStringLiteral("Put back"), this);
    putBack_->setObjectName(QStringLiteral("deletedMailPutBack"));
    putBack_->setToolTip(QStringLiteral(
        "Put the selected messages back on their IMAP server, into the folder they were deleted or moved "
        "to Junk from; each is put back once."));
    // PutBack runs whatever this callable holds; it is copied into each job, so replacing it later
    // does not touch a job that is already running.
    putBackWork_ = [](CAppCore& app, const std::vector<std::int64_t>& ids) { return PutBackJournalEntries(app, ids); };
    keepSender_ = new QCheckBox(QStringLiteral("keep the sender"), this);
    keepSender_->setObjectName(QStringLiteral("deletedMailKeepSender"));
    // Checked by default, so learning as good mail also passes the keep-sender choice as true
    // unless it is unticked.
    keepSender_->setChecked(true);
    keepSender_->setToolTip(QStringLiteral("A \"Keep\" rule for the sender, so that its mail is never marked again."));
    actions->addWidget(saveAs_);
    actions->addWidget(good_);
    actions->addWidget(putBack_);
    actions->addWidget(keepSender_);
    actions->addStretch(1);
    layout->addLayout(actions);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("deletedMailStatus"));
    status_->setTextFormat(Qt::PlainText);
    layout->addWidget(status_);
    QSize size(kDeletedMailWidth, kDeletedMailHeight);
    // Example: with 1280 by 800 pixels available, the bound is 1088 by 680, so the window opens at
    // 1040 by 680.
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * kDeletedMailScreenShare);
    resize(size);
    // The list gets the larger share; the text below still shows a page.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    // Names for assistive technology where no caption or label gives one.
    CQtAccessibleNames::Apply(this, {{"deletedMailSearch", "Search From and Subject"},
                                     {"deletedMailText", "Text of the deleted message"}});
    CQtAccessibleNames::NameTable(list_, QStringLiteral("Deleted messages"));

    connect(search_, &QLineEdit::textChanged, this, [this] { Refresh(); });
    // currentCellChanged gives the new row first; the other arguments are ignored.
    connect(list_, &QTableWidget::currentCellChanged, this, [this](int row) { ShowEntry(row); });
    connect(keepDays_, &QSpinBox::valueChanged, this, [this](int days) { KeepDaysChanged(days); });
    connect(keepMb_, &QSpinBox::valueChanged, this, [this](int mb) { KeepMbChanged(mb); });
    connect(saveAs_, &QPushButton::clicked, this, [this] { SaveAs(); });
    connect(good_, &QPushButton::clicked, this, [this] { MarkGood(); });
    connect(putBack_, &QPushButton::clicked, this, [this] { PutBack(); });
    // Whatever writes the journal (a deletion, a move, a put back, a check
    // that settles) shows here at once; hidden, the window reads it when shown.
    if (ui_)
        ui_->SetRefresher(EPane::DeletedMail, [this] {
            if (isVisible()) Refresh();
            else stale_ = true;
        }, this);
    Refresh();
}

CDeletedMailWindow::~CDeletedMailWindow() {
    // Cleared so that no journal change calls into a window that no longer exists.
    if (ui_) ui_->SetRefresher(EPane::DeletedMail, {}, nullptr);
}

void CDeletedMailWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A change that came while hidden is read once, on the first show after it, and the flag is
    // cleared in the same step.
    if (std::exchange(stale_, false)) Refresh();
}

CDeletedMailWindow* CDeletedMailWindow::Show(CAppCore& app, QWidget* parent, CQtUserInterface* ui) {
    // Only a window that is a direct child of the parent is reused; without a parent each call
    // makes a new window.
    CDeletedMailWindow* window =
        parent ? parent->findChild<CDeletedMailWindow*>(QStringLiteral("deletedMailWindow"), Qt::FindDirectChildrenOnly)
               : nullptr;
    if (!window) {
        window = new CDeletedMailWindow(app, parent, ui);
        // Without a parent nothing else would free it.
        if (!parent) window->setAttribute(Qt::WA_DeleteOnClose);
    } else {
        // A new window has already refreshed in its constructor; a reused one is refreshed here.
        window->Refresh();
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void CDeletedMailWindow::Refresh() {
    entries_.clear();
    // The id of the entry on show is taken before the table is cleared; 0 stands for none and
    // skips the search for it at the end.
    const std::int64_t shownId =
        list_->currentRow() >= 0 && list_->item(list_->currentRow(), Time)
            ? list_->item(list_->currentRow(), Time)->data(kIdRole).toLongLong()
            : 0;
    {
        // With signals blocked, emptying the table sends no cell change, so ShowEntry is not
        // called on rows that are going away.
        const QSignalBlocker blockList(list_);
        list_->setSortingEnabled(false);
        list_->setRowCount(0);
        list_->setSortingEnabled(true);
    }
    text_->clear();
    reason_->clear();

    std::string error;
    CDeletionJournal* journal = app_.Journal(&error);
    if (!journal) {
        status_->setText(QStringLiteral("The deletion journal could not be opened: ") +
                         CQtUserInterface::Decode(error));
        return;
    }
    {
        // Blocked so that showing the journal's own values does not call KeepDaysChanged or
        // KeepMbChanged and write them straight back.
        const QSignalBlocker blockSpin(keepDays_);
        keepDays_->setValue(journal->RetentionDays());
        const QSignalBlocker blockMb(keepMb_);
        keepMb_->setValue(journal->CopyLimitMb());
    }
    SJournalQuery query;
    // An empty search text goes to the query as well; the status line then leaves out "found".
    query.text = CQtUserInterface::Encode(search_->text());
    // The texts give From and Subject as the Header window shows them; each
    // is dropped once read (an entry's text is read again when shown).
    query.withStoredText = true;
    std::vector<SJournalEntry> found;
    if (!journal->Query(query, found, &error)) {
        status_->setText(CQtUserInterface::Decode(error));
        return;
    }

    // The blocker lasts to the end of the method, which is why the restored row below has to call
    // ShowEntry itself.
    const QSignalBlocker blockList(list_);
    // Rows go in unsorted, then sort once by the heading's choice.
    list_->setSortingEnabled(false);
    list_->setRowCount(static_cast<int>(found.size()));
    int row = 0;
    for (SJournalEntry& e : found) {
        auto* time = new CTimeItem(e.deletedAt);
        time->setData(kIdRole, static_cast<qlonglong>(e.id));
        time->setToolTip(QString::fromStdString(CDeletionJournal::TimeText(e.deletedAt)));
        list_->setItem(row, Time, time);
        list_->setItem(row, Account, TextItem(e.account));
        list_->setItem(row, Uid, TextItem(e.uid));
        const SReviewHeader shown = ReviewHeaderOf(e.storedText, e.from, e.subject);
        // The text is freed before the entry is kept, so entries_ holds no message texts;
        // ShowEntry reads the text again from the journal.
        e.storedText.clear();
        e.storedText.shrink_to_fit();
        list_->setItem(row, From, TextItem(shown.from));
        list_->setItem(row, Subject, TextItem(shown.subject));
        // A pending entry: the server's answer to QUIT never came, so the
        // message may still be there until the account's next check tells.
        // A moved entry: an IMAP account moved the message to its junk
        // folder, where it still is, until it is put back.
        list_->setItem(row, Status, TextItem(e.pending     ? e.status + " (pending)"
                                             : e.putBackAt ? e.status + " (put back)"
                                             : e.moved     ? e.status + " (moved to Junk)"
                                                           : e.status));
        ++row;
        // The id is read before the entry is moved into the map.
        const std::int64_t id = e.id;
        entries_.emplace(id, std::move(e));
    }
    list_->setSortingEnabled(true);
    list_->resizeColumnsToContents();

    const int count = static_cast<int>(found.size());
    // Example: three entries while a search is typed read "3 deleted messages found in" followed
    // by the journal's path.
    QString status = count == 1 ? QStringLiteral("1 deleted message") : QStringLiteral("%1 deleted messages").arg(count);
    if (!search_->text().isEmpty()) status += QStringLiteral(" found");
    status_->setText(status + QStringLiteral(" in ") + CQtUserInterface::Decode(journal->Path()));

    // The entry shown before stays shown when it is still listed.
    for (int r = 0; shownId != 0 && r < list_->rowCount(); ++r) {
        if (list_->item(r, Time)->data(kIdRole).toLongLong() == shownId) {
            list_->setCurrentCell(r, Time);
            ShowEntry(r);
            break;
        }
    }
}

void CDeletedMailWindow::ShowEntry(int row) {
    text_->clear();
    reason_->clear();
    // row is -1 when no cell is current, which leaves both panes empty.
    QTableWidgetItem* item = row >= 0 ? list_->item(row, Time) : nullptr;
    if (!item) return;
    const std::int64_t id = item->data(kIdRole).toLongLong();
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    const SJournalEntry& e = it->second;
    QString why = CQtUserInterface::Decode(e.status);
    if (!e.reasoning.empty()) why += QStringLiteral(": ") + CQtUserInterface::Decode(e.reasoning);
    QString putBack;
    if (e.putBackAt != 0)
        putBack = QStringLiteral("Put back on ") +
                  QDateTime::fromSecsSinceEpoch(e.putBackAt).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                  QStringLiteral(" (it is in its folder again, and is not put back twice). ");
    // Example: a pending entry of account "a" with status "Spam" and no reasoning reads "Pending
    // (...) from a as Spam"; a moved entry that was put back starts with the put-back sentence,
    // then "Moved to Junk on a as Spam".
    reason_->setText(putBack +
                     (e.pending ? QStringLiteral("Pending (the server never confirmed; the "
                                                 "account's next check will tell) from ")
                      : e.moved && e.putBackAt == 0 ? QStringLiteral("Moved to Junk (the message is in the junk "
                                                                     "folder on the server) on ")
                      : e.moved                     ? QStringLiteral("Moved to Junk on ")
                                                    : QStringLiteral("Deleted from ")) +
                     CQtUserInterface::Decode(e.account) + QStringLiteral(" as ") + why);
    CDeletionJournal* journal = app_.Journal();
    std::string text, error;
    // When the text cannot be read, the text pane shows the error instead of the message.
    if (!journal || !journal->StoredText(id, text, &error)) {
        text_->setPlainText(CQtUserInterface::Decode(error));
        return;
    }
    text_->setPlainText(CQtUserInterface::Decode(ReviewStoredText(text)));
}

void CDeletedMailWindow::KeepDaysChanged(int days) {
    // While the scope lasts, message boxes come up in front of this window.
    const CQtUserInterface::COwnerScope owner(ui_, this);
    CDeletionJournal* journal = app_.Journal();
    if (!journal) return;
    std::string error;
    // On failure the user sees the error and the box returns to the journal's stored value,
    // without sending a change of its own.
    if (!journal->SetRetentionDays(days, &error)) {
        app_.Ui().MessageBox(error, EButtons::Ok, EIcon::Warning);
        const QSignalBlocker block(keepDays_);
        keepDays_->setValue(journal->RetentionDays());
    }
}

void CDeletedMailWindow::KeepMbChanged(int mb) {
    const CQtUserInterface::COwnerScope owner(ui_, this);
    CDeletionJournal* journal = app_.Journal();
    if (!journal) return;
    std::string error;
    // Like the days: stored now, applied when the journal is next opened
    // or written, since the spin box passes through smaller sizes on the
    // way to the one meant.
    if (!journal->SetCopyLimitMb(mb, &error)) {
        app_.Ui().MessageBox(error, EButtons::Ok, EIcon::Warning);
        const QSignalBlocker block(keepMb_);
        keepMb_->setValue(journal->CopyLimitMb());
    }
}

std::vector<std::int64_t> CDeletedMailWindow::SelectedIds() const {
    std::set<int> rows;
    // The set holds each row once, in ascending view order, so the ids come in the order the table
    // shows them now.
    for (const QModelIndex& index : list_->selectionModel()->selectedRows(Time)) rows.insert(index.row());
    // With nothing selected, the current row alone counts.
    if (rows.empty() && list_->currentRow() >= 0) rows.insert(list_->currentRow());
    std::vector<std::int64_t> ids;
    for (const int row : rows)
        if (QTableWidgetItem* item = list_->item(row, Time)) ids.push_back(item->data(kIdRole).toLongLong());
    return ids;
}

// Looks up the subject as the table shows it, line breaks already turned into spaces.
std::string CDeletedMailWindow::SubjectOf(std::int64_t id) const {
    for (int r = 0; r < list_->rowCount(); ++r) {
        QTableWidgetItem* item = list_->item(r, Time);
        if (item && item->data(kIdRole).toLongLong() == id && list_->item(r, Subject))
            return CQtUserInterface::Encode(list_->item(r, Subject)->text());
    }
    // An id no longer listed, e.g. after a search filtered it out, is named by its number.
    return std::to_string(id);
}

void CDeletedMailWindow::SaveAs() {
    const CQtUserInterface::COwnerScope owner(ui_, this);
    const std::vector<std::int64_t> ids = SelectedIds();
    if (ids.empty()) {
        app_.Ui().MessageBox("Select the deleted messages to save first.");
        return;
    }
    CDeletionJournal* journal = app_.Journal();
    if (!journal) return;
    // One message is saved as an .eml file; two or more go into one mbox file.
    const bool one = ids.size() == 1;
    SFileDialog dialog;
    dialog.save = true;
    dialog.initialPath = one ? "message.eml" : "deleted.mbox";
    dialog.filters = one ? std::vector<std::pair<std::string, std::string>>{{"Mail message (*.eml)", "*.eml"}}
                         : std::vector<std::pair<std::string, std::string>>{{"Mailbox (*.mbox)", "*.mbox"}};
    std::string path;
    // A cancelled file dialog leaves everything as it was.
    if (!app_.Ui().ChooseFile(dialog, path)) return;
    // The form follows the name; a name without it gets it.
    path = AppendExtensionIfMissing(path, one ? ".eml" : ".mbox");
    const SRestoreResult result = RestoreJournalEntries(*journal, ids, path);
    if (!result.ok) {
        app_.Ui().MessageBox("The deleted mail could not be saved to " + path + ".\r\n\r\n" + result.error,
                           EButtons::Ok, EIcon::Warning);
        return;
    }
    // The count is what was written, which may be fewer than the messages selected.
    status_->setText(QStringLiteral("%1 saved to ")
                         .arg(result.written == 1 ? QStringLiteral("1 message")
                                                  : QStringLiteral("%1 messages").arg(result.written)) +
                     CQtUserInterface::Decode(path));
    // Partial messages were saved from their retrieved text; unreadable ones were not saved at
    // all, and both are listed by subject.
    if (!result.partial.empty() || !result.unreadable.empty()) {
        std::string text = "Not every message could be saved whole:";
        for (const SPartialRestore& p : result.partial)
            text += "\r\n\r\n\"" + SubjectOf(p.id) + "\" has " + p.why +
                    "; it was saved from the text that was retrieved of it (the header and the first lines).";
        for (const SPartialRestore& p : result.unreadable)
            text += "\r\n\r\n\"" + SubjectOf(p.id) + "\" was not saved: " + p.why;
        app_.Ui().MessageBox(text, EButtons::Ok, EIcon::Warning);
    }
}

void CDeletedMailWindow::MarkGood() {
    const CQtUserInterface::COwnerScope owner(ui_, this);
    const std::vector<std::int64_t> ids = SelectedIds();
    if (ids.empty()) {
        app_.Ui().MessageBox("Select the deleted messages that were good mail first.");
        return;
    }
    // A message moved to Junk is still on the server: it is learnt from its
    // text there and goes back, which needs the server.
    for (const std::int64_t id : ids) {
        const auto it = entries_.find(id);
        if (it != entries_.end() && InJunk(it->second)) {
            TakeBackGood(ids);
            return;
        }
    }
    // Without any such entry, the learning runs right here, not as a job.
    ShowGood(LearnJournalEntriesAsGood(app_, ids, keepSender_->isChecked()), ids.size());
}

void CDeletedMailWindow::ShowGood(const SGoodResult& result, std::size_t count) {
    const CQtUserInterface::COwnerScope owner(ui_, this);
    if (!result.ok) {
        app_.Ui().MessageBox("The messages could not be learnt as good mail.\r\n\r\n" + result.error,
                           EButtons::Ok, EIcon::Warning);
        return;
    }
    // The count is the number of ids asked for, not a count the learning returned.
    std::string text = count == 1 ? "Learnt as good mail" : "Learnt " + std::to_string(count) + " messages as good mail";
    if (result.learnt.moved > 0) text += " (" + std::to_string(result.learnt.moved) + " had been learnt as spam)";
    text += ".";
    if (!result.keptSenders.empty()) {
        text += " Kept: ";
        for (std::size_t i = 0; i < result.keptSenders.size(); ++i)
            text += (i ? ", " : "") + result.keptSenders[i];
        text += ".";
    }
    if (!result.alreadyKept.empty()) text += " Already kept: " + std::to_string(result.alreadyKept.size()) + ".";
    status_->setText(CQtUserInterface::Decode(text));
    // Learning it does not bring the mail back: offer the file a mail
    // program can take it from.
    const std::string offer = count == 1
        ? "Save the message as a file, to put it back into your mail program?"
        : "Save the messages to a mailbox file, to put them back into your mail program?";
    // A Yes runs SaveAs, which reads the selection again as it is at that moment.
    if (app_.Ui().MessageBox(text + "\r\n\r\n" + offer, EButtons::YesNo, EIcon::Question) == EAnswer::Yes)
        SaveAs();
}

void CDeletedMailWindow::TakeBackGood(const std::vector<std::int64_t>& ids) {
    // Shared between the job, which fills it, and the callable that follows, which reads it.
    auto result = std::make_shared<SGoodMailResult>();
    // Questions the job asks (a certificate to trust) come in front of this
    // window too, until it ends.
    auto owner = std::make_shared<CQtUserInterface::COwnerScope>(ui_, this);
    const bool keepSender = keepSender_->isChecked();
    const bool ran = app_.RunJob(
        [&app = app_, ids, keepSender, result] { *result = TakeBackGoodMail(app, ids, keepSender); },
        [window = QPointer<CDeletedMailWindow>(this), result, owner, count = ids.size()]() mutable {
            // The scope ends even when the window is gone.
            owner.reset();
            // A window closed during the job leaves the result unshown.
            if (!window) return;
            const CQtUserInterface::COwnerScope scope(window->ui_, window);
            if (!result->good.ok) {
                window->app_.Ui().MessageBox(
                    "The messages could not be learnt as good mail.\r\n\r\n" + result->good.error, EButtons::Ok,
                    EIcon::Warning);
                return;
            }
            std::string text = count == 1 ? "Learnt as good mail"
                                          : "Learnt " + std::to_string(count) + " messages as good mail";
            if (result->good.learnt.moved > 0)
                text += " (" + std::to_string(result->good.learnt.moved) + " had been learnt as spam)";
            text += ".";
            if (result->back.putBack > 0)
                text += result->back.putBack == 1 ? " 1 message moved back out of Junk."
                                                  : " " + std::to_string(result->back.putBack) +
                                                        " messages moved back out of Junk.";
            window->status_->setText(CQtUserInterface::Decode(text));
            std::string problems;
            for (const SPutBackResult::SNotPutBack& n : result->back.notPutBack)
                problems += "\r\n\r\n\"" + window->SubjectOf(n.id) + "\": " + n.why + ".";
            if (!result->back.journalWarning.empty()) problems += "\r\n\r\n" + result->back.journalWarning;
            if (!problems.empty())
                window->app_.Ui().MessageBox(text + " Not every message could be moved back:" + problems, EButtons::Ok,
                                             EIcon::Warning);
        });
    // RunJob returns false when the job was not started; only the status line tells the user.
    if (!ran) status_->setText(QString::fromLatin1(CWindowWords::kBusyText));
}

void CDeletedMailWindow::PutBack() {
    const CQtUserInterface::COwnerScope scope(ui_, this);
    const std::vector<std::int64_t> ids = SelectedIds();
    if (ids.empty()) {
        app_.Ui().MessageBox("Select the deleted messages to put back first.");
        return;
    }
    // Questions the job asks come in front of this window too.
    auto owner = std::make_shared<CQtUserInterface::COwnerScope>(ui_, this);
    // It talks to the servers: the core's job, one at a time with the
    // others, the window alive meanwhile. The window may be closed before
    // it ends; its result is then only learnt by the journal.
    auto result = std::make_shared<SPutBackResult>();
    const bool ran = app_.RunJob(
        [work = putBackWork_, &app = app_, ids, result] { *result = work(app, ids); },
        [window = QPointer<CDeletedMailWindow>(this), result, owner]() mutable {
            owner.reset();
            // The result is shown only while the window still exists.
            if (window) window->ShowPutBack(*result);
        });
    if (!ran) status_->setText(QString::fromLatin1(CWindowWords::kBusyText));
}

void CDeletedMailWindow::ShowPutBack(const SPutBackResult& result) {
    const CQtUserInterface::COwnerScope owner(ui_, this);
    // An error means the put back failed as a whole, so no per-message list is shown.
    if (!result.error.empty()) {
        app_.Ui().MessageBox("The messages could not be put back.\r\n\r\n" + result.error, EButtons::Ok,
                           EIcon::Warning);
        return;
    }
    status_->setText(result.putBack == 1 ? QStringLiteral("1 message put back on the server")
                                         : QStringLiteral("%1 messages put back on the server").arg(result.putBack));
    if (!result.notPutBack.empty() || !result.journalWarning.empty()) {
        // With only a journal warning the box shows that warning alone, without the heading or
        // separators before it.
        std::string text = result.notPutBack.empty() ? std::string() : "Not every message could be put back:";
        for (const SPutBackResult::SNotPutBack& n : result.notPutBack)
            text += "\r\n\r\n\"" + SubjectOf(n.id) + "\": " + n.why + ".";
        if (!result.journalWarning.empty()) text += (text.empty() ? "" : "\r\n\r\n") + result.journalWarning;
        app_.Ui().MessageBox(text, EButtons::Ok, EIcon::Warning);
    }
}

}  // namespace quillmere::gui
