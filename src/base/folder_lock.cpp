#include "base/folder_lock.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quillmere::base {

namespace {

std::string LockPath(const std::string& folder) {
    if (folder.empty()) return CFolderLock::kFileName;
    return folder.back() == '/' ? folder + CFolderLock::kFileName
                                : folder + "/" + CFolderLock::kFileName;
}

std::string OwnProgramName() {
    char buf[256];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "quillmere";
    std::string path(buf, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A program name as written into the file and as shown back: printable
// ASCII without blanks, at most 64 bytes, so a hostile file cannot fill or
// break the message.
std::string CleanName(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (out.size() >= 64) break;
        out += c > 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return out;
}

// Reads "PID PROGRAM" back from the lock file. The holder may have taken
// the lock and not yet written (an empty file), or have died and been
// followed by a taker that has not written yet (an old pid): a pid is only
// believed while that process exists.
void ReadHolder(const std::string& path, SFolderLockResult& result) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    char buf[160];
    ssize_t n;
    do n = ::read(fd, buf, sizeof buf - 1); while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return;
    std::string text(buf, static_cast<std::size_t>(n));
    std::size_t i = 0;
    long pid = 0;
    while (i < text.size() && i < 9 && text[i] >= '0' && text[i] <= '9') pid = pid * 10 + (text[i++] - '0');
    if (i == 0 || pid <= 0 || i >= text.size() || text[i] != ' ') return;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return;
    std::size_t end = text.find('\n', i + 1);
    result.holderPid = static_cast<pid_t>(pid);
    result.holderProgram = CleanName(text.substr(i + 1, end == std::string::npos ? end : end - i - 1));
}

bool WriteAll(int fd, const std::string& bytes) {
    if (::ftruncate(fd, 0) != 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

CFolderLock::~CFolderLock() { Release(); }

SFolderLockResult CFolderLock::Acquire(const std::string& folder, const std::string& program) {
    SFolderLockResult result;
    if (fd_ >= 0) {
        result.state = EFolderLock::Taken;
        return result;
    }
    const std::string path = LockPath(folder);
    const std::string shown = folder.empty() ? "." : folder;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    // A folder the user may read but not write can still be locked against
    // other readers' writes, through an existing lock file.
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        result.message = "Cannot open the lock file " + path + ": " + std::strerror(errno);
        return result;
    }
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB); while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        if (err != EWOULDBLOCK) {
            result.message = "Cannot lock " + path + ": " + std::strerror(err);
            return result;
        }
        result.state = EFolderLock::Busy;
        ReadHolder(path, result);
        if (result.holderPid > 0)
            result.message = "The working folder " + shown + " is in use by " +
                             (result.holderProgram.empty() ? std::string("a program")
                                                           : result.holderProgram) +
                             " (process " + std::to_string(result.holderPid) +
                             "); try again when it has finished.";
        else
            result.message = "The working folder " + shown +
                             " is in use by another program; try again when it has finished.";
        return result;
    }
    fd_ = fd;
    // Who holds the folder is only a courtesy to the refused: a file that
    // cannot be written leaves the lock held all the same.
    const std::string name = CleanName(program.empty() ? OwnProgramName() : program);
    WriteAll(fd_, std::to_string(::getpid()) + " " + name + "\n");
    result.state = EFolderLock::Taken;
    return result;
}

void CFolderLock::Release() {
    if (fd_ < 0) return;
    // Emptied first, so no later refusal names a process that has let go.
    if (::ftruncate(fd_, 0) != 0) {
        // Nothing to do: the stale pid is checked for life when read.
    }
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace quillmere::base
