/*
 * Converts a message that arrives in pieces into the three mail storage forms. A source callback
 * pushes each piece into CMessageLines, which turns line ends into the asked form, applies mboxrd
 * quoting when asked and hands the result to a sink in batches of about 64 KiB. CopyMessageTo
 * points that sink at a file descriptor. WriteEmlFile writes a temporary file beside its target
 * and renames it over the target. AppendMboxFile appends to the file and cuts it back on failure,
 * and DeliverToMaildir writes in "tmp" and then links into "new". EmlText and MboxrdText run the
 * same converter into a string.
 */
#include "messages/message_export.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "base/file_io.h"
#include "messages/layer.h"

namespace quillmere::messages {

namespace {

// Write flushes once the converted bytes reach this size, so a message of any length costs about
// this much memory plus one held line start.
constexpr std::size_t kExportBuffer = 64 * 1024;

bool EndsWithCaseBlind(const std::string& text, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    // The `<=` means a name that is only the suffix, such as ".eml", does not match and is taken
    // for a Maildir.
    if (text.size() <= n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[text.size() - n + i];
        // Only the text is lowered, so `suffix` must be given in lower case.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

std::string SystemError(const std::string& what, const std::string& path) {
    // This reads errno when it is called, so it must run straight after the failing call and
    // before any other call can change errno.
    return what + " " + path + ": " + std::strerror(errno);
}

// Writes all of `bytes` to `fd`.
bool WriteAllTo(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            // An interrupted write is retried. A short write is handled by the loop, which drops
            // the bytes already written and writes the rest.
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Streams `source` through the line converter into `fd`.
bool CopyMessageTo(int fd, const FMessageSource& source, const std::string& lineEnd, bool quoting,
                   bool endLine, const std::string& path, std::string& error) {
    bool written = true;
    // The sink records whether the write worked. The source sees false from lines.Write and stops,
    // and afterwards this flag tells a failed write apart from a failed read.
    CMessageLines lines(lineEnd, quoting, [&](std::string_view bytes) {
        written = WriteAllTo(fd, bytes);
        return written;
    });
    std::string why;
    const bool read = source([&](std::string_view piece) { return lines.Write(piece); }, why);
    // This is checked before `read`, because a stopped sink also makes the source return false
    // with `why` left empty.
    if (!written) {
        error = SystemError("Cannot write", path);
        return false;
    }
    if (!read) {
        error = why.empty() ? "the message could not be read whole" : why;
        return false;
    }
    // Finish releases a held line start and a trailing CR. With `endLine` (mbox only), an unended
    // last line gets `lineEnd`. Short-circuiting means nothing more is written once Finish fails.
    if (!lines.Finish() || (endLine && !lines.EndedLine() && !WriteAllTo(fd, lineEnd))) {
        error = SystemError("Cannot write", path);
        return false;
    }
    return true;
}

mode_t UmaskMode() {
    // The umask can only be read by setting it, so it is set back at once. For example, a mask of
    // 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The host name as a Maildir name may hold it: "/" and ":" written as
// octal escapes, as the Maildir convention asks.
std::string MaildirHost() {
    char host[256] = {};
    // Passing one byte less than the buffer keeps a final zero byte even when the name is cut
    // short. An empty or failed name becomes "localhost".
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0]) std::strcpy(host, "localhost");
    std::string out;
    for (const char* p = host; *p; ++p) {
        if (*p == '/') out += "\\057";
        else if (*p == ':') out += "\\072";
        else out += *p;
    }
    return out;
}

bool MakeFolder(const std::string& path, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        error = path + " is not a folder.";
        return false;
    }
    // EEXIST accepts a folder made by someone else between the stat and the mkdir.
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
    error = SystemError("Cannot make the folder", path);
    return false;
}

}  // namespace

// Both endings are compared without regard to case, so "Inbox.MBOX" gives Mbox. Anything else,
// including a name with no dot, is a Maildir.
EExportForm ExportFormOf(const std::string& path) {
    if (EndsWithCaseBlind(path, ".eml")) return EExportForm::Eml;
    if (EndsWithCaseBlind(path, ".mbox")) return EExportForm::Mbox;
    return EExportForm::Maildir;
}

CMessageLines::CMessageLines(std::string lineEnd, bool mboxrdQuoting, FMessageSink out)
    : lineEnd_(std::move(lineEnd)), quoting_(mboxrdQuoting), out_(std::move(out)) {}

bool CMessageLines::Flush() {
    // Once the sink has refused, ok_ stays false. Later flushes then drop their bytes without
    // calling out_ again.
    if (ok_ && !buffer_.empty()) ok_ = out_(buffer_);
    buffer_.clear();
    return ok_;
}

void CMessageLines::EndLine() {
    // A line start still undecided at a line end, such as ">Fro", goes out unquoted. The next line
    // starts deciding afresh.
    buffer_ += head_;
    head_.clear();
    buffer_ += lineEnd_;
    deciding_ = true;
    endedLine_ = true;
}

void CMessageLines::Char(char c) {
    endedLine_ = false;
    // Without quoting, or once this line's quoting is decided, bytes go straight to the buffer.
    if (!quoting_ || !deciding_) {
        buffer_ += c;
        return;
    }
    // The line so far is '>'s and a beginning of "From ": still open.
    head_ += c;
    // Some traces. For ">>From " the value of `quotes` is 2 and the rest equals "From ", so one
    // '>' is added, giving ">>>From ". For ">Fr" the rest is a prefix of "From ", so it stays
    // held. For "From:" it goes out unchanged.
    std::size_t quotes = head_.find_first_not_of('>');
    // The head holds only '>'s so far, so it cannot be decided yet.
    if (quotes == std::string::npos) return;
    const std::string_view rest = std::string_view(head_).substr(quotes);
    static constexpr std::string_view kFrom = "From ";
    if (rest.size() < kFrom.size() && kFrom.substr(0, rest.size()) == rest) return;
    if (rest == kFrom) buffer_ += '>';
    buffer_ += head_;
    head_.clear();
    deciding_ = false;
}

bool CMessageLines::Write(std::string_view piece) {
    for (const char c : piece) {
        if (pendingCr_) {
            pendingCr_ = false;
            if (c == '\n') {
                EndLine();
                continue;
            }
            // The held CR went out as an ordinary byte, and `c` is then handled below like any
            // other byte.
            Char('\r');   // a lone CR belongs to its line
        }
        // The CR is held until the next byte, which may arrive in the next piece. pendingCr_
        // therefore outlasts a Write call.
        if (c == '\r') pendingCr_ = true;
        else if (c == '\n') EndLine();
        else Char(c);
        // The size is checked after every byte. A refused flush stops the loop and returns false
        // at once.
        if (buffer_.size() >= kExportBuffer && !Flush()) return false;
    }
    return ok_;
}

bool CMessageLines::Finish() {
    // A CR at the very end cannot begin a CR LF, so it stays in its line.
    if (pendingCr_) {
        pendingCr_ = false;
        Char('\r');
    }
    buffer_ += head_;
    head_.clear();
    return Flush();
}

std::string EmlText(std::string_view message) {
    std::string out;
    CMessageLines lines("\r\n", false, [&](std::string_view bytes) {
        out.append(bytes);
        return true;
    });
    // The sink always accepts, so the results of Write and Finish cannot be false here.
    lines.Write(message);
    lines.Finish();
    return out;
}

std::string MboxSeparator(const std::string& sender, std::int64_t unixTime) {
    const std::time_t t = static_cast<std::time_t>(unixTime);
    std::tm tm{};
    // This text stands when gmtime_r cannot convert the time.
    char date[64] = "Thu Jan  1 00:00:00 1970";
    // %e pads the day with a space, giving "Jan  1" in the same layout as the fallback.
    if (gmtime_r(&t, &tm)) std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &tm);
    return "From " + sender + " " + date;
}

std::string MboxrdText(std::string_view message, const std::string& sender, std::int64_t unixTime) {
    std::string out = MboxSeparator(sender, unixTime) + "\n";
    CMessageLines lines("\n", true, [&](std::string_view bytes) {
        out.append(bytes);
        return true;
    });
    lines.Write(message);
    lines.Finish();
    // For example, a message "a" with no line end becomes the separator line, then "a\n", then the
    // empty "\n".
    if (!lines.EndedLine()) out += '\n';
    out += '\n';
    return out;
}

std::string MboxSenderOf(std::string_view head) {
    // The value of the first header line named `name` (any case), unfolded.
    auto field = [&](std::string_view name) -> std::string {
        std::size_t at = 0;
        while (at < head.size()) {
            std::size_t eol = head.find('\n', at);
            if (eol == std::string_view::npos) eol = head.size();
            std::string_view line = head.substr(at, eol - at);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // The search stops at the header's empty line, so body lines are never taken for
            // fields.
            if (line.empty()) break;   // the header's end
            // The name must be followed directly by ':'. "From :" does not match, and `name` must
            // be in lower case.
            if (line.size() > name.size() && line[name.size()] == ':') {
                bool same = true;
                for (std::size_t i = 0; i < name.size() && same; ++i) {
                    char c = line[i];
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                    same = c == name[i];
                }
                if (same) {
                    std::string value(line.substr(name.size() + 1));
                    // Folded continuation lines.
                    std::size_t next = eol + 1;
                    // Each continuation line is kept whole, with its leading blank and any CR.
                    // address() later drops blanks and control bytes.
                    while (next < head.size() && (head[next] == ' ' || head[next] == '\t')) {
                        std::size_t end = head.find('\n', next);
                        if (end == std::string_view::npos) end = head.size();
                        value += ' ';
                        value += head.substr(next, end - next);
                        next = end + 1;
                    }
                    return value;
                }
            }
            at = eol + 1;
        }
        return {};
    };
    auto address = [](const std::string& value) -> std::string {
        std::string a;
        const std::size_t open = value.find('<');
        if (open != std::string::npos) {
            const std::size_t close = value.find('>', open);
            a = value.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
        } else {
            // The first word with an '@', else the first word.
            std::size_t i = 0;
            std::string first;
            while (i < value.size()) {
                while (i < value.size() && static_cast<unsigned char>(value[i]) <= ' ') ++i;
                std::size_t end = i;
                while (end < value.size() && static_cast<unsigned char>(value[end]) > ' ') ++end;
                const std::string word = value.substr(i, end - i);
                if (first.empty()) first = word;
                if (word.find('@') != std::string::npos) {
                    a = word;
                    break;
                }
                i = end;
            }
            if (a.empty()) a = first;
        }
        std::string clean;
        for (const char c : a)
            if (static_cast<unsigned char>(c) > ' ' && c != 0x7F) clean += c;
        return clean;
    };
    // Return-Path is tried before From. Either field, when absent or without an address, passes to
    // the next.
    for (const char* name : {"return-path", "from"}) {
        const std::string a = address(field(name));
        if (!a.empty()) return a;
    }
    return "MAILER-DAEMON";
}

bool WriteEmlFile(const std::string& named, const FMessageSource& source, std::string& error) {
    // A link is written through, as every file of ours is: the file it
    // leads to is replaced, and the link stays.
    std::string path = named;
    struct stat link {};
    // When realpath fails, the name itself is used, and the rename below then replaces the link.
    if (::lstat(named.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* real = ::realpath(named.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
    }
    const std::string problem = FileProblem(path);
    // The only problem tolerated is "does not exist". Any other text from FileProblem stops the
    // write with that text.
    if (!problem.empty() && problem != "does not exist") {
        error = path + " " + problem + ".";
        return false;
    }
    mode_t mode = UmaskMode();
    struct stat st {};
    // An existing file keeps all its permission bits, including the set-id and sticky bits
    // (07777).
    if (problem.empty() && ::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    // The temporary file sits in the target's folder, so the rename stays on one filesystem. With
    // no slash in the name, it is made in the current folder.
    std::string temp = (slash == std::string::npos ? std::string() : folder) + kTemporaryPrefix +
                       std::to_string(::getpid()) + "-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = SystemError("Cannot write a file in", folder);
        return false;
    }
    bool ok = CopyMessageTo(fd, source, "\r\n", false, false, path, error);
    // The mode is set and the data synced before the rename, so the target never appears with
    // mkstemp's 0600 mode or with unsynced content.
    if (ok && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)) {
        error = SystemError("Cannot write", path);
        ok = false;
    }
    // close can report a delayed write error, and so it counts only when all else went well.
    if (::close(fd) != 0 && ok) {
        error = SystemError("Cannot write", path);
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = SystemError("Cannot write", path);
        ok = false;
    }
    // On any failure the temporary file goes and the target is left as it was.
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool AppendMboxFile(const std::string& path, const std::vector<SMboxMessage>& messages,
                    std::string& error) {
    const std::string problem = FileProblem(path);
    if (!problem.empty() && problem != "does not exist") {
        error = path + " " + problem + ".";
        return false;
    }
    // The file is opened without O_APPEND. The writes land where the lseek below puts the offset.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, UmaskMode());
    if (fd < 0) {
        error = SystemError("Cannot open", path);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) error = path + " is not a file.";
    // `before` is the size that a failure truncates back to.
    const off_t before = ok ? st.st_size : 0;
    // The messages before ours must end with their empty line, or ours
    // would run on from their last line.
    if (ok && before > 0) {
        char tail[2] = {0, 0};
        // The last one or two bytes are read. A tail "x" gives "\n\n", "x\n" gives "\n", and
        // "\n\n" gives nothing. A file holding only "\n" gives "\n", since n is 1.
        const off_t from = before >= 2 ? before - 2 : 0;
        const ssize_t n = ::pread(fd, tail, static_cast<std::size_t>(before - from), from);
        std::string missing;
        if (n <= 0) {
            missing = "\n\n";
        } else if (tail[n - 1] != '\n') {
            missing = "\n\n";
        } else if (n < 2 || tail[0] != '\n') {
            missing = "\n";
        }
        // pread leaves the offset where it was, so the offset is moved to the end before writing.
        if (::lseek(fd, 0, SEEK_END) < 0 || !WriteAllTo(fd, missing)) {
            error = SystemError("Cannot write", path);
            ok = false;
        }
    } else if (ok && ::lseek(fd, 0, SEEK_END) < 0) {
        error = SystemError("Cannot write", path);
        ok = false;
    }
    for (std::size_t i = 0; ok && i < messages.size(); ++i) {
        const SMboxMessage& m = messages[i];
        ok = WriteAllTo(fd, MboxSeparator(m.sender, m.time) + "\n");
        if (!ok) {
            error = SystemError("Cannot write", path);
            break;
        }
        // `endLine` ends an unended last line, and the extra "\n" is the empty line that closes
        // the message.
        ok = CopyMessageTo(fd, m.source, "\n", true, true, path, error) && WriteAllTo(fd, "\n");
        // If only the final "\n" failed, CopyMessageTo set no error, so one is supplied here.
        if (!ok && error.empty()) error = SystemError("Cannot write", path);
    }
    if (ok && ::fsync(fd) != 0) {
        error = SystemError("Cannot write", path);
        ok = false;
    }
    // All or none: what this call wrote goes again.
    if (!ok && ::ftruncate(fd, before) != 0)
        error += " (and it could not be cut back to its size before: " + std::string(std::strerror(errno)) + ")";
    if (::close(fd) != 0 && ok) {
        error = SystemError("Cannot write", path);
        ok = false;
    }
    return ok;
}

bool DeliverToMaildir(const std::string& folder, const FMessageSource& source, std::string& name,
                      std::string& error) {
    name.clear();
    // The base ends in exactly one '/', whether or not `folder` had one.
    const std::string base = folder.empty() || folder.back() != '/' ? folder + "/" : folder;
    if (!MakeFolder(folder, error)) return false;
    for (const char* sub : {"cur", "new", "tmp"})
        if (!MakeFolder(base + sub, error)) return false;

    // The counter, shared by all calls, keeps names apart within one microsecond. The host name is
    // worked out once.
    static std::atomic<unsigned> counter{0};
    static const std::string host = MaildirHost();
    std::string temp, unique;
    int fd = -1;
    // Only EEXIST leads to another try, up to 100. Any other open error stops at once.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        struct timeval tv {};
        ::gettimeofday(&tv, nullptr);
        // Names take the form SECONDS.M<microseconds>P<pid>Q<counter>.<host>.
        unique = std::to_string(tv.tv_sec) + ".M" + std::to_string(tv.tv_usec) + "P" +
                 std::to_string(::getpid()) + "Q" + std::to_string(++counter) + "." + host;
        temp = base + "tmp/" + unique;
        // O_EXCL means an existing file in "tmp" is never overwritten.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = SystemError("Cannot write a message in", base + "tmp");
        return false;
    }
    bool ok = CopyMessageTo(fd, source, "\n", false, false, temp, error);
    if (ok && ::fsync(fd) != 0) {
        error = SystemError("Cannot write", temp);
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        error = SystemError("Cannot write", temp);
        ok = false;
    }
    const std::string target = base + "new/" + unique;
    // A link never replaces a message that took the name meanwhile.
    if (ok && ::link(temp.c_str(), target.c_str()) != 0) {
        struct stat st {};
        if (errno == EEXIST || ::lstat(target.c_str(), &st) == 0 ||
            ::rename(temp.c_str(), target.c_str()) != 0) {
            error = SystemError("Cannot move the message into", base + "new");
            ok = false;
        }
    }
    ::unlink(temp.c_str());
    if (ok) name = unique;
    return ok;
}

}  // namespace quillmere::messages
