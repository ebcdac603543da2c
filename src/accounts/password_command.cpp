#include "accounts/password_command.h"

#include "base/masked_text.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <thread>
#include "accounts/layer.h"

// The process environment (POSIX), passed on to the child.
extern char** environ;

namespace quillmere::accounts {


namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxErrorKept = 4096;  // of standard error, for its first line
constexpr std::size_t kMaxErrorShown = 200;  // characters of that line in the message
constexpr auto kSlice = std::chrono::milliseconds(50);

struct SFd {
    int fd = -1;
    ~SFd() { Close(); }
    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// The first line of standard error that holds more than blanks, made safe
// to show: control characters become spaces, and it is cut at a length that
// fits a message box.
std::string FirstErrorLine(const std::string& err) {
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        if (end == std::string::npos) end = err.size();
        std::string line = err.substr(start, end - start);
        for (char& c : line)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
        const std::size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos) {
            line = line.substr(first, line.find_last_not_of(' ') - first + 1);
            if (line.size() > kMaxErrorShown) line = line.substr(0, kMaxErrorShown) + "...";
            return line;
        }
        start = end + 1;
    }
    return "";
}

// `err` without what the command printed on its first line of standard
// output: a command that fails after printing the password, and repeats it
// in its complaint, must not have it shown (and logged) with the failure.
std::string WithoutOutput(const std::string& err, const std::string& out) {
    std::string first = out.substr(0, out.find('\n'));
    if (!first.empty() && first.back() == '\r') first.pop_back();
    if (first.find_first_not_of(" \t") == std::string::npos) return err;
    return MaskedText(err, first);
}

std::string WithErrorLine(std::string sentence, const std::string& err, const std::string& out) {
    const std::string line = FirstErrorLine(WithoutOutput(err, out));
    if (line.empty()) return sentence + ".";
    return sentence + ": " + line;
}

std::string SecondsText(std::chrono::milliseconds ms) {
    if (ms.count() % 1000 == 0) {
        const long long s = ms.count() / 1000;
        return std::to_string(s) + (s == 1 ? " second" : " seconds");
    }
    return std::to_string(ms.count()) + " ms";
}

// Reads what is there on `fd` into `into`, keeping at most `keep` bytes in
// all; a byte beyond that is read and dropped, and sets `overflow`. False at
// end of file or on an error, after which the descriptor is closed.
bool ReadSome(SFd& fd, std::string& into, std::size_t keep, bool& overflow) {
    std::array<char, 4096> buf;
    for (;;) {
        const ssize_t n = ::read(fd.fd, buf.data(), buf.size());
        if (n > 0) {
            const std::size_t room = into.size() < keep ? keep - into.size() : 0;
            into.append(buf.data(), std::min(room, static_cast<std::size_t>(n)));
            if (static_cast<std::size_t>(n) > room) overflow = true;
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        fd.Close();
        return false;
    }
}

class CChild {
public:
    ~CChild() {
        if (pid_ > 0) {
            KillGroup();
            Reap(true);
        }
    }
    bool Spawn(const std::string& command, int outWrite, int errWrite, std::string& error);
    // True once the shell has ended (it is left unreaped, so its process
    // group id cannot be taken by a new process before KillGroup).
    bool Ended();
    void KillGroup() {
        if (pid_ > 0) ::kill(-pid_, SIGKILL);
    }
    // Collects the exit status; false when it cannot be had.
    bool Reap(bool block);
    int status() const { return status_; }

private:
    pid_t pid_ = -1;
    int status_ = 0;
};

bool CChild::Spawn(const std::string& command, int outWrite, int errWrite, std::string& error) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errWrite, STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors another thread opened without close-on-exec stay out.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    // A new session: no controlling terminal, and a process group of its
    // own that a time-out can kill as a whole. Signals the program ignores
    // or blocks (SIGPIPE for its sockets) are put back to normal.
    sigset_t mask, defaults;
    sigemptyset(&mask);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGALRM, SIGUSR1, SIGUSR2, SIGCHLD, SIGTSTP,
                    SIGTTIN, SIGTTOU})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    std::string cmd = command;
    char* argv[] = {sh, dashC, cmd.data(), nullptr};
    const int rc = posix_spawn(&pid_, sh, &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        pid_ = -1;
        error = std::string("could not be started: ") + strerror(rc);
        return false;
    }
    return true;
}

bool CChild::Ended() {
    if (pid_ <= 0) return true;
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == pid_;
        if (errno != EINTR) return true;  // nothing to wait for (SIGCHLD ignored): treat as ended
    }
}

