#include "gui/window_turn.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include "app/app_core.h"
#include "gui/layer.h"

namespace quillmere::gui {

CWindowTurn::CWindowTurn(CAppCore& app) : QObject(nullptr), app_(app) {
    CJobRunner& runner = app_.Runner();
    runner.UseThreads([this] {
        // From any thread: a queued call to this object runs on the window's
        // thread, from its event loop (and is dropped if this object is gone).
        QMetaObject::invokeMethod(
            this, [this] { app_.Runner().RunWindowTasks(); }, Qt::QueuedConnection);
    });
    QCoreApplication::instance()->installEventFilter(this);
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                [this] { app_.Runner().WindowLeaves(); }, Qt::DirectConnection);
}

CWindowTurn::~CWindowTurn() {
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
    app_.Runner().StopWaking();
    app_.Runner().WindowLeaves();
}

bool CWindowTurn::eventFilter(QObject* watched, QEvent* event) {
    app_.Runner().WindowEnters();
    return QObject::eventFilter(watched, event);
}

}  // namespace quillmere::gui
