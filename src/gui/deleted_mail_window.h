#pragma once
// The "Deleted mail" window: the deletion journal, newest first. One line
// per message a server confirmed as deleted (time, account, UID, From,
// Subject, status), sortable by any column; a click shows why it was
// deleted and the text that was retrieved of it, so a wrongly deleted mail
// can be read and its sender written to. The search box keeps the lines
// whose From or Subject contains what is typed. The spin boxes set how many
// days the journal keeps deleted mail and how much room its whole copies
// may take (kept in the journal itself).
//
// "Save as..." writes the selected messages back as the server sent them:
// one as an .eml file, several to an mbox file. "That was good mail" learns
// the selected messages as good in the learned method and, with "keep the
// sender" ticked (the default), keeps their senders by a "Keep" rule
// (core/journal_actions.h).
//
// The window reads the core's journal (CAppCore::Journal) and holds none of
// its own; it is not modal, so the other windows stay usable beside it.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "journal/deletion_journal.h"
#include "app/journal_actions.h"
#include "gui/layer.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QTableWidget;

namespace quillmere::app {
class CAppCore;
}  // namespace quillmere::app

namespace quillmere::gui {

class CDeletedMailWindow : public QWidget {
    Q_OBJECT
public:
    enum EColumn { Time, Account, Uid, From, Subject, Status, ColumnCount };

    CDeletedMailWindow(CAppCore& app, QWidget* parent = nullptr);

    // Opens the window over `parent` (or raises the one already open there)
    // and reads the journal afresh.
    static CDeletedMailWindow* Show(CAppCore& app, QWidget* parent);

    // Reads the entries matching the search box again.
    void Refresh();

    QTableWidget* List() const { return list_; }
    QLineEdit* SearchBox() const { return search_; }
    QPlainTextEdit* Text() const { return text_; }
    QLabel* Reason() const { return reason_; }
    QSpinBox* KeepDays() const { return keepDays_; }
    QSpinBox* KeepMb() const { return keepMb_; }
    QLabel* StatusLabel() const { return status_; }
    QPushButton* SaveAsButton() const { return saveAs_; }
    QPushButton* GoodButton() const { return good_; }
    QPushButton* PutBackButton() const { return putBack_; }
    QCheckBox* KeepSenderBox() const { return keepSender_; }

    // The journal ids of the selected lines (the current line when none is
    // selected), in the list's order.
    std::vector<std::int64_t> SelectedIds() const;
    void SaveAs();
    void MarkGood();
    // Puts the selected messages back on their IMAP servers.
    void PutBack();
    // What a Put back came to: the status line and, where needed, a box.
    void ShowPutBack(const SPutBackResult& result);
    // What does the putting back (PutBackJournalEntries unless a test
    // sets another).
    using PutBackWork = std::function<SPutBackResult(CAppCore&, const std::vector<std::int64_t>&)>;
    void SetPutBackWork(PutBackWork work) { putBackWork_ = std::move(work); }

private:
    void ShowEntry(int row);
    void KeepDaysChanged(int days);
    void KeepMbChanged(int mb);
    std::string SubjectOf(std::int64_t id) const;

    CAppCore& app_;
    QLineEdit* search_;
    QTableWidget* list_;
    QLabel* reason_;
    QPlainTextEdit* text_;
    QSpinBox* keepDays_;
    QSpinBox* keepMb_;
    QPushButton* saveAs_;
    QPushButton* good_;
    QPushButton* putBack_;
    PutBackWork putBackWork_;
    QCheckBox* keepSender_;
    QLabel* status_;
    // The listed entries by journal id (without their texts).
    std::map<std::int64_t, SJournalEntry> entries_;
};

}  // namespace quillmere::gui
