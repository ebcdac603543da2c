#include "base/working_folder.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::base {

void CWorkingFolder::InitWorkingDirectory(const std::string& dir) {
    std::string base = dir;
    if (base.empty() || base[0] != '/') {
        char buf[PATH_MAX];
        std::string cwd = getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
        base = base.empty() ? cwd : cwd + "/" + base;
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    workingDir_ = base;
}

std::string CWorkingFolder::WorkingPath(const std::string& name) const {
    if (workingDir_.empty()) return name;
    return workingDir_ + "/" + name;
}

void CWorkingFolder::MakeWorkingDirectoryCurrent() const {
    if (!workingDir_.empty()) {
        if (chdir(workingDir_.c_str()) != 0) {
            // The directory may have been removed; the full paths of
            // WorkingPath still name the right files or fail clearly.
        }
    }
}

std::string CWorkingFolder::Resolve(const std::string& path) const {
    if (path.empty() || path[0] == '/') return path;
    return WorkingPath(path);
}

bool CWorkingFolder::Holds(const std::string& path) const {
    const std::string full = Resolve(path);
    const std::string::size_type slash = full.rfind('/');
    if (slash == std::string::npos || workingDir_.empty()) return false;
    const std::string folder = slash == 0 ? "/" : full.substr(0, slash);
    // The same folder by its device and inode: links and "." in either
    // spelling do not matter.
    struct stat a, b;
    return ::stat(folder.c_str(), &a) == 0 && ::stat(workingDir_.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace quillmere::base
