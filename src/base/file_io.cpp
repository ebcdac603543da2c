#include "base/file_io.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::base {

namespace {

std::string ErrnoText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

std::string FolderOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string InFolder(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// What a file that is not a regular one is, as said after its path.
std::string KindText(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory, not a file";
    if (S_ISFIFO(mode)) return "is a named pipe (fifo), not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a file";
    if (S_ISSOCK(mode)) return "is a socket, not a file";
    return "is not a regular file";
}

// Follows `path` through symbolic links to the file they finally name
// (which need not exist yet: a dangling link is written through, as a shell
// redirection would). False only for a loop of links.
bool FinalTarget(const std::string& path, std::string& target, std::string& error) {
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(target.c_str(), buf.data(), buf.size());
        if (n < 0) {
            error = ErrnoText("Cannot read the link", target);
            return false;
        }
        const std::string to(buf.data(), static_cast<std::size_t>(n));
        target = !to.empty() && to[0] == '/' ? to : InFolder(FolderOf(target), to);
    }
    error = "Cannot write " + path + ": it is a loop of symbolic links";
    return false;
}

// The PID in a temporary file's name, or 0 when the name is not one of ours.
pid_t TemporaryOwner(const char* name) {
    const std::size_t prefix = std::strlen(kTemporaryPrefix);
    if (std::strncmp(name, kTemporaryPrefix, prefix) != 0) return 0;
    long pid = 0;
    const char* p = name + prefix;
    for (; *p >= '0' && *p <= '9' && pid < 100000000; ++p) pid = pid * 10 + (*p - '0');
    if (*p != '-' || pid <= 0) return 0;
    for (int i = 1; i <= 6; ++i)
        if (p[i] == '\0') return 0;
    return p[7] == '\0' ? static_cast<pid_t>(pid) : 0;
}

// A temporary file of an older version of this program: ".quillmere-" and
// six letters or digits (mkstemp's), without the writer's PID.
bool IsOlderTemporary(const char* name) {
    static const char kOld[] = ".quillmere-";
    if (std::strncmp(name, kOld, sizeof kOld - 1) != 0) return false;
    const char* p = name + sizeof kOld - 1;
    for (int i = 0; i < 6; ++i)
        if (!std::isalnum(static_cast<unsigned char>(p[i]))) return false;
    return p[6] == '\0';
}

// Creates the temporary file beside `target` with `createMode` (the umask
// applies), never following a link and never opening an existing file.
int CreateTemporary(const std::string& folder, int createMode, std::string& tmp) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            // No entropy to be had: the clock and the attempt still differ.
            const auto t = static_cast<unsigned long>(std::time(nullptr)) + 7919ul * attempt;
            for (std::size_t i = 0; i < sizeof random; ++i)
                random[i] = static_cast<unsigned char>(t >> (i * 5));
        }
        std::string name = std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-";
        for (unsigned char r : random) name += kChars[r % (sizeof kChars - 1)];
        tmp = InFolder(folder, name);
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                              static_cast<mode_t>(createMode));
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string* error,
                         int wantedMode) {
    return WriteFileAtomicallyFrom(
        path, [&](const FileBytesSink& put) { return put(bytes); }, error, wantedMode);
}

bool WriteFileAtomicallyFrom(const std::string& path, const FileBytesSource& produce,
                             std::string* error, int wantedMode) {
    std::string target, why;
    if (!FinalTarget(path, target, why)) {
        if (error) *error = why;
        return false;
    }
    // Replacing a fifo, a device or a directory by a file would break
    // whatever the user meant by it (and, run as root, a device node);
    // writing into one is no save either.
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        if (error) *error = "Cannot write " + path + ": it " + KindText(st.st_mode);
        return false;
    }
    const std::string folder = FolderOf(target);
    // Private bytes are never readable by others, not even for the moment
    // before the mode is set: the temporary file is made owner-only, except
    // for a new file of the user's own that is to follow the umask.
    const bool followUmask = wantedMode == kUserFileMode && !exists;
    std::string tmp;
    const int fd = CreateTemporary(folder, followUmask ? 0666 : 0600, tmp);
    if (fd < 0) {
        if (error) *error = ErrnoText("Cannot create a temporary file beside", path);
        return false;
    }
    auto fail = [&](const std::string& what) {
        if (error) *error = ErrnoText(what, path);
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    };
    bool written = true;
    const FileBytesSink put = [&](std::string_view bytes) {
        const char* p = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                return written = false;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        return true;
    };
    if (!produce(put)) {
        if (written) errno = ECANCELED;
        return fail("Cannot write");
    }
    // A mode asked for is set; an existing file's mode is kept; a new file
    // keeps the mode it was created with.
    if (wantedMode >= 0 || exists) {
        const mode_t mode = wantedMode >= 0 ? static_cast<mode_t>(wantedMode & 07777)
                                            : (st.st_mode & 07777);
        if (::fchmod(fd, mode) != 0) return fail("Cannot set the permissions of");
    }
    if (::fsync(fd) != 0) return fail("Cannot write");
    if (::close(fd) != 0) {
        if (error) *error = ErrnoText("Cannot write", path);
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        if (error) *error = ErrnoText("Cannot replace", path);
        ::unlink(tmp.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    if (const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    RemoveStaleTemporaryFiles(folder);
    return true;
}

int RemoveStaleTemporaryFiles(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    int removed = 0;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t owner = TemporaryOwner(entry->d_name);
        const bool older = owner == 0 && IsOlderTemporary(entry->d_name);
        if ((owner == 0 && !older) || owner == self) continue;
        // A process that still runs may be about to rename its file.
        if (owner != 0 && (::kill(owner, 0) == 0 || errno != ESRCH)) continue;
        const std::string path = InFolder(folder, entry->d_name);
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        // An older version's name does not say who writes it; one untouched
        // for a day is no write in progress.
        if (older && std::time(nullptr) - st.st_mtime < 24 * 60 * 60) continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string* error,
                   std::uint64_t maxBytes) {
    // Not blocking: opening a named pipe for reading would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (error) *error = ErrnoText("Cannot open", path);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        if (error) *error = ErrnoText("Cannot read", path);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        if (error) *error = "Cannot read " + path + ": it " + KindText(st.st_mode);
        ::close(fd);
        return false;
    }
    auto tooLarge = [&] {
        if (error)
            *error = "Cannot read " + path + ": it is larger than " + std::to_string(maxBytes) +
                     " bytes, the most that is read of such a file";
        ::close(fd);
        bytes.clear();
        return false;
    };
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return tooLarge();
    bytes.clear();
    try {
        bytes.reserve(static_cast<std::size_t>(st.st_size));
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (error) *error = ErrnoText("Cannot read", path);
                ::close(fd);
                return false;
            }
            if (n == 0) break;
            // The file may grow while it is read.
            if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) return tooLarge();
            bytes.append(buf, static_cast<std::size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        if (error)
            *error = "Cannot read " + path + ": not enough memory for its " +
                     std::to_string(st.st_size) + " bytes";
        ::close(fd);
        bytes.clear();
        bytes.shrink_to_fit();
        return false;
    }
    ::close(fd);
    return true;
}

