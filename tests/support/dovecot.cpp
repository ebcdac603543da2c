/*
 * Finds the private POP3/IMAP server a test talks to and checks once per process that it answers.
 * It lets tests lease a user, fill that user's Maildir and read back what the server holds. Env()
 * resolves the address from environment variables or an env file, caches it in g_env under a mutex
 * and probes the server's greeting; every static accessor goes through it. Mail is written
 * straight into Maildir folders owned by nobody:nogroup, with file names built from a process-wide
 * increasing time stamp. CPopProbe is a small blocking POP3 client used both for the liveness
 * probe and for the Server* checks. Leases are flocks on open descriptors, taken in SetUp or
 * LeaseUser and released when TearDown closes them.
 */
#include "support/dovecot.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include "support/layers.h"

namespace {

// Everything Env() learns about the server, filled once: known means the address was found,
// available means it also greeted, and reason holds the text shown when a test is skipped.
struct SServerEnv {
    bool known = false;
    int port = 0;
    std::string dir;
    std::string mail;
    std::string run;
    int tlsPort = 0;
    int imapPort = 0;
    int imapsPort = 0;
    std::string certs;
    std::map<std::string, std::string> faultHosts;   // "EXPIRED" -> "127.0.0.2"
    std::string oauthUser;
    std::string oauthToken;
    std::string reason;     // why it is not available
    bool checked = false;
    bool available = false;
};

// Parses KEY=VALUE lines, splitting at the first '=' so values may contain more of them; lines
// without '=' are ignored, a later duplicate key wins, and a missing file yields an empty map.
std::map<std::string, std::string> ReadEnvFile(const std::string& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// An unset variable comes back as the empty string, which callers treat the same as absent.
std::string Getenv(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// True only when the pid file holds a positive number and that process's command line
// (NUL-separated arguments read from /proc) contains dir + "/dovecot.conf"; a missing file or a
// process that has gone leaves an empty command line and gives false.
bool PidRunsConfig(const std::string& pidFile, const std::string& dir) {
    std::ifstream in(pidFile);
    long pid = 0;
    if (!(in >> pid) || pid <= 0) return false;
    std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string args((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    // The master was started as "dovecot -c <dir>/dovecot.conf".
    return args.find(dir + "/dovecot.conf") != std::string::npos;
}

// A connected socket with a 10 s time-out on both directions, or -1.
int ConnectLoopback(int port, std::string& error) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // With these time-outs a silent server makes send or recv fail after 10 s with an errno the
    // probe reports, instead of blocking the test forever.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = "connect to 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// A blocking POP3 session, just enough to look at a mailbox.
class CPopProbe {
public:
    // A failed connect leaves fd_ at -1 and the reason in error_; every later call then returns
    // false without touching the socket.
    explicit CPopProbe(int port) { fd_ = ConnectLoopback(port, error_); }
    ~CPopProbe() {
        if (fd_ >= 0) ::close(fd_);
    }
    CPopProbe(const CPopProbe&) = delete;
    CPopProbe& operator=(const CPopProbe&) = delete;

    const std::string& Error() const { return error_; }

    bool Greeting() {
        std::string line;
        return fd_ >= 0 && ReadLine(line) && Ok(line, "greeting");
    }
    bool Login(const std::string& user, const std::string& password) {
        std::string line;
        return Command("USER " + user, line) && Ok(line, "USER") &&
               Command("PASS " + password, line) && Ok(line, "PASS");
    }
    // Sends the command and reads a "+OK" line; the first line is returned.
    bool Single(const std::string& command, std::string& line) {
        return Command(command, line) && Ok(line, command);
    }
    // Reads a multi-line reply into lines (dot-unstuffed, without CR LF).
    bool Multi(const std::string& command, std::vector<std::string>& lines) {
        std::string line;
        if (!Command(command, line) || !Ok(line, command)) return false;
        for (;;) {
            if (!ReadLine(line)) return false;
            if (line == ".") return true;
            // Dot-unstuffing: a line sent as "..x" stands for ".x"; the lone "." that ends the
            // reply was already caught above.
            if (line.rfind("..", 0) == 0) line.erase(0, 1);
            lines.push_back(line);
        }
    }
    void Quit() {
        std::string line;
        Command("QUIT", line);
    }

private:
    // Any reply not starting with "+OK" is an error; for a PASS command only the word PASS goes
    // into error_, so "PASS secret1" is reported as "PASS answered: -ERR ..." without the
    // password.
    bool Ok(const std::string& line, const std::string& what) {
        if (line.rfind("+OK", 0) == 0) return true;
        std::string shown = what.rfind("PASS ", 0) == 0 ? "PASS" : what;
        error_ = shown + " answered: " + line;
        return false;
    }
    // Each command gets CR LF appended and its first reply line read, so callers see the status
    // line directly.
    bool Command(const std::string& command, std::string& line) {
        if (fd_ < 0) return false;
        std::string out = command + "\r\n";
        size_t sent = 0;
        while (sent < out.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
            // SIGPIPE that would end the test process; partial sends continue from sent.
            ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                error_ = "send failed: " + std::string(std::strerror(errno));
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        return ReadLine(line);
    }
    // Bytes after the first CR LF stay in buffer_ for the next call, so several lines arriving in
    // one recv, or one line split across recvs, are both read correctly; recv returning 0 means
    // the peer closed, and -1 includes the 10 s time-out.
    bool ReadLine(std::string& line) {
        for (;;) {
            auto end = buffer_.find("\r\n");
            if (end != std::string::npos) {
                line = buffer_.substr(0, end);
                buffer_.erase(0, end + 2);
                return true;
            }
            char chunk[4096];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                error_ = n == 0 ? "the server closed the connection"
                                : "receive failed: " + std::string(std::strerror(errno));
                return false;
            }
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    int fd_ = -1;
    std::string buffer_;
    std::string error_;
};

// g_env is filled once under g_envMutex; Env() then hands out a reference that later callers only
// read.
std::mutex g_envMutex;
SServerEnv g_env;

SServerEnv& Env() {
    std::lock_guard<std::mutex> lock(g_envMutex);
    // Later calls return the cached result, even a failed one, so discovery and the probe run at
    // most once per process.
    if (g_env.checked) return g_env;
    g_env.checked = true;
    std::map<std::string, std::string> v;
    for (const char* name : {"QM_DOVECOT_PORT", "QM_DOVECOT_DIR", "QM_DOVECOT_MAIL", "QM_DOVECOT_RUN",
                             "QM_DOVECOT_TLS_PORT", "QM_DOVECOT_IMAP_PORT", "QM_DOVECOT_IMAPS_PORT", "QM_TEST_CERTS", "QM_DOVECOT_OAUTH_USER",
                             "QM_DOVECOT_OAUTH_TOKEN"}) {
        std::string value = Getenv(name);
        if (!value.empty()) v[name] = value;
    }
    for (const char* fault : {"EXPIRED", "OTHERHOST", "SELFSIGNED", "UNTRUSTED", "NOTYET"}) {
        const std::string name = std::string("QM_DOVECOT_TLS_") + fault + "_HOST";
        std::string value = Getenv(name.c_str());
        if (!value.empty()) v[name] = value;
    }
    // The environment is used only when it names both port and dir; otherwise the map is replaced
    // by the env file's contents, not merged with it.
    if (v.count("QM_DOVECOT_PORT") == 0 || v.count("QM_DOVECOT_DIR") == 0) {
#ifdef QM_SOURCE_DIR
        v = ReadEnvFile(std::string(QM_SOURCE_DIR) + "/build-test/dovecot/env");
#endif
    }
    if (v.count("QM_DOVECOT_PORT") == 0 || v.count("QM_DOVECOT_DIR") == 0) {
        g_env.reason = "no private Dovecot: QM_DOVECOT_PORT/QM_DOVECOT_DIR are not set "
                       "(scripts/test starts one; or run scripts/dovecot-ctl start)";
        return g_env;
    }
    g_env.port = std::atoi(v["QM_DOVECOT_PORT"].c_str());
    g_env.dir = v["QM_DOVECOT_DIR"];
    // Without QM_DOVECOT_MAIL the mail folder defaults to <dir>/mail; ports that are not given
    // stay 0, which the accessors report as not known.
    g_env.mail = v.count("QM_DOVECOT_MAIL") ? v["QM_DOVECOT_MAIL"] : g_env.dir + "/mail";
    g_env.run = v.count("QM_DOVECOT_RUN") ? v["QM_DOVECOT_RUN"] : "";
    g_env.tlsPort = v.count("QM_DOVECOT_TLS_PORT") ? std::atoi(v["QM_DOVECOT_TLS_PORT"].c_str()) : 0;
    g_env.imapPort = v.count("QM_DOVECOT_IMAP_PORT") ? std::atoi(v["QM_DOVECOT_IMAP_PORT"].c_str()) : 0;
    g_env.imapsPort = v.count("QM_DOVECOT_IMAPS_PORT") ? std::atoi(v["QM_DOVECOT_IMAPS_PORT"].c_str()) : 0;
    g_env.certs = v.count("QM_TEST_CERTS") ? v["QM_TEST_CERTS"] : "";
    g_env.oauthUser = v.count("QM_DOVECOT_OAUTH_USER") ? v["QM_DOVECOT_OAUTH_USER"] : "";
    g_env.oauthToken = v.count("QM_DOVECOT_OAUTH_TOKEN") ? v["QM_DOVECOT_OAUTH_TOKEN"] : "";
    // Collects QM_DOVECOT_TLS_<FAULT>_HOST entries under <FAULT>: "QM_DOVECOT_TLS_EXPIRED_HOST"
    // has 27 characters, so the key is the 7 after the 15-character prefix, "EXPIRED". The length
    // test requires a non-empty middle, and QM_DOVECOT_TLS_PORT is not taken because it does not
    // end in _HOST.
    for (const auto& [name, value] : v) {
        const std::string prefix = "QM_DOVECOT_TLS_", suffix = "_HOST";
        if (name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            g_env.faultHosts[name.substr(prefix.size(), name.size() - prefix.size() - suffix.size())] =
                value;
    }
    // known is set before the liveness checks, so the address stays recorded even when the server
    // then turns out to be down.
    g_env.known = true;
    // A stale env file may name a port that some other server took since;
    // writing into our Maildirs while talking to that one would only confuse.
    if (!g_env.run.empty() && !PidRunsConfig(g_env.run + "/master.pid", g_env.dir)) {
        g_env.reason = "the private Dovecot of " + g_env.dir + " is not running";
        return g_env;
    }
    // The probe runs while g_envMutex is held, so concurrent first callers wait for its outcome
    // rather than probing again.
    CPopProbe probe(g_env.port);
    if (!probe.Greeting()) {
        g_env.reason = "the private Dovecot on port " + std::to_string(g_env.port) +
                       " does not answer: " + probe.Error();
        return g_env;
    }
    probe.Quit();
    g_env.available = true;
    return g_env;
}

// Maildir files and folders are handed to nobody:nogroup; false when either name is missing from
// the system's user or group database.
bool NobodyIds(uid_t& uid, gid_t& gid) {
    const passwd* pw = ::getpwnam("nobody");
    const group* gr = ::getgrnam("nogroup");
    if (!pw || !gr) return false;
    uid = pw->pw_uid;
    gid = gr->gr_gid;
    return true;
}

// lstat is used so a symbolic link is unlinked itself and never followed; removal is depth-first
// and errors are ignored, leaving whatever could not be removed.
void RemoveTree(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string name = e->d_name;
                if (name != "." && name != "..") RemoveTree(path + "/" + name);
            }
            ::closedir(d);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// An existing folder is accepted and still chowned, so folders left from earlier runs get the same
// owner.
bool MakeOwnedDir(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    uid_t uid;
    gid_t gid;
    return NobodyIds(uid, gid) && ::chown(path.c_str(), uid, gid) == 0;
}

// Time stamps for Maildir file names, strictly increasing within the process.
std::mutex g_deliverMutex;
// The last time stamp handed out and a counter appended to each name; both are guarded by
// g_deliverMutex.
long long g_lastStamp = 0;   // microseconds
unsigned g_sequence = 0;

}  // namespace

// The first call of any accessor triggers the one-time discovery and probe.
bool CDovecotFixture::Available() { return Env().available; }

std::string CDovecotFixture::UnavailableReason() {
    const SServerEnv& e = Env();
    return e.available ? "" : e.reason;
}

std::string CDovecotFixture::Host() { return "127.0.0.1"; }
int CDovecotFixture::Port() { return Env().port; }
std::string CDovecotFixture::HostPort() { return Host() + ":" + std::to_string(Port()); }
int CDovecotFixture::TlsPort() { return Env().tlsPort; }
int CDovecotFixture::ImapPort() { return Env().imapPort; }
int CDovecotFixture::ImapsPort() { return Env().imapsPort; }
// The certificates folder holds the authority as ca.pem; an unset folder gives the empty string.
std::string CDovecotFixture::CaFile() { return Env().certs.empty() ? "" : Env().certs + "/ca.pem"; }
// The key is the fault word without prefix and suffix, such as "EXPIRED"; an unknown fault gives
// the empty string.
std::string CDovecotFixture::FaultHost(const std::string& fault) {
    const auto& hosts = Env().faultHosts;
    const auto it = hosts.find(fault);
    return it == hosts.end() ? std::string() : it->second;
}

CDovecotFixture::SUser CDovecotFixture::User(int n) {
    return {"qmtest" + std::to_string(n), "secret" + std::to_string(n)};
}

CDovecotFixture::SUser CDovecotFixture::SymbolsUser() {
    return {"qmsymbols", "p@ss w0rd \"\xc3\xbc"
                         "ber\" #1!"};
}

CDovecotFixture::SUser CDovecotFixture::OAuthUser() {
    const SServerEnv& e = Env();
    // Both values are required; with either one missing, name and password both come back empty.
    if (e.oauthUser.empty() || e.oauthToken.empty()) return {};
    return {e.oauthUser, e.oauthToken};
}

std::string CDovecotFixture::Maildir(const std::string& user) {
    return Env().mail + "/" + user + "/Maildir";
}

void CDovecotFixture::ClearMailbox(const std::string& user) {
    const std::string md = Maildir(user);
    // Names are gathered first and removed after closedir, so the folder is not changed while
    // readdir walks it; a missing Maildir skips straight to the rebuild below.
    if (DIR* d = ::opendir(md.c_str())) {
        std::vector<std::string> names;
        while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
        ::closedir(d);
        for (const std::string& name : names) {
            if (name == "." || name == "..") continue;
            // Dovecot keeps the last UIDVALIDITY here; with it the rebuilt
            // mailbox gets a new one, so no UIDL id of the old mailbox returns.
            if (name.rfind("dovecot-uidvalidity", 0) == 0) continue;
            RemoveTree(md + "/" + name);
        }
    }
    // The user's folder above Maildir, the Maildir and its cur, new and tmp folders are made
    // again, owned by nobody:nogroup; the chain stops at the first failure and adds a single test
    // failure.
    const std::string parent = md.substr(0, md.rfind('/'));
    bool ok = MakeOwnedDir(parent) && MakeOwnedDir(md);
    for (const char* sub : {"/cur", "/new", "/tmp"}) ok = ok && MakeOwnedDir(md + sub);
    if (!ok) ADD_FAILURE() << "cannot prepare the Maildir " << md << ": " << std::strerror(errno);
}

void CDovecotFixture::Deliver(const std::string& user, const std::string& rfc822Bytes) {
    std::string name;
    {
        std::lock_guard<std::mutex> lock(g_deliverMutex);
        timeval now{};
        ::gettimeofday(&now, nullptr);
        // Worked example: a clock reading of 12 s and 5 µs gives stamp 12000005 and the name
        // "12.M5P<pid>Q<n>..."; a second call within the same microsecond gets 12000006, so the
        // names, and with them the server's order, follow the order of the calls within this
        // process.
        long long stamp = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_usec;
        if (stamp <= g_lastStamp) stamp = g_lastStamp + 1;
        g_lastStamp = stamp;
        // Dovecot orders new files by the seconds, then by the microseconds
        // after "M"; the rest only has to make the name unique.
        name = std::to_string(stamp / 1000000) + ".M" + std::to_string(stamp % 1000000) + "P" +
               std::to_string(::getpid()) + "Q" + std::to_string(++g_sequence) + ".quillmere";
    }
    const std::string md = Maildir(user);
    const std::string tmp = md + "/tmp/" + name;
    const std::string dest = md + "/new/" + name;
    uid_t uid;
    gid_t gid;
    if (!NobodyIds(uid, gid)) {
        ADD_FAILURE() << "no user nobody / group nogroup";
        return;
    }
    // O_EXCL makes the call fail on an existing file of the same name instead of overwriting it.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        ADD_FAILURE() << "cannot create " << tmp << ": " << std::strerror(errno);
        return;
    }
    size_t written = 0;
    bool ok = true;
    // The write is repeated until every byte is out; EINTR retries, and a zero or negative count
    // ends the loop as a failure.
    while (ok && written < rfc822Bytes.size()) {
        ssize_t n = ::write(fd, rfc822Bytes.data() + written, rfc822Bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) written += static_cast<size_t>(n);
    }
    // Dovecot runs as nobody and renames the file from new/ to cur/.
    ok = ok && ::fchown(fd, uid, gid) == 0;
    // close is always called, and its failure alone also fails the delivery.
    ok = (::close(fd) == 0) && ok;
    // Written in tmp/ and moved, as Maildir wants: the server never sees
    // half a message.
    ok = ok && ::rename(tmp.c_str(), dest.c_str()) == 0;
    // On failure the partial file in tmp/ is removed, so it never reaches new/.
    if (!ok) {
        ADD_FAILURE() << "cannot deliver " << dest << ": " << std::strerror(errno);
        ::unlink(tmp.c_str());
    }
}

// Success means both USER and PASS were answered with "+OK"; error receives CPopProbe's text,
// which leaves out the password.
bool CDovecotFixture::ServerLogin(const std::string& user, const std::string& password,
                                  std::string* error) {
    CPopProbe pop(Port());
    bool ok = pop.Greeting() && pop.Login(user, password);
    if (ok) pop.Quit();
    if (!ok && error) *error = pop.Error();
    return ok;
}

std::vector<std::string> CDovecotFixture::ServerUids(const std::string& user,
                                                     const std::string& password) {
    CPopProbe pop(Port());
    std::vector<std::string> lines;
    if (!(pop.Greeting() && pop.Login(user, password) && pop.Multi("UIDL", lines))) {
        ADD_FAILURE() << "UIDL of " << user << " on port " << Port() << ": " << pop.Error();
        return {};
    }
    pop.Quit();
    std::vector<std::string> uids;
    for (const std::string& line : lines) {
        auto space = line.find(' ');
        // A UIDL line "1 abc" yields "abc"; a line without a blank yields an empty entry, so
        // positions still match message numbers.
        uids.push_back(space == std::string::npos ? std::string() : line.substr(space + 1));
    }
    return uids;
}

int CDovecotFixture::ServerCount(const std::string& user, const std::string& password) {
    CPopProbe pop(Port());
    std::string line;
    if (!(pop.Greeting() && pop.Login(user, password) && pop.Single("STAT", line))) {
        ADD_FAILURE() << "STAT of " << user << " on port " << Port() << ": " << pop.Error();
        return -1;
    }
    // The count is read from after "+OK": for "+OK 3 1200" atoi skips the blank and stops at the
    // next one, giving 3.
    pop.Quit();
    // "+OK count size"
    return std::atoi(line.c_str() + 3);
}

std::vector<std::string> CDovecotFixture::ServerHeaders(const std::string& user,
                                                        const std::string& password) {
    CPopProbe pop(Port());
    std::string line;
    if (!(pop.Greeting() && pop.Login(user, password) && pop.Single("STAT", line))) {
        ADD_FAILURE() << "STAT of " << user << " on port " << Port() << ": " << pop.Error();
        return {};
    }
    // Messages are numbered 1..count as of this STAT, and each TOP n 0 reply's lines are joined
    // again with CR LF.
    int count = std::atoi(line.c_str() + 3);
    std::vector<std::string> headers;
    for (int i = 1; i <= count; ++i) {
        std::vector<std::string> lines;
        if (!pop.Multi("TOP " + std::to_string(i) + " 0", lines)) {
            ADD_FAILURE() << "TOP " << i << " of " << user << ": " << pop.Error();
            return {};
        }
        std::string header;
        for (const std::string& l : lines) header += l + "\r\n";
        headers.push_back(header);
    }
    pop.Quit();
    return headers;
}

std::vector<std::string> CDovecotFixture::ServerTopTexts(const std::string& user,
                                                         const std::string& password, int lines) {
    CPopProbe pop(Port());
    std::string line;
    if (!(pop.Greeting() && pop.Login(user, password) && pop.Single("STAT", line))) {
        ADD_FAILURE() << "STAT of " << user << " on port " << Port() << ": " << pop.Error();
        return {};
    }
    const int count = std::atoi(line.c_str() + 3);
    std::vector<std::string> texts;
    for (int i = 1; i <= count; ++i) {
        std::string list;
        std::vector<std::string> top;
        if (!pop.Single("LIST " + std::to_string(i), list) ||
            !pop.Multi("TOP " + std::to_string(i) + " " + std::to_string(lines), top)) {
            ADD_FAILURE() << "LIST/TOP " << i << " of " << user << ": " << pop.Error();
            return {};
        }
        // "+OK n size"
        const std::size_t blank = list.rfind(' ');
        // For a LIST reply "+OK 2 345" the text after the last blank is the size, giving "+OK 345
        // octets" followed by the unstuffed TOP lines.
        std::string text = "+OK " + list.substr(blank + 1) + " octets\r\n";
        for (const std::string& l : top) text += l + "\r\n";
        texts.push_back(text);
    }
    pop.Quit();
    return texts;
}

// GTEST_SKIP returns from SetUp, so a skipped test leases no user and user_ stays empty.
void CDovecotFixture::SetUp() {
    if (!Available()) GTEST_SKIP() << UnavailableReason();
    user_ = LeaseUser();
}

// Every lease, from SetUp and from LeaseUser alike, is released here by closing its descriptor.
void CDovecotFixture::TearDown() {
    for (int fd : leases_) ::close(fd);   // closing drops the lock
    leases_.clear();
}

// Tries each user's lock file without blocking and keeps the first exclusive flock it gets,
// closing the descriptors of users that are busy.
CDovecotFixture::SUser CDovecotFixture::LeaseUser() {
    const std::string locks = Env().dir + "/locks/";
    auto lockFile = [&](int n) {
        std::string path = locks + User(n).name + ".lock";
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) ADD_FAILURE() << "cannot open " << path << ": " << std::strerror(errno);
        return fd;
    };
    int leased = 0, fd = -1;
    for (int n = 1; n <= kUsers && leased == 0; ++n) {
        fd = lockFile(n);
        if (fd < 0) return {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            leased = n;
        } else {
            ::close(fd);
        }
    }
    if (leased == 0) {
        // Every user is busy: queue behind one of them. Tests hold a user
        // for seconds, and ctest runs only a few at once.
        leased = static_cast<int>(::getpid() % kUsers) + 1;
        fd = lockFile(leased);
        if (fd < 0) return {};
        // Blocks until the holder closes its descriptor; an interruption by a signal retries.
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    // The descriptor must stay open for the lease to last, and the mailbox is emptied only once
    // the lock is held, so no other leasing test is using it.
    leases_.push_back(fd);
    SUser user = User(leased);
    ClearMailbox(user.name);
    return user;
}
