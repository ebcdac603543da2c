#pragma once
// The window's side of the core lock (core/job_runner.h): the core's jobs
// run on a worker thread, and the window's thread takes its turn on the
// lists through this object.
//
// When the window holds the lock. It takes it before it dispatches an event
// (an event filter on the application sees every event of the window's
// thread, whatever sends it) and lets go when its event loop is about to
// sleep (the event dispatcher's aboutToBlock). Taking it around each event
// alone (a QApplication::notify override) would cost a hand-over per event:
// a window with a few dozen events waiting (paints, a timer, the mouse)
// would get one of them in per wait slice of the worker, 20 ms each. Held
// until the loop sleeps, every waiting event goes through in one turn. A
// modal dialog or a menu opened by a window command sleeps in its own loop,
// so the job keeps going behind it.
//
// It also wakes the window's thread when the worker hands it something (a
// question, a repaint, the end of the job).

#include <QObject>

#include "gui/layer.h"

namespace quillmere::app {
class CAppCore;
}  // namespace quillmere::app

namespace quillmere::gui {

class CWindowTurn : public QObject {
    Q_OBJECT
public:
    // Puts the core's runner in threaded mode, with the calling thread (the
    // window's) as the window's thread. Make it after the QApplication and
    // the core, and let it go before the core.
    explicit CWindowTurn(CAppCore& app);
    ~CWindowTurn() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CAppCore& app_;
};

}  // namespace quillmere::gui
