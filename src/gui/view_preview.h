#pragma once
// The Preview window: one read-only text box with the text of the message
// last clicked; its text can be selected and copied.

#include <QWidget>

class CAppCore;
class CQtUserInterface;
class QPlainTextEdit;

class CViewPreview : public QWidget {
    Q_OBJECT
public:
    CViewPreview(CAppCore& app, CQtUserInterface& ui, QWidget* parent = nullptr);

    QPlainTextEdit* TextBox() const { return box_; }
    // Copies the preview text into the box.
    void Refresh();

private:
    CAppCore& app_;
    QPlainTextEdit* box_;
};
