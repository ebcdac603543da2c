#include "gui/command_bar_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStyle>

#include "core/app_core.h"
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
    auto soft = [&](QStyle::StandardPixmap pix, const char* name, const char* tip) {
        auto* b = new CQtSoftButton(st->standardIcon(pix), QString::fromLatin1(tip), this);
        b->setObjectName(QString::fromLatin1(name));
        addWidget(b);
        return b;
    };
    auto arrow = [&](const char* name, const char* tip, EMenu menu) {
        auto* b = new CQtSoftButton(QIcon(), QString::fromLatin1(tip), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setArrowType(Qt::DownArrow);
        b->setFixedWidth(16);
        addWidget(b);
        connect(b, &QAbstractButton::clicked, this, [this, b, menu] { PopUp(menu, b); });
        return b;
    };

    CQtSoftButton* check = soft(QStyle::SP_BrowserReload, "check", "Check marked accounts");
    arrow("accountsMenu", "Accounts", EMenu::Accounts);
    CQtSoftButton* autoButton = soft(QStyle::SP_DialogApplyButton, "auto", "Run Tarnwick");
    arrow("tarnwickMenu", "Tarnwick", EMenu::Tarnwick);
    CQtSoftButton* del = soft(QStyle::SP_TrashIcon, "delete", "Delete marked mails");
    arrow("headersMenu", "Headers", EMenu::Headers);
    CQtSoftButton* stop = soft(QStyle::SP_BrowserStop, "stop", "Stop");

    // The two font boxes share one frame.
    auto* fontGroup = new QGroupBox(this);
    fontGroup->setObjectName(QStringLiteral("fontGroup"));
    auto* fl = new QHBoxLayout(fontGroup);
    fl->setContentsMargins(4, 0, 4, 0);
    fl->addWidget(new QLabel(QStringLiteral("Font:"), fontGroup));
    font_ = new QComboBox(fontGroup);
    font_->setObjectName(QStringLiteral("fontBox"));
    for (const char* f : CCommandBar::kFontNames) font_->addItem(QString::fromLatin1(f));
    font_->setToolTip(QStringLiteral("Select Font Type"));
    fl->addWidget(font_);
    fl->addWidget(new QLabel(QStringLiteral("Size:"), fontGroup));
    size_ = new QComboBox(fontGroup);
    size_->setObjectName(QStringLiteral("sizeBox"));
    for (const char* s : CCommandBar::kFontSizes) size_->addItem(QString::fromLatin1(s));
    size_->setToolTip(QStringLiteral("Select Font Size"));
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

    // The commands of the bar run as the core's job: the window stays alive
    // (Stop above all) while they talk to a server or pass over the lists.
    auto run = [this](auto f) {
        app_.RunJob(f, [this] { RepaintAll(); });
        RepaintAll();
    };
    connect(check, &QAbstractButton::clicked, this, [this, run] { run([this] { commands_.OnCheck(); }); });
    connect(autoButton, &QAbstractButton::clicked, this, [this, run] { run([this] { commands_.OnAuto(); }); });
    connect(del, &QAbstractButton::clicked, this, [this, run] { run([this] { commands_.OnDelete(); }); });
    // Stop acts at once, also (above all) while a long operation runs.
    // It sets the flag without the core lock: the job sees it at its next
    // wait slice.
    connect(stop, &QAbstractButton::clicked, this, [this] {
        commands_.OnStop();
        animation_->Restart();
    });
    connect(font_, &QComboBox::activated, this, [this] { FontChanged(); });
    connect(size_, &QComboBox::activated, this, [this] { FontChanged(); });
    // The box's own tick is not kept in step with the setting: every click
    // simply flips grid lines on both grids.
    connect(gridLines_, &QCheckBox::clicked, this,
            [this, run] { run([this] { commands_.OnGridLinesToggle(); }); });
}

CQtSoftButton* CCommandBarWindow::Button(const char* name) const {
    return findChild<CQtSoftButton*>(QString::fromLatin1(name));
}

std::vector<SMenuEntry> CCommandBarWindow::MenuEntries(EMenu menu) const {
    switch (menu) {
    case EMenu::Accounts: return commands_.AccountsMenu();
    case EMenu::Tarnwick: return CCommandBar::TarnwickMenu();
    case EMenu::Headers: return CCommandBar::HeadersMenu();
    case EMenu::Help: return CCommandBar::HelpMenu();
    }
    return {};
}

void CCommandBarWindow::Choose(EMenu menu, int id) {
    app_.RunJob(
        [this, menu, id] {
            if (menu == EMenu::Accounts)
                commands_.OnAccountsCommand(id);
            else
                commands_.OnCommand(id);
        },
        [this] { RepaintAll(); });
    RepaintAll();
}

void CCommandBarWindow::PopUp(EMenu menu, QWidget* arrow) {
    if (app_.Busy()) return;
    QMenu popup(this);
    for (const SMenuEntry& e : MenuEntries(menu)) {
        if (e.IsSeparator()) {
            popup.addSeparator();
            continue;
        }
        QAction* a = popup.addAction(CQtUserInterface::Decode(e.text));
        a->setData(e.id);
    }
    // At the pointer when clicked; below the arrow when pressed from the
    // keyboard.
    QPoint at = QCursor::pos();
    if (arrow && !arrow->rect().contains(arrow->mapFromGlobal(at)))
        at = arrow->mapToGlobal(QPoint(0, arrow->height()));
    QAction* chosen = popup.exec(at);
    if (chosen) Choose(menu, chosen->data().toInt());
}

void CCommandBarWindow::FontChanged() {
    const std::string name = font_->currentText().toStdString();
    const std::string size = size_->currentText().toStdString();
    app_.RunCommand([&] { commands_.OnFontChange(name, size); });
}

void CCommandBarWindow::RepaintAll() {
    if (auto* ui = dynamic_cast<CQtUserInterface*>(&app_.FrontEnd())) ui->Repaint(EPane::All);
}

}  // namespace quillmere::gui
