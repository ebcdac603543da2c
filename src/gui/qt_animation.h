#pragma once
// The command bar's animation: a small quill that writes a wavy line, drawn
// by the program itself, looping for as long as it plays.

#include <QTimer>
#include <QWidget>
#include "gui/layer.h"

namespace quillmere::gui {

class CQtAnimation : public QWidget {
    Q_OBJECT
public:
    explicit CQtAnimation(QWidget* parent = nullptr);

    // Plays from the first frame, repeating without end.
    void Restart();
    void Stop();
    bool Playing() const { return timer_.isActive(); }
    int Frame() const { return frame_; }

    QSize sizeHint() const override { return {112, 34}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int kFrames = 48;
    QTimer timer_;
    int frame_ = 0;
};

}  // namespace quillmere::gui
