#pragma once
// The one QApplication of a GUI test program, made on first use (the test
// programs start from gtest's own main). CTest runs them with
// QT_QPA_PLATFORM=offscreen.

#include <QApplication>

inline void EnsureQApplication() {
    if (QApplication::instance()) return;
    static int argc = 1;
    static char name[] = "quillmere-gui-test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}
