#pragma once
// The Preview window: one text box with the text of the message last
// clicked. What the user types into it is never stored.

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
