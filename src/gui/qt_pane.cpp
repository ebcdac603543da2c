/*
 * Builds the layout the panes share: a vertical layout whose first row is the horizontal strip,
 * which AddButton and AddStatusLine fill from left to right in call order, with subclasses adding
 * more below through Layout(). Command and Job pass work to the core and then call the subclass's
 * Refresh, so the widgets show the core's state after every command.
 */
#include "gui/qt_pane.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app_core.h"
#include "gui/qt_status_line.h"
#include "gui/qt_user_interface.h"
#include "gui/layer.h"

namespace quillmere::gui {

CQtPane::CQtPane(CAppCore& app, const char* objectName, QWidget* parent)
    : QWidget(parent), app_(app) {
    setObjectName(QString::fromLatin1(objectName));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(2, 2, 2, 2);
    layout_->setSpacing(2);
    strip_ = new QHBoxLayout;
    strip_->setSpacing(3);
    layout_->addLayout(strip_);
}

QPushButton* CQtPane::AddButton(const char* text, const char* tip, const char* name,
                               const char* accessible) {
    auto* b = new QPushButton(QString::fromLatin1(text), this);
    b->setObjectName(QString::fromLatin1(name));
    if (tip) b->setToolTip(QString::fromLatin1(tip));
    if (accessible) b->setAccessibleName(QString::fromLatin1(accessible));
    // Not an auto-default button, so holding the focus never makes it a dialog's default button.
    b->setAutoDefault(false);
    // The width is capped at the caption's width plus 28 pixels; the button can still shrink below
    // that.
    b->setMaximumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 28);
    strip_->addWidget(b);
    return b;
}

QLineEdit* CQtPane::AddStatusLine(const char* name, const char* tip, std::string& text,
                                  const char* accessible) {
    status_ = new CQtStatusLine(QString::fromLatin1(tip), this);
    status_->setObjectName(QString::fromLatin1(name));
    status_->setAccessibleName(QString::fromLatin1(accessible));
    status_->setMaxLength(100);
    // However narrow the window, a few words of the status stay readable.
    status_->setMinimumWidth(status_->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 16);
    // Stretch factor 1: the status line takes whatever width the buttons leave.
    strip_->addWidget(status_, 1);
    // The lambda holds a reference to `text`, so that string must outlive this pane; only the
    // user's typing reaches it, since setText does not emit textEdited.
    connect(status_, &QLineEdit::textEdited, this,
            [&text](const QString& t) { text = CQtUserInterface::Encode(t); });
    return status_;
}

void CQtPane::ShowStatusLine(const std::string& text) {
    if (!status_) return;
    const QString shown = CQtUserInterface::Decode(text);
    // Skipping an unchanged text keeps setText from moving the cursor under the user's typing.
    if (status_->text() != shown) status_->setText(shown);
}

bool CQtPane::Job(std::function<void()> work) {
    // Refresh runs at once, whether the job was taken or refused, and the core is handed a second
    // Refresh to call itself.
    const bool ran = app_.RunJob(std::move(work), [this] { Refresh(); });
    Refresh();
    return ran;
}

bool CQtPane::Command(const std::function<void()>& command) {
    bool ran = app_.RunCommand(command);
    Refresh();
    return ran;
}

}  // namespace quillmere::gui
