/*
 * Lets the user list mail folders as spam or good and teaches the learned method every message in
 * them. Paths are kept in each list item as decoded text and turned back into file name bytes
 * whenever the core needs them; Sources() flattens the spam list, then the good list, into the
 * order the learning reads them. Learn() snapshots that order into reading_ and readingItems_, so
 * index i of both names the same source, and runs CFolderLearning as a core job. Its progress
 * callback feeds ShowProgress, which walks current_ forward as messages from later sources arrive.
 * ShowEnd and ShowResult then paint the final counts and the result line.
 */
#include "gui/dlg_learn_folders.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <fstream>
#include <memory>

#include "base/context.h"
#include "app/app_core.h"
#include "passes/learned_ready.h"
#include "identifier/learned_identifier.h"
#include "passes/tarnwick.h"
#include "messages/mail_folder_reader.h"
#include "gui/qt_accessible_names.h"
#include "gui/layer.h"

namespace quillmere::gui {

namespace {

// Counts are painted at most this often while the folders are read.
constexpr int kLearnFoldersPaintMs = 100;

// Converts the core's file name bytes to text with Qt's local file name decoding;
// LearnFoldersPathBytes is its inverse, so a listed path round-trips to the same bytes.
QString LearnFoldersPathText(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}
std::string LearnFoldersPathBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}
// The path a list entry stands for.
std::string LearnFoldersPathOf(const QTreeWidgetItem* item) {
    // Reads the path from the item's user data rather than its visible text, and compares it as
    // bytes.
    return LearnFoldersPathBytes(item->data(0, Qt::UserRole).toString());
}

// The cast picks QString::number's unsigned 64-bit overload for any size_t.
QString LearnFoldersCount(std::size_t n) { return QString::number(static_cast<qulonglong>(n)); }

// Whether a file begins as a saved message does: with a header line.
bool LearnFoldersLooksLikeMessage(const std::string& path) {
    // Reads at most the first 4096 bytes. A shorter file is cut to what gcount reports, and a file
    // that cannot be opened leaves an empty start for the check.
    std::ifstream in(path, std::ios::binary);
    std::string start(4096, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(in.gcount()));
    return NormaliseMessageText(start);
}

// Mail folders live in hidden folders (~/.thunderbird, ~/.local/share/...),
// which a file dialog hides unless told otherwise.
QStringList LearnFoldersAsk(QWidget* parent, bool folder) {
    QFileDialog dialog(parent, folder ? QStringLiteral("Add folder") : QStringLiteral("Add file"),
                       QDir::homePath());
    // Hidden entries are listed as well; "." and ".." are left out.
    dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    if (folder) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFiles);
        // Thunderbird's mbox files have no extension.
        dialog.setNameFilters({QStringLiteral("All files (*)"),
                               QStringLiteral("Saved messages (*.eml)")});
    }
    // A cancelled dialog yields an empty list, so Add adds nothing but still clears the result
    // line.
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

}  // namespace

