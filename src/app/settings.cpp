#include "app/settings.h"

#include <cerrno>
#include <cstdint>
#include <vector>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ErrnoText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

void CSettings::InitWorkingDirectory(const std::string& dir) {
    std::string base = dir;
    if (base.empty() || base[0] != '/') {
        char buf[PATH_MAX];
        std::string cwd = getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
        base = base.empty() ? cwd : cwd + "/" + base;
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    workingDir_ = base;
}

std::string CSettings::WorkingPath(const std::string& name) const {
    MakeWorkingDirectoryCurrent();
    if (workingDir_.empty()) return name;
    return workingDir_ + "/" + name;
}

void CSettings::MakeWorkingDirectoryCurrent() const {
    if (!workingDir_.empty()) {
        if (chdir(workingDir_.c_str()) != 0) {
            // The directory may have been removed; the full paths of
            // WorkingPath still name the right files or fail clearly.
        }
    }
}

bool CSettings::ReadSettingsFile() {
    std::string bytes;
    if (!ReadWholeFile(WorkingPath(SWorkingFiles::kSetting), bytes)) return false;
    if (bytes.size() < 4) return false;
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    helpWizardEnabled = v != 0;
    return true;
}

bool CSettings::WriteSettingsFile(std::string* error) const {
    std::uint32_t v = helpWizardEnabled ? 1u : 0u;
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return WriteFileAtomically(WorkingPath(SWorkingFiles::kSetting), bytes, error);
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string* error) {
    std::string dir = ".";
    std::string::size_type slash = path.rfind('/');
    if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);
    std::string tmpl = (dir == "/" ? std::string() : dir) + "/.quillmere-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        if (error) *error = ErrnoText("Cannot create a temporary file beside", path);
        return false;
    }
    std::string tmp(name.data());
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error) *error = ErrnoText("Cannot write", path);
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Keep the permissions of the file we replace; a new file gets 0644.
    struct stat st;
    mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    ::fchmod(fd, mode);
    if (::fsync(fd) != 0) {
        if (error) *error = ErrnoText("Cannot write", path);
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    }
    if (::close(fd) != 0) {
        if (error) *error = ErrnoText("Cannot write", path);
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        if (error) *error = ErrnoText("Cannot replace", path);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = ErrnoText("Cannot open", path);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        if (error) *error = ErrnoText("Cannot read", path);
        ::close(fd);
        return false;
    }
    bytes.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error) *error = ErrnoText("Cannot read", path);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
