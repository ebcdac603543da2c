/*
 * Handles the window's start-up. It takes the window's own options out of argv before QApplication
 * reads it, makes the version line, picks and creates the working folder, and tells the desktop
 * which entry and icons belong to the window. The functions share no state.
 */
#include "gui/window_options.h"

#include <QGuiApplication>
#include <QIcon>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include "gui/layer.h"

namespace quillmere::gui {

SWindowOptions ParseWindowOptions(int& argc, char** argv) {
    SWindowOptions options;
    // Slot 0, the program's name, stays in place, and kept counts the slots written. For
    // `quillmere --dir /tmp -style x`, argc 5 becomes 3 and argv reads quillmere, -style, x, then
    // null.
    int kept = argc > 0 ? 1 : 0;
    for (int i = kept; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--version") {
            options.version = true;
        } else if (arg == "--dir") {
            if (i + 1 >= argc) {
                options.error = "--dir needs the working folder after it";
                continue;
            }
            // Given twice, the last --dir wins. The next argument is taken whatever it is, so
            // `--dir --version` makes dir "--version".
            options.dir = argv[++i];
            if (options.dir.empty()) options.error = "--dir needs the working folder after it";
        } else if (arg.rfind("--dir=", 0) == 0) {
            // 6 is the length of "--dir=", so `--dir=/tmp` gives /tmp.
            options.dir = arg.substr(6);
            if (options.dir.empty()) options.error = "--dir needs the working folder after it";
        } else {
            argv[kept++] = argv[i];
        }
    }
    // QApplication reads argv up to argc, and some of Qt expects the null
    // that ends it.
    if (kept < argc) argv[kept] = nullptr;
    argc = kept;
    return options;
}

std::string WindowVersionLine() { return std::string("quillmere ") + QUILLMERE_VERSION; }

std::string DefaultWorkingFolder() {
    std::string home;
    if (const char* h = std::getenv("HOME"); h && h[0]) {
        home = h;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return (home == "/" ? std::string() : home) + "/Quillmere";
}

bool PrepareWorkingFolder(const std::string& dir, std::string& error) {
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        error = "The working folder " + path + " is not a folder.";
        return false;
    }
    // Starting at 1 skips a leading '/', so no empty parent is made: "/a/b/c" makes /a and /a/b
    // here, and a relative "a/b" makes only a. Parents get 0777 less the umask, and one already
    // there is passed over.
    for (std::size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        const std::string parent = path.substr(0, pos);
        if (::mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST) {
            error = "Cannot create the folder " + parent + ": " + std::strerror(errno) + ".";
            return false;
        }
    }
    // 0700 whatever the umask: the folder holds the accounts and mail.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "Cannot create the working folder " + path + ": " + std::strerror(errno) + ".";
        return false;
    }
    if (::chmod(path.c_str(), 0700) != 0) {
        error = "Cannot make the working folder " + path + " owner-only: " + std::strerror(errno) + ".";
        return false;
    }
    return true;
}

void IdentifyToDesktop() {
    QGuiApplication::setDesktopFileName(QStringLiteral(QUILLMERE_APP_ID));
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/" QUILLMERE_APP_ID "-%1.png").arg(size), QSize(size, size));
    QGuiApplication::setWindowIcon(icon);
}

}  // namespace quillmere::gui