CDlgLearnFolders::CDlgLearnFolders(CAppCore& app, CTarnwick& twk, QWidget* parent)
    : QDialog(parent), app_(app), twk_(twk) {
    setObjectName(QStringLiteral("learnFoldersWindow"));
    setWindowTitle(QStringLiteral("Learn from mail folders"));
    setModal(true);
    setSizeGripEnabled(true);
    // The default chooser, used until SetChooser replaces it; Add does nothing if it is ever
    // empty.
    choose_ = [this](bool folder) { return LearnFoldersAsk(this, folder); };

    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        QStringLiteral(
            "The learned method learns every message of the spam folders as spam and every "
            "message of the good folders as good. A folder is an mbox file (Thunderbird keeps "
            "each folder as one, such as Junk or Inbox), a Maildir (KMail, Evolution), a folder "
            "of .eml files, or one .eml file. Each message is learnt whole, so that what it "
            "says below its first lines is known when a check's first lines of other mail say "
            "it. A message learnt before counts once."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* lists = new QHBoxLayout;
    // Fills spam_ and good_, whose button lambdas hold references to these members.
    lists->addWidget(BuildList(spam_, true));
    lists->addWidget(BuildList(good_, false));
    layout->addLayout(lists, 1);

    progressText_ = new QLabel(this);
    progressText_->setObjectName(QStringLiteral("progressText"));
    // The label's width hint is ignored, so a long path in the progress text does not widen the
    // dialog.
    progressText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(progressText_);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setToolTip(QStringLiteral("Folders read"));
    // A placeholder range; Learn sets the maximum to the number of sources.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->setFormat(QStringLiteral("%v of %m"));
    // "0 of 1" before anything is listed would say nothing true.
    progress_->setTextVisible(false);
    layout->addWidget(progress_);
    resultLine_ = new QLabel(this);
    resultLine_->setObjectName(QStringLiteral("result"));
    resultLine_->setWordWrap(true);
    // The result can be selected with the mouse and copied.
    resultLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    resultLine_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(resultLine_);

    auto* buttons = new QHBoxLayout;
    learn_ = new QPushButton(QStringLiteral("&Learn"), this);
    learn_->setObjectName(QStringLiteral("learn"));
    learn_->setToolTip(QStringLiteral("Learn every message of the listed folders"));
    stop_ = new QPushButton(QStringLiteral("&Stop"), this);
    stop_->setObjectName(QStringLiteral("stop"));
    stop_->setToolTip(QStringLiteral(
        "Stop after the message being read; everything read until then stays learnt"));
    close_ = new QPushButton(QStringLiteral("&Close"), this);
    close_->setObjectName(QStringLiteral("close"));
    // With auto-default off, none of the buttons becomes the dialog's default when it gets focus.
    for (QPushButton* b : {learn_, stop_, close_}) b->setAutoDefault(false);
    buttons->addWidget(learn_);
    buttons->addWidget(stop_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    layout->addLayout(buttons);

    connect(learn_, &QPushButton::clicked, this, [this] { Learn(); });
    connect(stop_, &QPushButton::clicked, this, [this] {
        if (!running_) return;
        // The learning was handed this same flag and checks it between messages. The Yield in its
        // progress callback is what lets this click be handled at all.
        twk_.Context().stopFlag = true;
        stop_->setEnabled(false);
        progressText_->setText(QStringLiteral("Stopping after this message.."));
    });
    // Close goes through reject(), which only sets the stop flag while a run is on.
    connect(close_, &QPushButton::clicked, this, [this] { reject(); });

    resize(640, 480);
    // The two lists' buttons share their captions: each is named for
    // assistive technology with its list.
    CQtAccessibleNames::Apply(this, {{"spamFolders", "Spam folders"},
                                     {"spamAddFolder", "Add spam folder"},
                                     {"spamAddFile", "Add spam file"},
                                     {"spamRemove", "Remove from spam folders"},
                                     {"goodFolders", "Good folders"},
                                     {"goodAddFolder", "Add good folder"},
                                     {"goodAddFile", "Add good file"},
                                     {"goodRemove", "Remove from good folders"}});
    // Gives the starting state: the add buttons are enabled, Learn is disabled because both lists
    // are empty, and Stop is disabled.
    SetRunning(false);
}

QWidget* CDlgLearnFolders::BuildList(SList& into, bool spam) {
    into.spam = spam;
    const QString prefix = spam ? QStringLiteral("spam") : QStringLiteral("good");
    auto* box = new QGroupBox(
        spam ? QStringLiteral("Spam folders") : QStringLiteral("Good folders"), this);
    auto* v = new QVBoxLayout(box);
    // Column 0 holds the path; column 1 holds the messages read from it in the last Learn.
    into.list = new QTreeWidget(box);
    into.list->setObjectName(prefix + QStringLiteral("Folders"));
    into.list->setColumnCount(2);
    into.list->setHeaderLabels({QStringLiteral("Folder or file"), QStringLiteral("Read")});
    into.list->setRootIsDecorated(false);
    // Several entries can be selected and removed at once.
    into.list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    into.list->header()->setStretchLastSection(false);
    into.list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    into.list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    into.list->setToolTip(spam ? QStringLiteral("Every message here is learnt as spam")
                               : QStringLiteral("Every message here is learnt as good mail"));
    v->addWidget(into.list, 1);
    auto* row = new QHBoxLayout;
    into.addFolder = new QPushButton(QStringLiteral("Add folder\u2026"), box);
    into.addFolder->setObjectName(prefix + QStringLiteral("AddFolder"));
    into.addFolder->setToolTip(QStringLiteral("A Maildir or a folder of .eml files"));
    into.addFile = new QPushButton(QStringLiteral("Add file\u2026"), box);
    into.addFile->setObjectName(prefix + QStringLiteral("AddFile"));
    into.addFile->setToolTip(
        QStringLiteral("An mbox file (such as Thunderbird's Junk) or .eml files"));
    into.remove = new QPushButton(QStringLiteral("Remove"), box);
    into.remove->setObjectName(prefix + QStringLiteral("Remove"));
    for (QPushButton* b : {into.addFolder, into.addFile, into.remove}) {
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    row->addStretch(1);
    v->addLayout(row);

    connect(into.addFolder, &QPushButton::clicked, this, [this, &into] { Add(into, true); });
    connect(into.addFile, &QPushButton::clicked, this, [this, &into] { Add(into, false); });
    connect(into.remove, &QPushButton::clicked, this, [this, &into] { RemoveSelected(into); });
    connect(into.list, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    return box;
}

// --- the lists ----------------------------------------------------------------------

void CDlgLearnFolders::Add(SList& to, bool folder) {
    // The lists cannot change while learning, because readingItems_ points at their items.
    if (running_ || !choose_) return;
    QStringList refused;
    for (const QString& chosen : choose_(folder)) {
        if (chosen.isEmpty()) continue;
        const std::string path = LearnFoldersPathBytes(chosen);
        // A path in either list stays in the one it is in: learning a folder
        // as both spam and good would only move its messages twice.
        bool listed = false;
        // Checks both lists. A path chosen twice in one batch is also refused the second time,
        // because the first one was already added.
        for (const SList* l : {&spam_, &good_})
            for (int i = 0; i < l->list->topLevelItemCount(); ++i)
                if (LearnFoldersPathOf(l->list->topLevelItem(i)) == path) listed = true;
        if (listed) {
            refused << chosen + QStringLiteral(" is listed already.");
            continue;
        }
        // Told now, not after the other folders were read.
        EMailFolderKind kind;
        std::string error;
        // A path the reader cannot classify is refused with the reader's own error text.
        if (!CMailFolderReader::KindOf(path, kind, error)) {
            refused << QString::fromUtf8(error.c_str()) + QLatin1Char('.');
            continue;
        }
        // Any other file passes for one message; picked by mistake (the
        // ".msf" index beside a Thunderbird folder, say) it would only be
        // counted unreadable after the learning.
        if (kind == EMailFolderKind::MessageFile && !LearnFoldersLooksLikeMessage(path)) {
            refused << chosen + QStringLiteral(": neither an mbox file nor a mail message.");
            continue;
        }
        // Both the text and the user data hold the chosen string; LearnFoldersPathOf reads the
        // user data.
        auto* item = new QTreeWidgetItem(to.list);
        item->setText(0, chosen);
        item->setData(0, Qt::UserRole, chosen);
        item->setToolTip(0, chosen);
    }
    // Refusals are joined into one line; when there are none, the line is cleared.
    resultLine_->setText(refused.join(QLatin1Char(' ')));
    UpdateButtons();
}

void CDlgLearnFolders::RemoveSelected(SList& from) {
    if (running_) return;
    // Deleting the items also removes them from the tree.
    qDeleteAll(from.list->selectedItems());
    UpdateButtons();
}

// Spam entries come first, then good ones, each in list order; Learn builds readingItems_ in the
// same order so the indices match.
std::vector<SFolderSource> CDlgLearnFolders::Sources() const {
    std::vector<SFolderSource> sources;
    for (const SList* l : {&spam_, &good_})
        for (int i = 0; i < l->list->topLevelItemCount(); ++i)
            sources.push_back({LearnFoldersPathOf(l->list->topLevelItem(i)), l->spam});
    return sources;
}

// --- learning -----------------------------------------------------------------------

void CDlgLearnFolders::Learn() {
    if (running_) return;
    // A snapshot: the lists are locked from here until the run ends.
    reading_ = Sources();
    if (reading_.empty()) {
        resultLine_->setText(QStringLiteral("Add a spam folder or a good folder first."));
        return;
    }
    readingItems_.clear();
    for (const SList* l : {&spam_, &good_})
        for (int i = 0; i < l->list->topLevelItemCount(); ++i) {
            readingItems_.push_back(l->list->topLevelItem(i));
            // Clears each entry's "Read" count from any earlier run.
            l->list->topLevelItem(i)->setText(1, QString());
        }
    current_ = 0;
    readBefore_ = 0;
    taken_ = 0;
    outcome_ = SFolderLearnResult{};
    // One step per source; the value is the index of the source being read.
    progress_->setRange(0, static_cast<int>(reading_.size()));
    progress_->setValue(0);
    progress_->setTextVisible(true);
    resultLine_->clear();
    progressText_->setText(QStringLiteral("Reading ") +
                           LearnFoldersPathText(reading_.front().path) + QStringLiteral(".."));
    // Invalidated so the first ShowProgress paints without waiting out the throttle.
    shown_.invalidate();
    SetRunning(true);

    // The learning runs as the core's job: in the program on the worker,
    // this dialog's own event loop showing its progress and taking Stop;
    // what it shows of a message read is handed to the window's thread.
    struct STotals {
        bool opened = false;
        long spam = 0, good = 0;
    };
    // Shared by the worker lambda and the end lambda; each captures it by value.
    auto totals = std::make_shared<STotals>();
    // A false return is taken as another command running; the state set above is then undone
    // below.
    const bool ran = app_.RunJob(
        [this, totals] {
            CKeywordIdentifier& id = twk_.Identifier();
            CLearnedIdentifier* learned = id.Learned();
            // totals->opened stays false, and the end lambda reports that the store could not be
            // opened.
            if (!learned) return;   // the user was told
            totals->opened = true;
            // A damaged store set aside: learning starts afresh in the new one.
            id.learnedStoreReplaced = false;
            CContext& ctx = twk_.Context();
            CJobRunner& runner = app_.Runner();
            // Cleared so a stop left over from an earlier run or close does not end this run at
            // once.
            ctx.stopFlag = false;
            twk_.SetStatus("Learning from mail folders..");
            // Whole messages, as the command line learns them: what lies below
            // the first lines teaches what a check's view of other mail holds.
            CFolderLearning learning(*learned, CFolderLearning::kWholeMessage, ctx.stopFlag);
            // The view is taken from the context's topLineCount.
            learning.SetViewLines(ctx.topLineCount);
            // Called once the reading has ended. It paints the last source's count, disables Stop
            // and announces the cut-off choice; the Yield lets the window paint that.
            learning.OnChoosingCutoffs([&] {
                runner.OnWindow([&] {
                    // Guards the index in case current_ has run past the last source.
                    if (current_ < readingItems_.size())
                        readingItems_[current_]->setText(1, LearnFoldersCount(taken_ - readBefore_));
                    stop_->setEnabled(false);
                    progressText_->setText(QStringLiteral("Choosing the cut-offs.."));
                    emit choosingCutoffs();
                });
                ctx.Yield();
            });
            // From the worker, only what is shown crosses to the window: a
            // new source at once, else at the painting pace.
            std::string lastPath;
            QElapsedTimer sinceShown;
            outcome_ = learning.Learn(reading_, [&](const SFolderLearnResult& sofar,
                                                    const std::string& path) {
                // Written for every message, even when nothing is painted, so ShowEnd sees the
                // last count handed on.
                taken_ = sofar.counts.read;
                // Off the worker every message is shown. On the worker a message is shown only for
                // a new source, on the first call, or once 100 ms have passed since the last
                // paint.
                if (!runner.OnWorker() || path != lastPath || !sinceShown.isValid() ||
                    sinceShown.elapsed() >= kLearnFoldersPaintMs) {
                    lastPath = path;
                    sinceShown.restart();
                    runner.OnWindow([&] {
                        // With now false, ShowProgress applies its own throttle unless the source
                        // changed.
                        ShowProgress(sofar, path, false);
                        emit messageRead(static_cast<qulonglong>(sofar.counts.read));
                    });
                }
                // Stop (and the window's own painting) get through here.
                ctx.Yield();
            });
            // Read after the learning, for the result line's "has now learnt" totals.
            totals->spam = learned->Store().SpamTotal();
            totals->good = learned->Store().HamTotal();
            twk_.SetStatus("Ready - " + id.LearnedCountsText());
        },
        [this, totals] {
            SetRunning(false);
            if (!totals->opened) {
                resultLine_->setText(QStringLiteral(
                    "Nothing learnt: the learned method's store could not be opened."));
                progressText_->clear();
                return;
            }
            ShowEnd();
            ShowResult(totals->spam, totals->good, outcome_.error);
            // The counts may have just reached what the learned method needs.
            app_.RunCommand([this] { CLearnedReady::OfferOnce(twk_); });
        });
    if (!ran) {
        SetRunning(false);
        resultLine_->setText(QStringLiteral(
            "Another command is running: Learn again when it has ended."));
        progressText_->clear();
    }
}

void CDlgLearnFolders::ShowProgress(const SFolderLearnResult& sofar, const std::string& path,
                                    bool now) {
    const std::size_t read = sofar.counts.read;
    taken_ = read;
    // Moves to a later source. Example: reading_ is A, B, C, current_ is 0 and readBefore_ is 0.
    // The first message from C arrives with read 8. Then A shows 7, B shows 0, current_ becomes 2,
    // readBefore_ becomes 7, and C shows 1.
    if (current_ < reading_.size() && reading_[current_].path != path) {
        // The first message of a later source: the ones before are done.
        std::size_t next = current_ + 1;
        while (next < reading_.size() && reading_[next].path != path) ++next;
        // A path found in no later source leaves current_ unchanged.
        if (next < reading_.size()) {
            // The count already includes this first message of the new source, hence the minus
            // one.
            const std::size_t before = read - 1;
            readingItems_[current_]->setText(1, LearnFoldersCount(before - readBefore_));
            for (std::size_t i = current_ + 1; i < next; ++i)
                readingItems_[i]->setText(1, LearnFoldersCount(0));
            current_ = next;
            readBefore_ = before;
            now = true;   // a new source is shown at once
        }
    }
    // Within 100 ms of the last paint only taken_ (and any source change) is recorded.
    if (!now && shown_.isValid() && shown_.elapsed() < kLearnFoldersPaintMs) return;
    shown_.restart();
    if (current_ >= reading_.size()) return;
    const std::size_t here = read - readBefore_;
    readingItems_[current_]->setText(1, LearnFoldersCount(here));
    // The bar shows how many sources were done before the current one.
    progress_->setValue(static_cast<int>(current_));
    QString text = LearnFoldersPathText(reading_[current_].path) + QStringLiteral(": ") +
                   LearnFoldersCount(here) + QStringLiteral(" messages read");
    // "in all" appears only once earlier sources have contributed messages.
    if (readBefore_ > 0)
        text += QStringLiteral(" (") + LearnFoldersCount(read) + QStringLiteral(" in all)");
    progressText_->setText(text);
}

void CDlgLearnFolders::ShowEnd() {
    // The reader counts the message a stop turned away as read; what was
    // handed on to be learnt is what the last progress call saw.
    const std::size_t read = taken_;
    if (current_ < reading_.size())
        readingItems_[current_]->setText(1, LearnFoldersCount(read - readBefore_));
    // The sources after the last one a message came from were read whole
    // (they held none) unless the learning ended before them.
    const bool whole = outcome_.error.empty() && !outcome_.stopped;
    for (std::size_t i = current_ + 1; i < reading_.size(); ++i)
        readingItems_[i]->setText(1, whole ? LearnFoldersCount(0) : QString());
    // A run that ended whole fills the bar; otherwise it stays at the source where the run ended.
    progress_->setValue(whole ? progress_->maximum() : static_cast<int>(current_));
    progressText_->setText(LearnFoldersCount(read) + QStringLiteral(" messages read."));
}

void CDlgLearnFolders::ShowResult(long spamTotal, long goodTotal, const std::string& failure) {
    const SFolderLearnResult& r = outcome_;
    const SMailFolderCounts& c = r.counts;
    QString line;
    // A stop takes precedence; the failure text is then not shown.
    if (r.stopped)
        line = QStringLiteral("Stopped: ");
    else if (!failure.empty())
        line = (r.batches == 0 ? QStringLiteral("Nothing learnt: ")
                               : QStringLiteral("Not everything was learnt: ")) +
               QString::fromUtf8(failure.c_str()) + QStringLiteral(". ");
    // Counts are left out only when a failure came before any batch was learnt. Example: tooLarge
    // 2 and unreadable 1 give "3 skipped (2 too large, 1 unreadable)".
    if (r.batches > 0 || failure.empty()) {
        line += (r.stopped ? QStringLiteral("learnt ") : QStringLiteral("Learnt ")) +
                LearnFoldersCount(r.newSpam) + QStringLiteral(" spam and ") +
                LearnFoldersCount(r.newGood) + QStringLiteral(" good messages, ") +
                LearnFoldersCount(r.unchanged) + QStringLiteral(" unchanged, ");
        const std::size_t skipped = c.tooLarge + c.expunged + c.truncated + c.unreadable;
        line += LearnFoldersCount(skipped) + QStringLiteral(" skipped");
        QStringList why;
        auto reason = [&](std::size_t n, const char* what) {
            if (n > 0) why << LearnFoldersCount(n) + QLatin1Char(' ') + QString::fromLatin1(what);
        };
        reason(c.tooLarge, "too large");
        reason(c.expunged, "deleted");
        reason(c.truncated, "cut off");
        reason(c.unreadable, "unreadable");
        if (!why.isEmpty())
            line += QStringLiteral(" (") + why.join(QStringLiteral(", ")) + QLatin1Char(')');
        line += QStringLiteral(". ");
    }
    // The store's totals are always appended, including what was learnt before this run.
    line += QStringLiteral("The learned method has now learnt ") +
            QString::number(spamTotal) + QStringLiteral(" spam and ") + QString::number(goodTotal) +
            QStringLiteral(" good messages.");
    resultLine_->setText(line);
}

// --- buttons and closing ------------------------------------------------------------

void CDlgLearnFolders::SetRunning(bool running) {
    running_ = running;
    UpdateButtons();
}

void CDlgLearnFolders::UpdateButtons() {
    bool any = false;
    for (SList* l : {&spam_, &good_}) {
        l->addFolder->setEnabled(!running_);
        l->addFile->setEnabled(!running_);
        // Remove needs a selection in its own list; Learn needs an entry in either list.
        l->remove->setEnabled(!running_ && !l->list->selectedItems().isEmpty());
        any = any || l->list->topLevelItemCount() > 0;
    }
    learn_->setEnabled(!running_ && any);
    stop_->setEnabled(running_);
    close_->setEnabled(!running_);
}

// While running, the close box only requests the stop and keeps the dialog open; a second close
// after the run has ended goes through.
void CDlgLearnFolders::closeEvent(QCloseEvent* event) {
    // The learning ends first (between two messages); the close box then
    // asks again.
    if (running_) {
        twk_.Context().stopFlag = true;
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape and the Close button land here. During a run they only set the stop flag, so the dialog
// never closes under a running job.
void CDlgLearnFolders::reject() {
    if (running_) {
        twk_.Context().stopFlag = true;
        return;
    }
    QDialog::reject();
}

}  // namespace quillmere::gui
