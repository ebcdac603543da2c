#include "base/working_folder.h"

#include <limits.h>
#include <unistd.h>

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
