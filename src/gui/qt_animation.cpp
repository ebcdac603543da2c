/*
 * Draws a quill writing a wave, driven only by frame_. A 60 ms timer advances frame_ through 48
 * frames and repaints, so Restart and Stop only set the frame and start or stop the timer.
 */
#include "gui/qt_animation.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include "gui/layer.h"

namespace quillmere::gui {

CQtAnimation::CQtAnimation(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("animation"));
    setMinimumSize(sizeHint());
    timer_.setInterval(60);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Wraps from 47 back to 0, so the line grows over about 2.9 s (48 × 60 ms) and then starts
        // again empty.
        frame_ = (frame_ + 1) % kFrames;
        update();
    });
}

void CQtAnimation::Restart() {
    frame_ = 0;
    timer_.start();
    update();
}

void CQtAnimation::Stop() { timer_.stop(); }

void CQtAnimation::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width(), h = height();
    const double mid = h * 0.62;
    // The line written so far: a gentle wave that grows with the frame.
    const double progress = double(frame_) / (kFrames - 1);
    const double left = 6, right = w - 8;
    const double end = left + (right - left) * progress;
    QPainterPath ink;
    ink.moveTo(left, mid);
    for (double x = left; x <= end; x += 1.5)
        ink.lineTo(x, mid + std::sin((x - left) / 6.0) * h * 0.12);
    p.setPen(QPen(QColor(40, 60, 140), 2));
    p.drawPath(ink);
    // The quill, its tip on the end of the line.
    const double tipY = mid + std::sin((end - left) / 6.0) * h * 0.12;
    QPainterPath quill;
    quill.moveTo(end, tipY);
    quill.cubicTo(end + 6, tipY - 10, end + 14, tipY - 22, end + 22, tipY - 28);
    quill.cubicTo(end + 12, tipY - 20, end + 6, tipY - 12, end, tipY);
    p.setPen(QPen(QColor(120, 30, 40), 1));
    p.setBrush(QColor(200, 70, 80));
    p.drawPath(quill);
}

}  // namespace quillmere::gui
