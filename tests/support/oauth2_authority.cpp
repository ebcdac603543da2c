/*
 * Runs a local OAuth2 authorization server for one test as a python3 child process, talks to it
 * with libcurl, and runs the command-line program at QM_CLI_PATH in the background with its
 * standard output on a pipe. Start spawns the script into a new temporary folder, polls for the
 * port file the script writes, and builds the base address. Post, Log and the test controls all
 * send requests to that address through Fetch, trusting CaFile only when TLS was chosen. Stop
 * kills the child and removes the folder; it runs before each Start and in the destructor. For
 * CBackgroundCli, Start comes first, and WaitForLine and Wait then drain the pipe into Out()
 * through ReadSome.
 */
#include "support/oauth2_authority.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/file_io.h"
#include "support/layers.h"

namespace {

// Gives `otherwise` both when the variable is unset and when it is set to the empty string, so an
// empty variable counts as missing.
std::string EnvOr(const char* name, const std::string& otherwise = std::string()) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : otherwise;
}

// libcurl write callback: appends each chunk to the std::string given as WRITEDATA and reports
// every byte taken; returning any other count makes libcurl abort the transfer.
std::size_t Append(char* data, std::size_t size, std::size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

// Status 0 with `error` set means no response arrived; status and lastUrl are filled only when the
// transfer completed.
struct SFetched {
    long status = 0;
    std::string body;
    std::string lastUrl;
    std::string error;
};

// One blocking request: a POST of `postBody` when it is given, otherwise a GET. Redirects are
// followed only when `follow` is set, at most 5, and the whole transfer may take 20 seconds. An
// HTTP error status is not an error here: it comes back in `status` with `error` empty.
SFetched Fetch(const std::string& url, const std::string& caFile, const std::string* postBody,
               bool follow) {
    SFetched r;
    CURL* easy = curl_easy_init();
    if (!easy) {
        r.error = "no curl handle";
        return r;
    }
    // Zeroed so that an empty buffer can be told apart from a message libcurl wrote on failure.
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 20L);
    // Keeps libcurl from using signals for its timeouts.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Without a CA file, libcurl uses its default trust store.
    if (!caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    if (postBody) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody->size()));
        // The size is set first, so the copy libcurl makes uses that length rather than stopping
        // at a NUL; `postBody` need not outlive the call.
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, postBody->c_str());
    }
    const CURLcode code = curl_easy_perform(easy);
    if (code == CURLE_OK) {
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &r.status);
        char* last = nullptr;
        // The address of the last page after any redirects, which Browse reports.
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &last) == CURLE_OK && last) r.lastUrl = last;
    } else {
        // Prefers libcurl's detailed text to the generic message for the code.
        r.error = errorText[0] ? errorText : curl_easy_strerror(code);
    }
    curl_easy_cleanup(easy);
    return r;
}

}  // namespace

// A test that never calls Stop still leaves no process or folder behind.
COAuth2Authority::~COAuth2Authority() { Stop(); }

// The environment variable wins; otherwise the value comes from the env file that an instance
// started in the default build-test folder leaves.
std::string COAuth2Authority::IssuedDir() {
    std::string dir = EnvOr("QM_DOVECOT_OAUTH_ISSUED_DIR");
    if (dir.empty()) {
        // An instance started by hand in the default folder.
        std::string env;
        if (ReadWholeFile(std::string(QM_SOURCE_DIR) + "/build-test/dovecot/env", env)) {
            const std::string key = "QM_DOVECOT_OAUTH_ISSUED_DIR=";
            const std::size_t at = env.find(key);
            // Takes the text after the key up to the end of its line. For example, with
            // "A=1\nQM_DOVECOT_OAUTH_ISSUED_DIR=/x\n", at is 4, the key is 28 bytes and the
            // newline is at 34, so the length is 34-4-28 = 2, giving "/x". With no newline after
            // the key, find gives npos and substr takes the rest of the file.
            if (at != std::string::npos) dir = env.substr(at + key.size(), env.find('\n', at) - at - key.size());
        }
    }
    return dir;
}

// "" when QM_TEST_CERTS is unset or empty; whether the file exists is not checked.
std::string COAuth2Authority::CaFile() {
    const std::string certs = EnvOr("QM_TEST_CERTS");
    return certs.empty() ? std::string() : certs + "/ca.pem";
}

