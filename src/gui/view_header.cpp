/*
 * Builds the Header pane: a strip of buttons, the Preview and Header boxes, a drop-down of message
 * line counts and a status line, all above a sheet view of the core's header list. The pane keeps
 * no message state of its own. Each signal goes to a CHeaderList handler: most are wrapped in
 * Command, while the Auto* and Delete! buttons are wrapped in Job. Refresh copies the list's
 * status line, box states and tool tip back into the widgets, and the user interface calls it
 * through the refresher registered for EPane::Headers.
 */
#include "gui/view_header.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app_core.h"
#include "app/delete_command.h"
#include "gui/qt_user_interface.h"
#include "gui/qt_accessible_names.h"
#include "gui/qt_sheet_view.h"
#include "operations/mail_commands.h"
#include "messages/message_row.h"
#include "gui/layer.h"

namespace quillmere::gui {

CViewHeader::CViewHeader(CAppCore& app, CQtUserInterface& ui, QWidget* parent)
    : CQtPane(app, "headerWindow", parent) {
    QHBoxLayout* strip = Strip();
    QPushButton* autoButton = AddButton("Auto*", "Run Tarnwick", "auto");
    QPushButton* all = AddButton("All", "Mark or Clear all messages as SPAMs", "all", "All messages");
    QPushButton* del = AddButton("Delete!", "Delete SPAMs now", "delete");
    strip->addSpacing(12);
    preview_ = new QCheckBox(QStringLiteral("Preview"), this);
    preview_->setObjectName(QStringLiteral("previewBox"));
    preview_->setToolTip(QStringLiteral("Show message preview"));
    preview_->setAccessibleName(QStringLiteral("Preview"));
    strip->addWidget(preview_);
    header_ = new QCheckBox(QStringLiteral("Header"), this);
    header_->setObjectName(QStringLiteral("headerBox"));
    header_->setToolTip(QStringLiteral("Show message header"));
    strip->addWidget(header_);
    lines_ = new QComboBox(this);
    lines_->setObjectName(QStringLiteral("linesBox"));
    lines_->addItems({"0", "1", "2", "4", "8", "10", "20"});
    lines_->setToolTip(QStringLiteral("Number of message lines to retrieve - the short the faster"));
    // A drop-down list is otherwise known by the value it shows ("10").
    lines_->setAccessibleName(QStringLiteral("Message lines to retrieve"));
    strip->addWidget(lines_);
    auto* linesLabel = new QLabel(QStringLiteral("lines"), this);
    linesLabel->setBuddy(lines_);
    strip->addWidget(linesLabel);
    strip->addSpacing(12);
    QPushButton* clear = AddButton("Clear", "Clear all messages or only those deleted", "clear",
                                   "Clear messages");
    QPushButton* save = AddButton("Save", "Save message headers", "save", "Save messages");
    QPushButton* load = AddButton("Load", "Load offline message headers", "load", "Load messages");
    status_ = AddStatusLine("headerStatus", "Status display", app_.Headers().statusLine,
                            "Header window status");

    // The view is given the list's own sheet by address, not a copy of its cells.
    grid_ = new CQtSheetView(&app_.Headers().sheet, this);
    grid_->setObjectName(QStringLiteral("headerGrid"));
    CQtAccessibleNames::NameTable(grid_, QStringLiteral("Messages"));
    // Space moves the marks of the selected rows, as a double-click moves
    // one: marking needs no mouse.
    grid_->SetSpaceIsCommand(true);
    // The message cells show what the server sent; only the Status marks
    // change, and they change by clicks (double or right), never by typing.
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->SetKeyColumns({MessageCol::Status, MessageCol::From, MessageCol::Subject});
    Layout()->addWidget(grid_, 1);
    // The From, Subject and Date cells are shown decoded; the cells keep the
    // parser's text for sorting and identification.
    grid_->SheetModel()->SetDisplayText(
        [this](int row, int col) { return app_.Headers().DisplayCell(row, col); });
    // The reasoning of the row under the pointer, whichever row was clicked
    // last.
    grid_->SheetModel()->SetToolTipText(
        [this](int row, int) { return app_.Headers().RowToolTip(row); });

    connect(autoButton, &QPushButton::clicked, this, [this] { Job([this] { app_.RunAuto(); }); });
    connect(all, &QPushButton::clicked, this, [this] { Command([this] { app_.Headers().OnAll(); }); });
    connect(del, &QPushButton::clicked, this, [this] { Job([this] { AskAndDeleteMarked(app_); }); });
    connect(clear, &QPushButton::clicked, this, [this] { Command([this] { app_.Headers().OnClear(); }); });
    connect(save, &QPushButton::clicked, this, [this] { Command([this] { app_.Headers().SaveOfflineFile(); }); });
    connect(load, &QPushButton::clicked, this, [this] { Command([this] { app_.Headers().LoadOfflineFile(); }); });
    // Connected to clicked rather than toggled. Refresh's setChecked emits no clicked, so copying
    // the core's box state back never runs OnPreviewBox again. The layout callback gets the box
    // state the core holds after the handler, inside the same Command.
    connect(preview_, &QCheckBox::clicked, this, [this] {
        Command([this] {
            app_.Headers().OnPreviewBox();
            if (previewLayout_) previewLayout_(app_.Headers().previewBox);
        });
    });
    connect(header_, &QCheckBox::clicked, this, [this] { Command([this] { app_.Headers().OnHeaderBox(); }); });
    // Connected before the constructor sets the core's linesText below. Setting it therefore fires
    // this handler once with the core's own value, whenever that value differs from the first item
    // "0".
    connect(lines_, &QComboBox::currentTextChanged, this, [this](const QString& t) {
        Command([&] { app_.Headers().OnLinesChanged(t.toStdString()); });
    });

    connect(grid_, &CQtSheetView::cellClicked, this, [this](int row, int col) {
        // Only columns below 1 are dropped here. Unlike the mark toggles and the right click, a
        // row below 1 still reaches OnCellClicked.
        if (col < 1) return;
        Command([&] { app_.Headers().OnCellClicked(row, col); });
    });
    auto toggle = [this](int row, int col) {
        if (row < 1 || col < 1) return;
        Command([&] { app_.Headers().OnMarkToggle(row, col); });
    };
    connect(grid_, &CQtSheetView::currentRowMoved, this, [this](int row, int) {
        Command([&] { app_.Headers().OnCurrentRowChanged(row); });
    });
    connect(grid_, &CQtSheetView::cellDoubleClicked, this, toggle);
    // A right click selects its row: the Preview shows that message before
    // its mark moves, so that what is marked is what is shown.
    connect(grid_, &CQtSheetView::cellRightClicked, this, [this](int row, int col) {
        if (row < 1 || col < 1) return;
        Command([&] {
            app_.Headers().OnCurrentRowChanged(row);
            app_.Headers().OnMarkToggle(row, col);
        });
    });
    connect(grid_, &CQtSheetView::spacePressed, this, [this] {
        // The selected rows are read from the view before Command runs and passed as one list, so
        // a single press handles every selected row.
        const std::vector<int> rows = grid_->SelectedRows();
        Command([&] { app_.Headers().CycleMarks(rows); });
    });
    // Called directly rather than wrapped in Command, unlike the other handlers here.
    connect(grid_, &CQtSheetView::contentsChanged, this, [this] { app_.Headers().OnContentsChanged(); });

    ui.SetRefresher(EPane::Headers, [this] { Refresh(); }, this);
    // The drop-down starts at the core's value. Because the box is not editable, a value that is
    // not among its items leaves the current item as it is.
    lines_->setCurrentText(QString::fromStdString(app_.Headers().linesText));
    Refresh();
}

void CViewHeader::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The base class handles the event first. shown_ then makes OnFirstShow run on the first show
    // only, not each time the pane is hidden and shown again; the refresh after it puts what it
    // changed into the widgets.
    if (shown_) return;
    shown_ = true;
    app_.Headers().OnFirstShow();
    Refresh();
}

void CViewHeader::Refresh() {
    // Reads the list through a const reference and only writes widgets. The Header box follows the
    // core both in its check and in whether it can be clicked.
    const CHeaderList& h = app_.Headers();
    ShowStatusLine(h.statusLine);
    preview_->setChecked(h.previewBox);
    header_->setChecked(h.headerBox);
    header_->setEnabled(h.headerBoxEnabled);
    // The grid's tool tip is decoded from the core's text on each refresh, so it follows the
    // list's state.
    grid_->setToolTip(CQtUserInterface::Decode(h.toolTip));
}

}  // namespace quillmere::gui