std::string KeepUnreadableCopy(const std::string& path, std::string* error, bool* earlier) {
    if (earlier) *earlier = false;
    std::string bytes;
    if (!ReadWholeFile(path, bytes, error)) return std::string();
    std::string copy = path + ".unreadable";
    struct stat st;
    for (int n = 2; ::lstat(copy.c_str(), &st) == 0; ++n) {
        // A command run again (a timer's every few minutes) finds the same
        // damage: the copy made the first time serves.
        std::string kept;
        if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == bytes.size() &&
            ReadWholeFile(copy, kept, nullptr) && kept == bytes) {
            if (earlier) *earlier = true;
            return copy;
        }
        if (n > 999) {
            if (error) *error = "there are too many copies of " + path + " beside it already";
            return std::string();
        }
        copy = path + ".unreadable-" + std::to_string(n);
    }
    // The copy holds what the file held (passwords, mail): owner only.
    if (!WriteFileAtomically(copy, bytes, error, kPrivateFileMode)) return std::string();
    return copy;
}

std::string SetDamagedFileAside(const std::string& path, std::int64_t now, std::string& error) {
    char stamp[32];
    const std::time_t t = static_cast<std::time_t>(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    std::string aside = path + ".damaged-" + stamp;
    struct stat st;
    for (int n = 2; ::lstat(aside.c_str(), &st) == 0; ++n) {
        if (n > 99) {
            error = "there are too many damaged copies beside it already";
            return std::string();
        }
        aside = path + ".damaged-" + stamp + "-" + std::to_string(n);
    }
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        error = ErrnoText("cannot rename", path);
        return std::string();
    }
    // A rollback journal left by a crash belongs to the damaged file; beside
    // a new database SQLite would try to play it back.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::string from = path + suffix;
        if (::lstat(from.c_str(), &st) == 0 &&
            ::rename(from.c_str(), (aside + suffix).c_str()) != 0) {
            error = ErrnoText("cannot move aside", from);
            return std::string();
        }
    }
    return aside;
}

bool PrepareStoreFile(const std::string& path, std::string& error) {
    // Not blocking: a named pipe is looked at, never waited on.
    const int fd =
        ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        struct stat st;
        error = errno == EISDIR && ::stat(path.c_str(), &st) == 0
                    ? "Cannot open " + path + ": it " + KindText(st.st_mode)
                    : ErrnoText("Cannot open", path);
        return false;
    }
    struct stat st;
    bool ok = true;
    if (::fstat(fd, &st) != 0) {
        error = ErrnoText("Cannot open", path);
        ok = false;
    } else if (!S_ISREG(st.st_mode)) {
        error = "Cannot open " + path + ": it " + KindText(st.st_mode);
        ok = false;
    } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) {
        error = ErrnoText("Cannot make private to its owner", path);
        ok = false;
    }
    ::close(fd);
    return ok;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FileProblem(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "does not exist";
        return std::string("cannot be looked at: ") + std::strerror(errno);
    }
    return S_ISREG(st.st_mode) ? std::string() : KindText(st.st_mode);
}

std::string AppendExtensionIfMissing(const std::string& path, const std::string& ext) {
    if (path.find('.', 1) == std::string::npos) return path + ext;
    if (path.substr(path.rfind('.')) != ext) return path + ext;
    return path;
}

}  // namespace quillmere::base