bool COAuth2Authority::Start(const SOptions& o) {
    // Ends any server from an earlier Start, so a restart leaks no process or folder.
    Stop();
    tls_ = o.tls;
    const std::string issued = IssuedDir();
    const std::string certs = EnvOr("QM_TEST_CERTS");
    // Plain HTTP needs only the issued folder; TLS also needs the certificates.
    if (issued.empty() || (o.tls && certs.empty())) {
        error_ = "the private Dovecot has no folder of issued tokens or no test certificates "
                 "(QM_DOVECOT_OAUTH_ISSUED_DIR, QM_TEST_CERTS; started by an older scripts/dovecot-ctl?)";
        return false;
    }
    // mkdtemp rewrites the XXXXXX in place, so tmpl afterwards holds the path of the folder it
    // made.
    char tmpl[] = "/tmp/qm-authority-XXXXXX";
    if (!mkdtemp(tmpl)) {
        error_ = "no temporary folder";
        return false;
    }
    dir_ = tmpl;
    const std::string portFile = dir_ + "/port";
    // The script is told where to write its port and is given a 600-second limit.
    std::vector<std::string> args = {"python3",
                                     std::string(QM_SOURCE_DIR) + "/scripts/oauth2_token_endpoint.py",
                                     "--authorize", "--issued-dir", issued, "--user", o.user,
                                     "--client-id", o.clientId, "--access-lifetime",
                                     std::to_string(o.accessLifetime), "--port-file", portFile,
                                     "--max-seconds", "600"};
    if (!o.clientSecret.empty()) {
        args.push_back("--client-secret");
        args.push_back(o.clientSecret);
    }
    if (o.tls) {
        for (const std::string& a : {std::string("--cert"), certs + "/server.pem", std::string("--key"),
                                     certs + "/server.key"})
            args.push_back(a);
    }
    std::vector<char*> argv;
    // argv points into the strings of `args`, so `args` must stay alive and unchanged until the
    // spawn returns.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string log = dir_ + "/log";
    // This open creates and truncates the log, so the standard error open below, which has no
    // O_CREAT, finds the file there; the two must stay in this order.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_APPEND, 0600);
    pid_t pid = 0;
    // posix_spawnp looks python3 up on PATH, and the child gets this process's environment.
    const int failed = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        error_ = "python3 could not be started";
        return false;
    }
    pid_ = pid;
    // At most 200 polls of 50 ms, about 10 seconds, for the script to report its port.
    for (int i = 0; i < 200; ++i) {
        std::string port;
        if (ReadWholeFile(portFile, port) && !port.empty() && port.back() == '\n') {
            port.pop_back();
            base_ = std::string(o.tls ? "https" : "http") + "://127.0.0.1:" + port;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The log is read before Stop, because Stop removes the folder that holds it.
    std::string said;
    ReadWholeFile(log, said);
    error_ = "the authorization server did not start: " + said;
    Stop();
    return false;
}

// SIGTERM first, then up to 100 polls of 50 ms, about 5 seconds, for the child to exit, then
// SIGKILL and a blocking wait so no zombie is left. It can be called again at any time, because
// pid_ and dir_ are cleared.
void COAuth2Authority::Stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // When the loop already reaped the child, waitpid returns -1 rather than 0, so only a
        // child still running is killed.
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = 0;
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        // Errors during removal are ignored.
        std::filesystem::remove_all(dir_, ignored);
        dir_.clear();
    }
}

// Only HTTP 200 counts as success; redirects are not followed, and TLS requests trust the test
// authority.
bool COAuth2Authority::Post(const std::string& path, const std::string& body) {
    const SFetched r = Fetch(base_ + path, tls_ ? CaFile() : std::string(), &body, false);
    return r.status == 200;
}

// Both controls post an empty body.
bool COAuth2Authority::WrongStateNext() { return Post("/test/wrong-state"); }
bool COAuth2Authority::DropAccessTokens() { return Post("/test/drop-access"); }

// The token is percent-encoded as a form field; when curl_easy_escape gives null, an empty token
// is sent.
bool COAuth2Authority::Revoke(const std::string& token) {
    char* escaped = curl_easy_escape(nullptr, token.c_str(), static_cast<int>(token.size()));
    const std::string body = "token=" + std::string(escaped ? escaped : "");
    curl_free(escaped);
    return Post("/revoke", body);
}

