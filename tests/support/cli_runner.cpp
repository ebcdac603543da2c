/*
 * Runs the built CLI as a child process and collects its exit status, standard output and standard
 * error into an SCliRun. RunCli puts "--dir DIR" in front of the arguments and passes them to
 * RunCliArgs, which starts the CLI through the shell with files for all three streams. RunCliFed
 * instead forks and execs the CLI directly, and feeds its standard input through a pipe. SplitText
 * is a small helper for cutting the captured output into parts.
 */
#include "support/cli_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "base/file_io.h"
#include "base/working_folder.h"
#include "support/layers.h"

namespace {

// Wraps the argument in single quotes so the shell passes it unchanged, and turns each quote
// inside it into '\'' (close, escaped quote, reopen). For example, it's becomes 'it'\''s'.
std::string Quote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

SCliRun RunCli(const std::string& dir, const std::vector<std::string>& args,
               const std::string& input) {
    std::vector<std::string> all = {"--dir", dir};
    all.insert(all.end(), args.begin(), args.end());
    return RunCliArgs(dir, all, input);
}

SCliRun RunCliArgs(const std::string& scratch, const std::vector<std::string>& args,
                   const std::string& input) {
    SCliRun r;
    // All three files sit in `scratch`, so two runs that share one folder overwrite each other's
    // files.
    const std::string in = scratch + "/.in", out = scratch + "/.out", err = scratch + "/.err";
    // If the input file cannot be written, the CLI is never started and the result keeps status -1
    // with empty output.
    if (!WriteFileAtomically(in, input)) return r;
    std::string cmd = Quote(QM_CLI_PATH);
    for (const auto& a : args) cmd += " " + Quote(a);
    cmd += " <" + Quote(in) + " >" + Quote(out) + " 2>" + Quote(err);
    const int rc = std::system(cmd.c_str());
    // A CLI killed by a signal gets -1 here, not its exit code.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    ReadWholeFile(out, r.out);
    ReadWholeFile(err, r.err);
    return r;
}

SCliRun RunCliFed(const std::string& dir, const std::vector<std::string>& args,
                  const std::string& first, unsigned long long feedBytes,
                  unsigned long long* fed) {
    SCliRun r;
    const std::string out = dir + "/.out", err = dir + "/.err";
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return r;
    std::vector<std::string> argv = {QM_CLI_PATH, "--dir", dir};
    argv.insert(argv.end(), args.begin(), args.end());
    // Arguments go straight to execv without a shell, so they need no quoting here.
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return r;
    }
    if (child == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exit code 127 in the child means a redirection or the exec itself failed.
        if (o < 0 || e < 0 || ::dup2(pipeFds[0], 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
            ::_exit(127);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        // The pointers point into the child's own copy of `argv`, which stays alive until execv
        // replaces the process.
        std::vector<char*> cargs;
        for (std::string& a : argv) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        ::execv(cargs[0], cargs.data());
        ::_exit(127);
    }
    ::close(pipeFds[0]);
    // A reader that stops is seen as EPIPE, not as a signal that ends the test.
    struct sigaction ignore{}, before{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &before);
    std::string filler;
    while (filler.size() < 65536) filler += "and on and on, a line of a message without end\r\n";
    unsigned long long written = 0;
    bool open = true;
    // Writes one chunk completely, retrying on EINTR. Any other error marks the pipe closed, and
    // every later put then does nothing.
    auto put = [&](const std::string& chunk) {
        std::size_t at = 0;
        while (open && at < chunk.size()) {
            const ssize_t n = ::write(pipeFds[1], chunk.data() + at, chunk.size() - at);
            if (n < 0) {
                if (errno == EINTR) continue;
                open = false;
                break;
            }
            at += static_cast<std::size_t>(n);
            written += static_cast<unsigned long long>(n);
        }
    };
    put(first);
    while (open && written < feedBytes) put(filler);
    ::close(pipeFds[1]);
    ::sigaction(SIGPIPE, &before, nullptr);
    int status = 0;
    // Waits for the child so that its output files are complete before they are read.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ReadWholeFile(out, r.out);
    ReadWholeFile(err, r.err);
    if (fed) *fed = written;
    return r;
}

// For example, "a,,b" gives "a", "", "b", and an empty text gives no parts.
std::vector<std::string> SplitText(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}
