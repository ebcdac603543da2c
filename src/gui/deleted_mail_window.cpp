#include "gui/deleted_mail_window.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <vector>

#include "core/app_core.h"
#include "core/review_text.h"
#include "gui/qt_user_interface.h"
#include "gui/layer.h"

namespace quillmere::gui {

namespace {

constexpr int kDeletedMailWidth = 760;
constexpr int kDeletedMailHeight = 520;
// Where the entry's journal id and deletion time are kept on its first cell.
constexpr int kIdRole = Qt::UserRole;
constexpr int kTimeRole = Qt::UserRole + 1;

// The time cell shows local time but sorts by the instant.
class CTimeItem : public QTableWidgetItem {
public:
    explicit CTimeItem(std::int64_t at)
        : QTableWidgetItem(QDateTime::fromSecsSinceEpoch(at).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))) {
        setData(kTimeRole, static_cast<qlonglong>(at));
    }
    bool operator<(const QTableWidgetItem& other) const override {
        const qlonglong a = data(kTimeRole).toLongLong(), b = other.data(kTimeRole).toLongLong();
        if (a != b) return a < b;
        return data(kIdRole).toLongLong() < other.data(kIdRole).toLongLong();
    }
};

QTableWidgetItem* TextItem(const std::string& bytes) {
    // A line feed in a header would make a cell two lines high.
    QString text = CQtUserInterface::Decode(bytes);
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return new QTableWidgetItem(text);
}

}  // namespace

CDeletedMailWindow::CDeletedMailWindow(CAppCore& app, QWidget* parent)
    : QWidget(parent, Qt::Window), app_(app) {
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
    keepDays_->setRange(0, CDeletionJournal::kMaxRetentionDays);
    keepDays_->setSpecialValueText(QStringLiteral("always"));
    keepDays_->setSuffix(QStringLiteral(" days"));
    keepDays_->setValue(CDeletionJournal::kDefaultRetentionDays);
    keepDays_->setKeyboardTracking(false);
    keepDays_->setToolTip(QStringLiteral(
        "Entries older than this are removed the next time the journal is opened or written."));
    keepLabel->setBuddy(keepDays_);
    top->addWidget(keepLabel);
    top->addWidget(keepDays_);
    layout->addLayout(top);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    list_ = new QTableWidget(0, ColumnCount, splitter);
    list_->setObjectName(QStringLiteral("deletedMailList"));
    list_->setHorizontalHeaderLabels({QStringLiteral("Time"), QStringLiteral("Account"), QStringLiteral("UID"),
                                      QStringLiteral("From"), QStringLiteral("Subject"),
                                      QStringLiteral("Status")});
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->verticalHeader()->setVisible(false);
    list_->horizontalHeader()->setStretchLastSection(true);
    list_->setWordWrap(false);
    list_->setSortingEnabled(true);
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

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("deletedMailStatus"));
    status_->setTextFormat(Qt::PlainText);
    layout->addWidget(status_);
    resize(kDeletedMailWidth, kDeletedMailHeight);

    connect(search_, &QLineEdit::textChanged, this, [this] { Refresh(); });
    connect(list_, &QTableWidget::currentCellChanged, this, [this](int row) { ShowEntry(row); });
    connect(keepDays_, &QSpinBox::valueChanged, this, [this](int days) { KeepDaysChanged(days); });
    Refresh();
}

CDeletedMailWindow* CDeletedMailWindow::Show(CAppCore& app, QWidget* parent) {
    CDeletedMailWindow* window =
        parent ? parent->findChild<CDeletedMailWindow*>(QStringLiteral("deletedMailWindow"), Qt::FindDirectChildrenOnly)
               : nullptr;
    if (!window) {
        window = new CDeletedMailWindow(app, parent);
        // Without a parent nothing else would free it.
        if (!parent) window->setAttribute(Qt::WA_DeleteOnClose);
    } else {
        window->Refresh();
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void CDeletedMailWindow::Refresh() {
    entries_.clear();
    const std::int64_t shownId =
        list_->currentRow() >= 0 && list_->item(list_->currentRow(), Time)
            ? list_->item(list_->currentRow(), Time)->data(kIdRole).toLongLong()
            : 0;
    {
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
        const QSignalBlocker blockSpin(keepDays_);
        keepDays_->setValue(journal->RetentionDays());
    }
    SJournalQuery query;
    query.text = CQtUserInterface::Encode(search_->text());
    // The texts give From and Subject as the Header window shows them; each
    // is dropped once read (an entry's text is read again when shown).
    query.withStoredText = true;
    std::vector<SJournalEntry> found;
    if (!journal->Query(query, found, &error)) {
        status_->setText(CQtUserInterface::Decode(error));
        return;
    }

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
        e.storedText.clear();
        e.storedText.shrink_to_fit();
        list_->setItem(row, From, TextItem(shown.from));
        list_->setItem(row, Subject, TextItem(shown.subject));
        // A pending entry: the server's answer to QUIT never came, so the
        // message may still be there until the account's next check tells.
        list_->setItem(row, Status, TextItem(e.pending ? e.status + " (pending)" : e.status));
        ++row;
        const std::int64_t id = e.id;
        entries_.emplace(id, std::move(e));
    }
    list_->setSortingEnabled(true);
    list_->resizeColumnsToContents();

    const int count = static_cast<int>(found.size());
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
    QTableWidgetItem* item = row >= 0 ? list_->item(row, Time) : nullptr;
    if (!item) return;
    const std::int64_t id = item->data(kIdRole).toLongLong();
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    const SJournalEntry& e = it->second;
    QString why = CQtUserInterface::Decode(e.status);
    if (!e.reasoning.empty()) why += QStringLiteral(": ") + CQtUserInterface::Decode(e.reasoning);
    reason_->setText((e.pending ? QStringLiteral("Pending (the server never confirmed; the "
                                                 "account's next check will tell) from ")
                                : QStringLiteral("Deleted from ")) +
                     CQtUserInterface::Decode(e.account) + QStringLiteral(" as ") + why);
    CDeletionJournal* journal = app_.Journal();
    std::string text, error;
    if (!journal || !journal->StoredText(id, text, &error)) {
        text_->setPlainText(CQtUserInterface::Decode(error));
        return;
    }
    text_->setPlainText(CQtUserInterface::Decode(ReviewStoredText(text)));
}

void CDeletedMailWindow::KeepDaysChanged(int days) {
    CDeletionJournal* journal = app_.Journal();
    if (!journal) return;
    std::string error;
    if (!journal->SetRetentionDays(days, &error)) {
        app_.ui.MessageBox(error, EButtons::Ok, EIcon::Warning);
        const QSignalBlocker block(keepDays_);
        keepDays_->setValue(journal->RetentionDays());
    }
}

}  // namespace quillmere::gui
