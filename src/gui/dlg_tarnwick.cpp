#include "gui/dlg_tarnwick.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "app/app_core.h"
#include "gui/qt_user_interface.h"
#include "gui/qt_sheet_model.h"
#include "gui/qt_sheet_view.h"
#include "gui/dlg_ignored_words.h"
#include "gui/dlg_learn_folders.h"
#include "identifier/keyword_table.h"
#include "passes/tarnwick.h"
#include "passes/identify_pass.h"
#include "passes/learn_pass.h"
#include "passes/learned_ready.h"
#include "passes/update_pass.h"
#include "gui/qt_accessible_names.h"
#include "gui/layer.h"

namespace quillmere::gui {

namespace {

// Placement at opening, in pixels from the main frame's client area.
constexpr int kRightGap = 365;
constexpr int kTop = 110;
constexpr int kWidth = 348;
// Room for a few keyword rows below the controls when the frame is small.
constexpr int kMinGridHeight = 120;
constexpr int kIntroDelayMs = 200;
// While a command runs, the introduction waits this long and tries again.
constexpr int kIntroRetryMs = 200;

const char* const kObjectName = "tarnwickWindow";

// Grid models whose sheet went away before the window learnt of it. The
// core frees its Tarnwick first and tells the user interface afterwards, so
// by then the keyword sheet is gone; a model unregisters from its sheet when
// destroyed, which would touch freed memory. Such a model is kept here,
// unused, instead.
// The list itself is never freed, so the models stay reachable rather than
// leaked, to the end of the process.
std::vector<QObject*>& ParkedModels() {
    static auto* parked = new std::vector<QObject*>;
    return *parked;
}

void SetTextIfChanged(QLineEdit* edit, const std::string& bytes) {
    const QString text = CQtUserInterface::Decode(bytes);
    if (edit->text() == text) return;
    edit->setText(text);
    // Numbers wider than their box show their first digits.
    edit->setCursorPosition(0);
}

QLineEdit* NewEdit(QWidget* parent, const char* name, const char* tip, int width, bool readOnly) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setToolTip(QString::fromLatin1(tip));
    e->setFixedWidth(width);
    e->setReadOnly(readOnly);
    // A figure the user cannot change is no stop for Tab; a click still
    // reaches it to select and copy.
    if (readOnly) e->setFocusPolicy(Qt::ClickFocus);
    return e;
}

QPushButton* NewButton(QWidget* parent, const char* text, const char* name, const char* tip) {
    auto* b = new QPushButton(QString::fromLatin1(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    if (tip) b->setToolTip(QString::fromLatin1(tip));
    b->setAutoDefault(false);
    return b;
}

QLabel* NewLabel(QWidget* parent, const char* text, Qt::Alignment align = Qt::AlignLeft) {
    auto* l = new QLabel(QString::fromLatin1(text), parent);
    l->setAlignment(align | Qt::AlignVCenter);
    return l;
}

// An up and a down arrow stacked at the right edge of an edit box. They do
// not touch the box: the window steps the Tarnwick's value and shows it.
QWidget* NewSpin(QWidget* parent, const char* name, QToolButton*& up, QToolButton*& down,
                 int height) {
    auto* box = new QWidget(parent);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto arrow = [&](Qt::ArrowType type, const char* suffix) {
        auto* b = new QToolButton(box);
        b->setObjectName(QString::fromLatin1(name) + QString::fromLatin1(suffix));
        b->setArrowType(type);
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedSize(16, height / 2);
        v->addWidget(b);
        return b;
    };
    up = arrow(Qt::UpArrow, "Up");
    down = arrow(Qt::DownArrow, "Down");
    return box;
}

}  // namespace

CDlgTarnwick::CDlgTarnwick(CAppCore& app, CQtUserInterface& ui, CTarnwick& twk, QWidget* mainWindow)
    : QWidget(mainWindow, Qt::Tool), app_(app), ui_(ui), twk_(&twk), mainWindow_(mainWindow),
      ignored_(app.IgnoredWords()) {
    setObjectName(QString::fromLatin1(kObjectName));
    setWindowTitle(QStringLiteral("Tarnwick"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    BuildControls();
    ConnectControls();
    // Names for assistive technology where captions and labels give none,
    // or give two controls one.
    CQtAccessibleNames::Apply(this, {{"spamThreshold", "Spam threshold"},
                                     {"spamThresholdUp", "Raise the spam threshold"},
                                     {"spamThresholdDown", "Lower the spam threshold"},
                                     {"keywordThreshold", "Keyword threshold"},
                                     {"keywordThresholdUp", "Raise the keyword threshold"},
                                     {"keywordThresholdDown", "Lower the keyword threshold"},
                                     {"learnedSpamCutoffUp", "Raise the learned spam cut-off"},
                                     {"learnedSpamCutoffDown", "Lower the learned spam cut-off"},
                                     {"average", "Average score"},
                                     {"minimum", "Minimum score"},
                                     {"maximum", "Maximum score"},
                                     {"maxMessagesUsed", "Max messages used"},
                                     {"maxMessagesUsedUp", "More messages used"},
                                     {"maxMessagesUsedDown", "Fewer messages used"},
                                     {"keywordCount", "Number of keywords"}});
    CQtAccessibleNames::NameTable(grid_, QStringLiteral("Patterns and keywords"));
    for (QLabel* label : findChildren<QLabel*>())
        if (label->text() == QLatin1String("Method:")) label->setBuddy(method_);

    intro_.setSingleShot(true);
    connect(&intro_, &QTimer::timeout, this, [this] { IntroTimerFired(); });

    ignored_.showModal = [this](CIgnoredWords& list) {
        CDlgIgnoredWords dialog(list, ui_, this);
        dialog.exec();
    };
    ui_.SetRefresher(EPane::Tarnwick, [this] { Refresh(); }, this);
    Refresh();
}

CDlgTarnwick::~CDlgTarnwick() {
    // Deleted with its main window while still showing the Tarnwick: the
    // core must not call a refresher of a window that is gone.
    if (twk_) ui_.SetRefresher(EPane::Tarnwick, nullptr, nullptr);
    // The list outlives this window; its dialog must not be shown over a
    // window that is gone.
    ignored_.showModal = nullptr;
}

// --- controls ---------------------------------------------------------------------

void CDlgTarnwick::BuildControls() {
    // The controls stand in a panel with a margin; the grid below it reaches
    // the window's edges.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    outer->addLayout(layout);

    const int editHeight = QLineEdit().sizeHint().height();
    const int shortEdit = fontMetrics().horizontalAdvance(QStringLiteral("0.0000")) + 8;
    const int scoreEdit = fontMetrics().horizontalAdvance(QStringLiteral("00.000")) + 8;

    // The identification method: the keyword table below, or the statistics
    // learnt from the user's own marks. Identify, Auto* and Update follow it.
    auto* methodRow = new QHBoxLayout;
    methodRow->setSpacing(4);
    methodRow->addWidget(NewLabel(this, "Method:", Qt::AlignLeft));
    method_ = new QComboBox(this);
    method_->setObjectName(QStringLiteral("method"));
    method_->setToolTip(QStringLiteral(
        "How spams are identified: by the keyword table, or learnt from the messages you marked "
        "SPAM or Keep (Update ... learns them); Keep and SPAM rows of the table decide first "
        "either way"));
    for (EIdentifyMethod m : {EIdentifyMethod::Keywords, EIdentifyMethod::Learned})
        method_->addItem(QString::fromLatin1(CIdentifyMethod::Label(m)), static_cast<int>(m));
    methodRow->addWidget(method_, 1);
    layout->addLayout(methodRow);

    // Identify Spams: the button, the two thresholds, the scores.
    auto* identifyBox = new QGroupBox(QStringLiteral("Identify Spams"), this);
    auto* identifyGrid = new QGridLayout(identifyBox);
    identifyGrid->setContentsMargins(6, 4, 6, 6);
    identifyGrid->setHorizontalSpacing(6);
    identifyGrid->setVerticalSpacing(4);
    identify_ = NewButton(identifyBox, "Identify", "identify", "Identify Spams now");
    identifyGrid->addWidget(identify_, 0, 0, Qt::AlignVCenter);

    auto* thresholdBox = new QGroupBox(QStringLiteral("Threshold"), identifyBox);
    auto* th = new QHBoxLayout(thresholdBox);
    th->setContentsMargins(6, 2, 6, 4);
    th->setSpacing(0);
    spam_ = NewEdit(thresholdBox, "spamThreshold",
                    "Messages with score above this value are considered spams; Higher values will "
                    "give rise to less spams but faster",
                    shortEdit, false);
    keyword_ = NewEdit(thresholdBox, "keywordThreshold",
                       "Patterns and Keywords with score below this value will be ignored; Higher "
                       "values will give rise to less spams but faster",
                       shortEdit, false);
    th->addWidget(NewLabel(thresholdBox, "Spam"));
    th->addSpacing(4);
    th->addWidget(spam_);
    th->addWidget(NewSpin(thresholdBox, "spamThreshold", spamUp_, spamDown_, editHeight));
    th->addSpacing(6);
    th->addWidget(NewLabel(thresholdBox, "Keyword"));
    th->addSpacing(4);
    th->addWidget(keyword_);
    th->addWidget(NewSpin(thresholdBox, "keywordThreshold", keywordUp_, keywordDown_, editHeight));
    th->addStretch(1);
    identifyGrid->addWidget(thresholdBox, 0, 1);
    thresholdBox_ = thresholdBox;

    auto* scoreBox = new QGroupBox(QStringLiteral("Score"), identifyBox);
    auto* sc = new QHBoxLayout(scoreBox);
    sc->setContentsMargins(6, 2, 6, 4);
    sc->setSpacing(4);
    average_ = NewEdit(scoreBox, "average", "Average score", scoreEdit, true);
    min_ = NewEdit(scoreBox, "minimum", "Minimum score", scoreEdit, true);
    max_ = NewEdit(scoreBox, "maximum", "Maximum score", scoreEdit, true);
    sc->addWidget(NewLabel(scoreBox, "Average"));
    sc->addWidget(average_);
    sc->addSpacing(8);
    sc->addWidget(NewLabel(scoreBox, "Min"));
    sc->addWidget(min_);
    sc->addSpacing(8);
    sc->addWidget(NewLabel(scoreBox, "Max", Qt::AlignRight));
    sc->addWidget(max_);
    sc->addStretch(1);
    identifyGrid->addWidget(scoreBox, 1, 0, 1, 2);

    // The learned method's two cut-offs, chosen from what it learnt: at or
    // above the spam cut-off a message is "SPAM*", above the review cut-off
    // "Unsure*". The spam cut-off can be moved; the keyword method's
    // thresholds above do nothing then, and these nothing with it.
    auto* cutoffBox = new QGroupBox(QStringLiteral("Learned cut-offs"), identifyBox);
    auto* cb = new QHBoxLayout(cutoffBox);
    cb->setContentsMargins(6, 2, 6, 4);
    cb->setSpacing(0);
    learnedSpam_ = NewEdit(cutoffBox, "learnedSpamCutoff",
                           "Messages scoring at or above this are marked SPAM*; chosen from the "
                           "messages you learnt. Raise it to mark fewer; below the chosen one "
                           "you are asked first",
                           shortEdit + fontMetrics().horizontalAdvance(QStringLiteral("00")), false);
    learnedSpam_->setAccessibleName(QStringLiteral("Learned spam cut-off"));
    learnedReview_ = NewEdit(cutoffBox, "learnedReviewCutoff",
                             "Messages scoring above this and below the spam cut-off are marked "
                             "Unsure* for you to review; nothing deletes them",
                             shortEdit + fontMetrics().horizontalAdvance(QStringLiteral("00")), true);
    learnedReview_->setAccessibleName(QStringLiteral("Learned review cut-off"));
    auto* spamLabel = NewLabel(cutoffBox, "Spam");
    spamLabel->setBuddy(learnedSpam_);
    cb->addWidget(spamLabel);
    cb->addSpacing(4);
    cb->addWidget(learnedSpam_);
    cb->addWidget(NewSpin(cutoffBox, "learnedSpamCutoff", learnedSpamUp_, learnedSpamDown_, editHeight));
    cb->addSpacing(6);
    auto* reviewLabel = NewLabel(cutoffBox, "Review");
    reviewLabel->setBuddy(learnedReview_);
    cb->addWidget(reviewLabel);
    cb->addSpacing(4);
    cb->addWidget(learnedReview_);
    cb->addStretch(1);
    identifyGrid->addWidget(cutoffBox, 2, 0, 1, 2);
    cutoffBox_ = cutoffBox;
    identifyGrid->setColumnStretch(1, 1);
    layout->addWidget(identifyBox);

    // Update Tarnwick: the button, the learn option, the message limit.
    auto* updateBox = new QGroupBox(QStringLiteral("Update Tarnwick"), this);
    auto* ug = new QGridLayout(updateBox);
    ug->setContentsMargins(6, 4, 6, 6);
    ug->setHorizontalSpacing(6);
    ug->setVerticalSpacing(2);
    update_ = NewButton(updateBox, "Update ...", "update",
                        "Update Spam Identifier - Learn new only or learn all");
    ug->addWidget(update_, 0, 0, 2, 1, Qt::AlignVCenter);
    learnNew_ = new QRadioButton(QStringLiteral("Learn New Only (SPAM, Keep)"), updateBox);
    learnNew_->setObjectName(QStringLiteral("learnNewOnly"));
    learnNew_->setToolTip(QStringLiteral(
        "Learn from new messages - unidentified and those manually indentified as SPAM, Keep"));
    learnAll_ = new QRadioButton(QStringLiteral("Learn All (SPAM, Keep, Deleted, ...)"), updateBox);
    learnAll_->setObjectName(QStringLiteral("learnAll"));
    learnAll_->setToolTip(QStringLiteral(
        "Learn from all messages - indentified, unidentified and those manually indentified as "
        "SPAM, Keep, or automatically as SPAM*, Keep*"));
    // The buttons show the Tarnwick's learn option, which may be "none";
    // Refresh() sets them, so Qt's own exclusivity stays out of the way.
    ug->addWidget(learnNew_, 0, 1);
    ug->addWidget(learnAll_, 1, 1);
    auto* maxRow = new QHBoxLayout;
    maxRow->setSpacing(0);
    maxMessages_ = NewEdit(updateBox, "maxMessagesUsed",
                           "Maximum number of messages to be used for building the keyword list",
                           shortEdit, false);
    maxRow->addStretch(1);
    maxRow->addWidget(NewLabel(updateBox, "Max Messages Used:", Qt::AlignRight));
    maxRow->addSpacing(4);
    maxRow->addWidget(maxMessages_);
    maxRow->addWidget(NewSpin(updateBox, "maxMessagesUsed", maxUp_, maxDown_, editHeight));
    ug->addLayout(maxRow, 2, 0, 1, 2);
    // The learned method's largest source of marks: the folders the user's
    // mail program already keeps.
    learnFolders_ = NewButton(updateBox, "", "learnFolders",
                              "Learn the spam and the good mail your mail program keeps in its "
                              "folders (mbox, Maildir, .eml) with the learned method");
    learnFolders_->setText(QStringLiteral("Learn from mail folders\u2026"));
    ug->addWidget(learnFolders_, 3, 0, 1, 2, Qt::AlignLeft);
    ug->setColumnStretch(1, 1);
    layout->addWidget(updateBox);

    // Status line and progress.
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    // A long status ("Update OK - 303 of 303 messages processed.") wraps
    // instead of widening the window, which would then reach past the
    // screen's edge and hide its own controls.
    status_->setWordWrap(true);
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(status_);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setToolTip(QStringLiteral("Progress status"));
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(10);
    layout->addWidget(progress_);

    // Keywords and Ignored side by side.
    auto* tools = new QHBoxLayout;
    tools->setSpacing(4);
    auto* keywordsBox = new QGroupBox(QStringLiteral("Keywords"), this);
    auto* kb = new QHBoxLayout(keywordsBox);
    kb->setContentsMargins(6, 2, 6, 4);
    kb->setSpacing(4);
    count_ = NewEdit(keywordsBox, "keywordCount", "Number of keywords", shortEdit, true);
    delete_ = NewButton(keywordsBox, "Delete", "delete", "Delete selected keywords");
    add_ = NewButton(keywordsBox, "Add", "add", "Add keyword manually");
    clear_ = NewButton(keywordsBox, "Clear", "clear",
                       "Clear patterns and keywords (followed by 'Update...' if you want to create "
                       "new keyword list");
    kb->addWidget(count_);
    for (QPushButton* b : {delete_, add_, clear_}) kb->addWidget(b);
    tools->addWidget(keywordsBox, 3);
    auto* ignoredBox = new QGroupBox(QStringLiteral("Ignored"), this);
    auto* ib = new QHBoxLayout(ignoredBox);
    ib->setContentsMargins(6, 2, 6, 4);
    ib->setSpacing(4);
    show_ = NewButton(ignoredBox, "Show", "show",
                      "Display ignored words such as 'you, the, to' etc which has no meaning");
    move_ = NewButton(ignoredBox, "Move", "move", "Move ignored keywords to the Ignored Word List");
    ib->addWidget(show_);
    ib->addWidget(move_);
    tools->addWidget(ignoredBox, 2);
    // Narrow buttons: the window is only 348 pixels wide at opening.
    for (QPushButton* b :
         {identify_, update_, learnFolders_, delete_, add_, clear_, show_, move_}) {
        b->setMinimumWidth(fontMetrics().horizontalAdvance(b->text()) + 14);
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        b->setStyleSheet(QStringLiteral("padding: 2px 4px;"));
    }
    layout->addLayout(tools);

    // The keyword table fills the rest.
    grid_ = new CQtSheetView(&twk_->Identifier().keywords, this);
    grid_->setObjectName(QStringLiteral("keywordGrid"));
    grid_->setToolTip(QStringLiteral("Patterns and Keywords"));
    // Five columns within the opening width.
    const int widths[KeywordCol::Columns] = {124, 46, 54, 44, 44};
    for (int c = 0; c < KeywordCol::Columns; ++c) grid_->setColumnWidth(c, widths[c]);
    // A wider window gives its room to the keywords themselves.
    grid_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    outer->addWidget(grid_, 1);

    // The arrow keys step the four values, as the arrows beside them do.
    for (QLineEdit* e : {spam_, keyword_, maxMessages_, learnedSpam_}) e->installEventFilter(this);
}

void CDlgTarnwick::ConnectControls() {
    connect(identify_, &QPushButton::clicked, this, [this] { Command([this] { CIdentifyPass(*twk_).OnIdentify(); }, true); });
    connect(update_, &QPushButton::clicked, this, [this] {
        Command([this] {
            if (twk_->Identifier().method == EIdentifyMethod::Learned)
                CLearnPass(*twk_).OnLearnFromMarks();
            else
                CUpdatePass(*twk_).OnUpdateKeywords();
        }, true);
    });
    // Only a choice the user makes is saved; Refresh() setting the box
    // follows the Tarnwick without signals.
    connect(method_, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        const auto chosen = static_cast<EIdentifyMethod>(method_->itemData(index).toInt());
        Command([this, chosen] {
            if (twk_->Identifier().method != chosen) twk_->SetMethod(chosen);
        });
    });
    connect(learnFolders_, &QPushButton::clicked, this, [this] { LearnFromMailFolders(); });
    connect(learnNew_, &QRadioButton::clicked, this,
            [this] { Command([this] { twk_->Identifier().OnLearnNewOnly(); }); });
    connect(learnAll_, &QRadioButton::clicked, this,
            [this] { Command([this] { twk_->Identifier().OnLearnAll(); }); });
    connect(delete_, &QPushButton::clicked, this,
            [this] { Command([this] { twk_->Identifier().OnDeleteKeywords(); }); });
    connect(add_, &QPushButton::clicked, this,
            [this] { Command([this] { twk_->Identifier().OnAddKeyword(); }); });
    connect(clear_, &QPushButton::clicked, this,
            [this] { Command([this] { twk_->Identifier().OnClearKeywords(); }); });
    connect(show_, &QPushButton::clicked, this,
            [this] { Command([this] { ignored_.ShowIgnoredWords(); }); });
    connect(move_, &QPushButton::clicked, this,
            [this] { Command([this] { ignored_.MoveIgnoredKeywords(); }); });

    connect(spamUp_, &QToolButton::clicked, this, [this] { Step(ESpin::Spam, true); });
    connect(spamDown_, &QToolButton::clicked, this, [this] { Step(ESpin::Spam, false); });
    connect(keywordUp_, &QToolButton::clicked, this,
            [this] { Step(ESpin::Keyword, true); });
    connect(keywordDown_, &QToolButton::clicked, this,
            [this] { Step(ESpin::Keyword, false); });
    connect(maxUp_, &QToolButton::clicked, this, [this] { Step(ESpin::MaxMessages, true); });
    connect(maxDown_, &QToolButton::clicked, this,
            [this] { Step(ESpin::MaxMessages, false); });
    connect(learnedSpamUp_, &QToolButton::clicked, this, [this] { Step(ESpin::LearnedSpam, true); });
    connect(learnedSpamDown_, &QToolButton::clicked, this,
            [this] { Step(ESpin::LearnedSpam, false); });
    // A cut-off typed and confirmed with Return is taken at once.
    connect(learnedSpam_, &QLineEdit::returnPressed, this,
            [this] { Command([this] { twk_->fields.ReadLearnedSpamCutoff(); }); });

    connect(grid_, &CQtSheetView::cellClicked, this, [this](int row, int col) {
        if (col < 1) return;
        Command([&] { twk_->OnKeywordCellClicked(row, col); });
    });
    connect(grid_, &CQtSheetView::cellDoubleClicked, this, [this](int row, int col) {
        if (row < 1 || col < 1) return;
        Command([&] { twk_->Identifier().OnKeywordCellDoubleClicked(row, col); });
    });
    connect(grid_, &CQtSheetView::cellRightClicked, this, [this](int row, int col) {
        if (row < 1 || col < 1) return;
        Command([&] { twk_->Identifier().OnKeywordCellRightClicked(row, col); });
    });
    // A pass reads the table row by row while it dispatches events; an edit
    // finished in the middle of it must not change the table under it.
    connect(grid_, &CQtSheetView::editEnded, this, [this](QByteArray&, bool& cancel) {
        if (!twk_ || app_.Busy()) cancel = true;
    }, Qt::DirectConnection);
    connect(grid_, &CQtSheetView::contentsChanged, this, [this] {
        if (twk_) twk_->OnKeywordContentsChanged();
    });
}

// --- following the core -------------------------------------------------------------

CDlgTarnwick* CDlgTarnwick::Find(QWidget* mainWindow) {
    QList<CDlgTarnwick*> candidates;
    if (mainWindow) {
        candidates = mainWindow->findChildren<CDlgTarnwick*>(QString::fromLatin1(kObjectName),
                                                             Qt::FindDirectChildrenOnly);
    } else {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<CDlgTarnwick*>(w); d && !d->parentWidget()) candidates << d;
    }
    for (CDlgTarnwick* d : candidates)
        if (d->twk_) return d;
    return nullptr;
}

void CDlgTarnwick::Sync(CAppCore& app, CQtUserInterface& ui, QWidget* mainWindow) {
    CTarnwick* twk = app.Tarnwick();
    CDlgTarnwick* window = Find(mainWindow);
    if (window && window->twk_ != twk) {
        // The core tells of a destroyed Tarnwick while its table still
        // exists; a window still holding another one (never expected) must
        // not touch its freed table.
        window->Detach(twk == nullptr);
        window = nullptr;
    }
    if (!twk) return;
    if (!window) {
        window = new CDlgTarnwick(app, ui, *twk, mainWindow);
        window->Place(mainWindow);
    }
    window->Refresh();
    if (twk->visible && !window->isVisible()) {
        window->show();
        window->raise();
    } else if (!twk->visible && window->isVisible()) {
        window->hide();
    }
}

void CDlgTarnwick::Place(QWidget* mainWindow) {
    const int clientWidth = app_.Settings().clientWidth;
    const int clientHeight = app_.Settings().clientHeight;
    const QSize least = minimumSizeHint();
    const int width = std::max(kWidth, least.width());
    int height = std::max(clientHeight - kTop, least.height() + kMinGridHeight);
    // At the right edge of the client area, but never left of it.
    int left = clientWidth - kRightGap;
    if (left + width > clientWidth) left = clientWidth - width;
    left = std::max(0, left);

    QPoint origin;
    if (auto* frame = qobject_cast<QMainWindow*>(mainWindow); frame && frame->centralWidget())
        origin = frame->centralWidget()->mapToGlobal(QPoint(0, 0));
    else if (mainWindow)
        origin = mainWindow->mapToGlobal(QPoint(0, 0));
    int top = origin.y() + kTop;
    // A client area too short for the controls and a few grid lines: the
    // window goes up (and, on a very short screen, down to its least
    // height) rather than past the screen's bottom. Its frame is not known
    // before it is shown; the main window's stands in for it.
    QScreen* on = mainWindow ? mainWindow->screen() : screen();
    if (on && height > clientHeight - kTop) {
        const QRect room = on->availableGeometry();
        int above = 0, below = 0;
        if (mainWindow && mainWindow->isVisible()) {
            above = mainWindow->geometry().top() - mainWindow->frameGeometry().top();
            below = mainWindow->frameGeometry().bottom() - mainWindow->geometry().bottom();
        }
        height = std::max(least.height(), std::min(height, room.height() - above - below));
        if (top + height - 1 + below > room.bottom())
            top = std::max(room.top() + above, room.bottom() - below - height + 1);
    }
    setGeometry(origin.x() + left, top, width, height);
    placed_ = QSize(width, height);
}

void CDlgTarnwick::KeepOnScreen() {
    QScreen* on = screen();
    if (!on) return;
    const QRect room = on->availableGeometry();
    QRect frame = frameGeometry();
    // Never wider or taller than the screen, and moved left (or up) until
    // its right (and bottom) edge is on it.
    if (frame.width() > room.width() || frame.height() > room.height()) {
        resize(std::max(1, std::min(width(), room.width() - (frame.width() - width()))),
               std::max(1, std::min(height(), room.height() - (frame.height() - height()))));
        frame = frameGeometry();
    }
    QPoint to = frame.topLeft();
    if (frame.right() > room.right()) to.setX(std::max(room.left(), room.right() - frame.width() + 1));
    if (frame.bottom() > room.bottom()) to.setY(std::max(room.top(), room.bottom() - frame.height() + 1));
    if (to != frame.topLeft()) move(to);
}

void CDlgTarnwick::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Grown past the size it was placed with (its contents asked for more):
    // it must not reach past the screen's edge.
    if (isVisible() && placed_.isValid() &&
        (width() > placed_.width() || height() > placed_.height()))
        KeepOnScreen();
}

void CDlgTarnwick::Detach(bool sheetAlive) {
    if (!twk_) return;
    twk_ = nullptr;
    intro_.stop();
    ui_.SetRefresher(EPane::Tarnwick, nullptr, nullptr);
    // The grid goes first: hiding the window would have it ask its model
    // for headings.
    if (sheetAlive) {
        // Now, while the sheet exists, rather than with the window later.
        delete grid_;
    } else {
        CQtSheetModel* model = grid_->SheetModel();
        grid_->setModel(nullptr);
        model->setParent(nullptr);
        ParkedModels().push_back(model);
        grid_->hide();
        grid_->deleteLater();
    }
    grid_ = nullptr;
    hide();
    deleteLater();
}

void CDlgTarnwick::Refresh() {
    if (!twk_) return;
    const CTarnwick& t = *twk_;
    SetTextIfChanged(spam_, t.shown.spamThreshold);
    SetTextIfChanged(keyword_, t.shown.keywordThreshold);
    SetTextIfChanged(average_, t.shown.average);
    SetTextIfChanged(min_, t.shown.minimum);
    SetTextIfChanged(max_, t.shown.maximum);
    SetTextIfChanged(maxMessages_, t.shown.maxMessagesUsed);
    SetTextIfChanged(count_, t.shown.keywordCount);
    SetTextIfChanged(learnedSpam_, t.shown.learnedSpamCutoff);
    SetTextIfChanged(learnedReview_, t.shown.learnedReviewCutoff);
    // Each method's own controls: the other's are greyed out, so that none
    // seems to do what it does not.
    const bool learned = t.Identifier().method == EIdentifyMethod::Learned;
    thresholdBox_->setEnabled(!learned);
    cutoffBox_->setEnabled(learned && !t.shown.learnedSpamCutoff.empty());
    const QString status = CQtUserInterface::Decode(t.statusText);
    if (status_->text() != status) status_->setText(status);
    progress_->setValue(std::clamp(t.progress, 0, 100));
    learnNew_->setAutoExclusive(false);
    learnAll_->setAutoExclusive(false);
    learnNew_->setChecked(t.Identifier().learnOption == 1);
    learnAll_->setChecked(t.Identifier().learnOption == 0);
    learnNew_->setAutoExclusive(true);
    learnAll_->setAutoExclusive(true);
    const int method = method_->findData(static_cast<int>(t.Identifier().method));
    if (method_->currentIndex() != method) {
        const QSignalBlocker quiet(method_);
        method_->setCurrentIndex(method);
    }
}

// --- commands ------------------------------------------------------------------------

void CDlgTarnwick::Command(const std::function<void()>& command) { Command(command, false); }

void CDlgTarnwick::Command(const std::function<void()>& command, bool asJob) {
    if (!twk_) return;
    // The core reads and checks what the boxes show, with its own messages.
    CTarnwick::SFieldTexts& shown = twk_->shown;
    shown.spamThreshold = CQtUserInterface::Encode(spam_->text());
    shown.keywordThreshold = CQtUserInterface::Encode(keyword_->text());
    shown.maxMessagesUsed = CQtUserInterface::Encode(maxMessages_->text());
    shown.average = CQtUserInterface::Encode(average_->text());
    shown.minimum = CQtUserInterface::Encode(min_->text());
    shown.maximum = CQtUserInterface::Encode(max_->text());
    shown.keywordCount = CQtUserInterface::Encode(count_->text());
    shown.learnedSpamCutoff = CQtUserInterface::Encode(learnedSpam_->text());
    const bool ran = asJob ? app_.RunJob(command, [this] {
        Refresh();
        Sync(app_, ui_, mainWindow_);
    })
                           : app_.RunCommand(command);
    // A refused click on a radio button must not leave it showing a choice
    // the Tarnwick did not make.
    Refresh();
    if (ran) Sync(app_, ui_, mainWindow_);
}

void CDlgTarnwick::Step(ESpin spin, bool up) {
    Command([this, spin, up] {
        switch (spin) {
        case ESpin::Spam: twk_->StepSpamThreshold(up); break;
        case ESpin::Keyword: twk_->StepKeywordThreshold(up); break;
        case ESpin::MaxMessages: twk_->StepMaxMessagesUsed(up); break;
        case ESpin::LearnedSpam: twk_->StepLearnedSpamCutoff(up); break;
        }
    });
}

bool CDlgTarnwick::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            const bool up = key == Qt::Key_Up;
            if (watched == spam_) Step(ESpin::Spam, up);
            else if (watched == keyword_) Step(ESpin::Keyword, up);
            else if (watched == maxMessages_) Step(ESpin::MaxMessages, up);
            else if (watched == learnedSpam_) Step(ESpin::LearnedSpam, up);
            else return QWidget::eventFilter(watched, event);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- window life ---------------------------------------------------------------------

void CDlgTarnwick::closeEvent(QCloseEvent* event) {
    // Whatever happens, Sync() decides what the window does: it hides when
    // the Tarnwick hides, and goes when the Tarnwick goes.
    event->ignore();
    AskToClose();
}

bool CDlgTarnwick::AskToClose() {
    // A pass reads the table while it dispatches events: the window and its
    // table stay until it ends.
    if (!twk_) return true;
    if (app_.Busy()) return false;
    // A keyword still being typed counts as a change before the question.
    grid_->setFocus();
    CTarnwick::ECloseResult result = CTarnwick::ECloseResult::Stayed;
    app_.RunCommand([this, &result] {
        result = twk_->OnCloseWindow();
        if (result != CTarnwick::ECloseResult::Closed) return;
        // The keyword sheet still exists here: the grid lets go of it
        // properly before the core frees it.
        Detach(true);
        app_.DestroyTarnwick();
    });
    Sync(app_, ui_, mainWindow_);
    return result != CTarnwick::ECloseResult::Stayed;
}

bool CDlgTarnwick::ReleaseForExit() { return AskToClose(); }

void CDlgTarnwick::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (twk_ && !event->spontaneous()) intro_.start(kIntroDelayMs);
}

void CDlgTarnwick::IntroTimerFired() {
    if (!twk_ || !isVisible()) return;
    // The Help Wizard is modal; it waits until a running pass has ended
    // rather than stopping it halfway.
    // A show that asked for no introduction (Auto*, a direct deletion) gets
    // none.
    if (!app_.RunCommand([this] {
            if (twk_->introTimerPending) twk_->IntroTimerFired();
        })) {
        intro_.start(kIntroRetryMs);
        return;
    }
    // What was learnt elsewhere (quillmere-cli learn, an earlier run) may
    // have made the learned method ready: said once per folder.
    if (twk_) app_.RunCommand([this] { CLearnedReady::OfferOnce(*twk_); });
    Refresh();
}

void CDlgTarnwick::LearnFromMailFolders() {
    // Its Learn runs as a command of its own; the dialog itself changes
    // nothing until then.
    if (!twk_ || app_.Busy()) return;
    CDlgLearnFolders dialog(app_, *twk_, this);
    dialog.exec();
    Refresh();
}

}  // namespace quillmere::gui