// A failed fetch or a body that is not a JSON array gives an empty list, since parse with
// exceptions off returns a discarded value. Missing fields take "" or 0.0, and grant_type is
// copied only when it is a string.
std::vector<SAuthorityLogEntry> COAuth2Authority::Log() {
    std::vector<SAuthorityLogEntry> entries;
    const SFetched r = Fetch(base_ + "/test/log", tls_ ? CaFile() : std::string(), nullptr, false);
    const nlohmann::json doc = nlohmann::json::parse(r.body, nullptr, false);
    if (!doc.is_array()) return entries;
    for (const auto& e : doc) {
        SAuthorityLogEntry entry;
        entry.path = e.value("path", "");
        if (e.contains("grant_type") && e["grant_type"].is_string()) entry.grantType = e["grant_type"];
        entry.time = e.value("time", 0.0);
        entry.answer = e.value("answer", "");
        entries.push_back(entry);
    }
    return entries;
}

// Filters a fresh Log; an entry without grant_type matches only an empty `grantType`.
std::vector<SAuthorityLogEntry> COAuth2Authority::TokenRequests(const std::string& grantType) {
    std::vector<SAuthorityLogEntry> out;
    for (const SAuthorityLogEntry& e : Log())
        if (e.path == "/token" && e.grantType == grantType) out.push_back(e);
    return out;
}

// A GET with redirects followed, trusting `caFile` when it is not empty.
SBrowsed Browse(const std::string& url, const std::string& caFile) {
    const SFetched r = Fetch(url, caFile, nullptr, true);
    SBrowsed b;
    b.status = r.status;
    b.body = r.body;
    b.lastUrl = r.lastUrl;
    b.error = r.error;
    return b;
}

// --- quillmere-cli in the background ------------------------------------------

bool CBackgroundCli::Start(const std::string& dir, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::vector<std::string>& unset) {
    // The pipe carries the child's standard output. The parent closes the write end after
    // spawning, so the read end sees end of file once the child exits.
    int fds[2];
    if (::pipe(fds) != 0) return false;
    errPath_ = dir + "/.bg-err";
    std::vector<std::string> all = {QM_CLI_PATH, "--dir", dir};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> environment;
    // Copies this process's environment, leaving out DISPLAY, WAYLAND_DISPLAY, the names in
    // `unset` and any name that `env` gives, then appends `env`, so each variable appears only
    // once. For example, env {"HOME=/t"} drops the inherited HOME and adds HOME=/t.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool drop = name == "DISPLAY" || name == "WAYLAND_DISPLAY";
        for (const std::string& u : unset) drop = drop || name == u;
        for (const std::string& given : env) drop = drop || given.substr(0, given.find('=')) == name;
        if (!drop) environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> argv, envp;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The write end becomes standard output; both original pipe descriptors are then closed in the
    // child, so it keeps only descriptor 1.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid = 0;
    // Unlike posix_spawnp, this does no PATH search, so argv[0] must be a path.
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (failed != 0) {
        ::close(fds[0]);
        return false;
    }
    pid_ = pid;
    fd_ = fds[0];
    return true;
}

// Waits up to timeoutMs for the pipe, then reads at most 4096 bytes. A read of 0 (end of file) or
// an error closes the pipe and sets fd_ to -1, which tells the callers that the output is
// complete.
void CBackgroundCli::ReadSome(int timeoutMs) {
    if (fd_ < 0) return;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return;
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
        out_.append(buffer, static_cast<std::size_t>(n));
    } else {
        ::close(fd_);
        fd_ = -1;
    }
}

// Each round rescans all of out_ from the start, so a line read before this call also matches;
// only lines ended by a newline count. Gives "" at the deadline, or once the output has ended
// without a match.
std::string CBackgroundCli::WaitForLine(const std::string& prefix, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        std::size_t start = 0;
        while (start < out_.size()) {
            const std::size_t end = out_.find('\n', start);
            if (end == std::string::npos) break;
            const std::string line = out_.substr(start, end - start);
            // rfind at position 0 is a starts-with test.
            if (line.rfind(prefix, 0) == 0) return line;
            start = end + 1;
        }
        if (fd_ < 0 || std::chrono::steady_clock::now() >= until) return std::string();
        ReadSome(100);
    }
}

// Reading while waiting lets a child that is blocked on a full pipe go on. It gives -1 when
// nothing was started, when the child was killed at the deadline, or when it ended by a signal;
// otherwise it gives the exit code.
int CBackgroundCli::Wait(int seconds) {
    if (pid_ <= 0) return -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        ReadSome(50);
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            pid_ = 0;
            return -1;
        }
    }
    pid_ = 0;
    while (fd_ >= 0) ReadSome(200);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The standard error file's text, or "" when it cannot be read.
std::string CBackgroundCli::Err() const {
    std::string err;
    ReadWholeFile(errPath_, err);
    return err;
}

// A child still running is killed and reaped, so none outlives the object.
CBackgroundCli::~CBackgroundCli() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (fd_ >= 0) ::close(fd_);
}
