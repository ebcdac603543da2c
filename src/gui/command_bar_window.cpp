/*
 * Builds the movable command toolbar and turns each of its clicks into a call on its own
 * CCommandBar. Check, Auto, Delete, menu choices and the grid-line box hand their work to
 * app_.RunJob with RepaintAll as the callable that follows the job, and call RepaintAll at once as
 * well, so the panes show both the start and the end. Stop bypasses the job and calls CCommandBar
 * directly. Font changes go through app_.RunCommand. A popup menu is rebuilt from MenuEntries at
 * each click of an arrow and is not opened while the core is busy.
 */
#include "gui/command_bar_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStyle>

#include "app/app_core.h"
#include "gui/qt_animation.h"
#include "gui/qt_user_interface.h"
#include "gui/qt_soft_button.h"
#include "gui/layer.h"

namespace quillmere::gui {

CCommandBarWindow::CCommandBarWindow(CAppCore& app, QWidget* parent)
    : QToolBar(QStringLiteral("Command bar"), parent), app_(app), commands_(app) {
    setObjectName(QStringLiteral("commandBar"));
    setMovable(true);
    setAllowedAreas(Qt::AllToolBarAreas);
    setIconSize(QSize(28, 28));

    QStyle* st = style();
    // Picture buttons show no text: each is named for assistive technology.
    auto soft = [&](QStyle::StandardPixmap pix, const char* name, const char* tip, const char* spoken) {
        auto* b = new CQtSoftButton(st->standardIcon(pix), QString::fromLatin1(tip), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAccessibleName(QString::fromLatin1(spoken));
        addWidget(b);
        return b;
    };
    // Makes one narrow arrow button without an icon; its spoken name is the tooltip plus " menu",
    // e.g. "Accounts menu". The button itself goes to PopUp so the menu can be placed under it.
    auto arrow = [&](const char* name, const char* tip, EMenu menu) {
        auto* b = new CQtSoftButton(QIcon(), QString::fromLatin1(tip), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAccessibleName(QString::fromLatin1(tip) + QStringLiteral(" menu"));
        b->setArrowType(Qt::DownArrow);
        b->setFixedWidth(16);
        addWidget(b);
        connect(b, &QAbstractButton::clicked, this, [this, b, menu] { PopUp(menu, b); });
        return b;
    };

    CQtSoftButton* check =
        soft(QStyle::SP_BrowserReload, "check", "Check marked accounts", "Check marked accounts");
    arrow("accountsMenu", "Accounts", EMenu::Accounts);
    CQtSoftButton* autoButton =
        soft(QStyle::SP_DialogApplyButton, "auto", "Run Tarnwick", "Run the Tarnwick on the list");
    arrow("tarnwickMenu", "Tarnwick", EMenu::Tarnwick);
    CQtSoftButton* del = soft(QStyle::SP_TrashIcon, "delete", "Delete marked mails", "Delete marked mails");
    arrow("headersMenu", "Headers", EMenu::Headers);
    CQtSoftButton* stop = soft(QStyle::SP_BrowserStop, "stop", "Stop", "Stop");

    // The two font boxes share one frame.
    auto* fontGroup = new QGroupBox(this);
    fontGroup->setObjectName(QStringLiteral("fontGroup"));
    auto* fl = new QHBoxLayout(fontGroup);
    fl->setContentsMargins(4, 0, 4, 0);
    auto* fontLabel = new QLabel(QStringLiteral("Font:"), fontGroup);
    fl->addWidget(fontLabel);
    font_ = new QComboBox(fontGroup);
    font_->setObjectName(QStringLiteral("fontBox"));
    // A drop-down list is otherwise known by the value it shows.
    font_->setAccessibleName(QStringLiteral("Grid font"));
    fontLabel->setBuddy(font_);
    // Both lists come from CCommandBar, so the boxes offer exactly the names and sizes it knows.
    for (const char* f : CCommandBar::kFontNames) font_->addItem(QString::fromLatin1(f));
    font_->setToolTip(QStringLiteral("Select Font Type"));
    fl->addWidget(font_);
    auto* sizeLabel = new QLabel(QStringLiteral("Size:"), fontGroup);
    fl->addWidget(sizeLabel);
    size_ = new QComboBox(fontGroup);
    size_->setObjectName(QStringLiteral("sizeBox"));
    size_->setAccessibleName(QStringLiteral("Grid font size"));
    sizeLabel->setBuddy(size_);
    for (const char* s : CCommandBar::kFontSizes) size_->addItem(QString::fromLatin1(s));
    size_->setToolTip(QStringLiteral("Select Font Size"));
    // On this non-editable box the text is selected only when "8" is one of kFontSizes; otherwise
    // the first size stays current.
    size_->setCurrentText(QStringLiteral("8"));
    fl->addWidget(size_);
    addWidget(fontGroup);

    gridLines_ = new QCheckBox(QStringLiteral("GridLines"), this);
    gridLines_->setObjectName(QStringLiteral("gridLinesBox"));
    gridLines_->setToolTip(QStringLiteral("Toggle Grid Line on/off"));
    addWidget(gridLines_);

    arrow("helpMenu", "Help", EMenu::Help);
    animation_ = new CQtAnimation(this);
    addWidget(animation_);

    connect(check, &QAbstractButton::clicked, this, &CCommandBarWindow::Check);
    connect(autoButton, &QAbstractButton::clicked, this, &CCommandBarWindow::Auto);
    connect(del, &QAbstractButton::clicked, this, &CCommandBarWindow::Delete);
    connect(stop, &QAbstractButton::clicked, this, &CCommandBarWindow::Stop);
    // activated comes only from a choice made by the user, so the setCurrentText above does not
    // send a font change.
    connect(font_, &QComboBox::activated, this, [this] { FontChanged(); });
    connect(size_, &QComboBox::activated, this, [this] { FontChanged(); });
    // The box's own tick is not kept in step with the setting: every click
    // simply flips grid lines on both grids.
    connect(gridLines_, &QCheckBox::clicked, this, [this] {
        app_.RunJob([this] { commands_.OnGridLinesToggle(); }, [this] { RepaintAll(); });
        RepaintAll();
    });
}

// The commands of the bar run as the core's job: the window stays alive
// (Stop above all) while they talk to a server or pass over the lists.
void CCommandBarWindow::Check() {
    // RepaintAll runs twice: here, right after the job is handed over, and again in the callable
    // that follows the job.
    app_.RunJob([this] { commands_.OnCheck(); }, [this] { RepaintAll(); });
    RepaintAll();
}

void CCommandBarWindow::Auto() {
    app_.RunJob([this] { commands_.OnAuto(); }, [this] { RepaintAll(); });
    RepaintAll();
}

void CCommandBarWindow::Delete() {
    app_.RunJob([this] { commands_.OnDelete(); }, [this] { RepaintAll(); });
    RepaintAll();
}

// Stop acts at once, also (above all) while a long operation runs. It sets
// the flag without the core lock: the job sees it at its next wait slice.
void CCommandBarWindow::Stop() {
    // Called directly, not through RunJob, so it is not queued behind the job it is meant to stop.
    commands_.OnStop();
    animation_->Restart();
}

CQtSoftButton* CCommandBarWindow::Button(const char* name) const {
    // Found by object name, e.g. "check", "delete" or "accountsMenu" (the arrows are soft buttons
    // too); an unknown name gives a null pointer.
    return findChild<CQtSoftButton*>(QString::fromLatin1(name));
}

std::vector<SMenuEntry> CCommandBarWindow::MenuEntries(EMenu menu) const {
    switch (menu) {
    // The Accounts entries come from this bar's commands, the other three menus from static lists
    // of CCommandBar.
    case EMenu::Accounts: return commands_.AccountsMenu();
    case EMenu::Tarnwick: return CCommandBar::TarnwickMenu();
    case EMenu::Headers: return CCommandBar::HeadersMenu();
    case EMenu::Help: return CCommandBar::HelpMenu();
    }
    // Reached only by a value outside the four enumerators, which gets an empty menu.
    return {};
}

void CCommandBarWindow::Choose(EMenu menu, int id) {
    app_.RunJob(
        [this, menu, id] {
            // Accounts ids go to OnAccountsCommand; the ids of the other three menus share
            // OnCommand.
            if (menu == EMenu::Accounts)
                commands_.OnAccountsCommand(id);
            else
                commands_.OnCommand(id);
        },
        [this] { RepaintAll(); });
    RepaintAll();
}

void CCommandBarWindow::PopUp(EMenu menu, QWidget* arrow) {
    // While a job runs, a click on an arrow does nothing at all.
    if (app_.Busy()) return;
    QMenu popup(this);
    for (const SMenuEntry& e : MenuEntries(menu)) {
        if (e.IsSeparator()) {
            popup.addSeparator();
            continue;
        }
        QAction* a = popup.addAction(CQtUserInterface::Decode(e.text));
        // The entry's id rides on the action and is read back once the menu closes.
        a->setData(e.id);
    }
    // At the pointer when clicked; below the arrow when pressed from the
    // keyboard.
    QPoint at = QCursor::pos();
    // Example: pressed from the keyboard, the pointer lies outside the arrow, so the menu opens at
    // the arrow's lower-left corner.
    if (arrow && !arrow->rect().contains(arrow->mapFromGlobal(at)))
        at = arrow->mapToGlobal(QPoint(0, arrow->height()));
    // exec blocks until the menu closes; dismissed without a choice it returns null and nothing is
    // run.
    QAction* chosen = popup.exec(at);
    if (chosen) Choose(menu, chosen->data().toInt());
}

void CCommandBarWindow::FontChanged() {
    // Both texts are copied before the call; the callable captures them by reference, so
    // RunCommand must run it before it returns.
    const std::string name = font_->currentText().toStdString();
    const std::string size = size_->currentText().toStdString();
    app_.RunCommand([&] { commands_.OnFontChange(name, size); });
}

void CCommandBarWindow::RepaintAll() {
    // When the front end is not a CQtUserInterface, nothing is repainted.
    if (auto* ui = dynamic_cast<CQtUserInterface*>(&app_.FrontEnd())) ui->Repaint(EPane::All);
}

}  // namespace quillmere::gui
