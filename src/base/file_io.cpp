#include "base/file_io.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ErrnoText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string* error,
                         int wantedMode) {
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
    // Keep the permissions of the file we replace (a new file gets 0644),
    // unless the caller asked for a mode. The temporary file is made 0600
    // by mkstemp, so private bytes are never readable by others, not even
    // for the moment before this call.
    struct stat st;
    mode_t mode = wantedMode >= 0 ? static_cast<mode_t>(wantedMode & 07777)
                  : ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777)
                                                    : 0644;
    if (::fchmod(fd, mode) != 0) {
        if (error) *error = ErrnoText("Cannot set the permissions of", path);
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    }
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

std::string KeepUnreadableCopy(const std::string& path, std::string* error) {
    std::string bytes;
    const std::string copy = path + ".unreadable";
    if (!ReadWholeFile(path, bytes, error)) return std::string();
    // The copy holds what the file held (passwords, mail): owner only.
    if (!WriteFileAtomically(copy, bytes, error, kPrivateFileMode)) return std::string();
    return copy;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string AppendExtensionIfMissing(const std::string& path, const std::string& ext) {
    if (path.find('.', 1) == std::string::npos) return path + ext;
    if (path.substr(path.rfind('.')) != ext) return path + ext;
    return path;
}