bool CChild::Reap(bool block) {
    if (pid_ <= 0) return false;
    for (;;) {
        const pid_t r = ::waitpid(pid_, &status_, block ? 0 : WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return true;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) pid_ = -1;
        return false;
    }
}

}  // namespace

std::string CPasswordCommand::StripFinalLineBreak(const std::string& text) {
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) return text.substr(0, text.size() - 2);
    if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
    return text;
}

SPasswordCommandResult CPasswordCommand::Run(const std::string& command, const SPasswordCommandOptions& options) {
    SPasswordCommandResult result;
    const std::string& what = options.what;
    if (command.find_first_not_of(" \t") == std::string::npos) {
        result.error = what + " is empty.";
        return result;
    }
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        result.error = what + " could not be started: " + strerror(errno);
        return result;
    }
    SFd outRead{outPipe[0]}, outWrite{outPipe[1]};
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        result.error = what + " could not be started: " + strerror(errno);
        return result;
    }
    SFd errRead{errPipe[0]}, errWrite{errPipe[1]};
    ::fcntl(outRead.fd, F_SETFL, O_NONBLOCK);
    ::fcntl(errRead.fd, F_SETFL, O_NONBLOCK);

    CChild child;
    std::string spawnError;
    if (!child.Spawn(command, outWrite.fd, errWrite.fd, spawnError)) {
        result.error = what + " " + spawnError;
        return result;
    }
    // Only the child holds the write ends now, so end of file means it (and
    // everything it started) closed them.
    outWrite.Close();
    errWrite.Close();

    std::string out, err;
    bool outOverflow = false, errOverflow = false;
    enum class EEnd { Exited, TimedOut, Stopped, TooLong } end = EEnd::Exited;
    const Clock::time_point deadline = Clock::now() + options.timeout;
    for (;;) {
        if (outOverflow) {
            end = EEnd::TooLong;
            break;
        }
        if (options.stop && options.stop->load()) {
            end = EEnd::Stopped;
            break;
        }
        const bool ended = child.Ended();
        std::array<pollfd, 2> fds{};
        nfds_t n = 0;
        if (outRead.fd >= 0) fds[n++] = {outRead.fd, POLLIN, 0};
        if (errRead.fd >= 0) fds[n++] = {errRead.fd, POLLIN, 0};
        if (n == 0 && ended) break;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            end = EEnd::TimedOut;
            break;
        }
        // Once the shell has ended, take what is already in the pipes and
        // stop: what it wrote is there, and a process it left running in the
        // background must not hold the caller up.
        const auto wait = ended ? std::chrono::milliseconds(0)
                                : std::min<std::chrono::milliseconds>(
                                      kSlice, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                                  std::chrono::milliseconds(1));
        if (n == 0) {
            std::this_thread::sleep_for(wait);
            continue;
        }
        const int ready = ::poll(fds.data(), n, static_cast<int>(wait.count()));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) {
            if (ended) break;
            continue;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (fds[i].fd == outRead.fd)
                ReadSome(outRead, out, options.maxOutput, outOverflow);
            else
                ReadSome(errRead, err, kMaxErrorKept, errOverflow);
        }
    }
    // Nothing of the command's session outlives the call.
    child.KillGroup();
    const bool reaped = child.Reap(true);

    switch (end) {
        case EEnd::TimedOut:
            result.error = WithErrorLine(what + " did not finish within " + SecondsText(options.timeout) +
                                             " and was stopped",
                                         err, out);
            return result;
        case EEnd::Stopped:
            result.error = what + " was stopped.";
            return result;
        case EEnd::TooLong:
            result.error = what + " printed more than " + std::to_string(options.maxOutput) +
                           " bytes, far more than a password or token, and was stopped.";
            return result;
        case EEnd::Exited:
            break;
    }
    const int status = child.status();
    if (!reaped) {
        result.error = what + " ended, but how it ended could not be learnt.";
    } else if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        result.error = WithErrorLine(what + " was ended by signal " + std::to_string(sig) + " (" +
                                         strsignal(sig) + ")",
                                     err, out);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        result.error =
            WithErrorLine(what + " failed with exit code " + std::to_string(WEXITSTATUS(status)), err, out);
    } else {
        result.output = StripFinalLineBreak(out);
        if (result.output.empty()) {
            result.error = WithErrorLine(what + " printed nothing", err, out);
        } else {
            result.ok = true;
        }
    }
    return result;
}

}  // namespace quillmere::accounts
