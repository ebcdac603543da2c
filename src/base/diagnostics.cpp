/*
 * Decides whether standard error is the journal's stream and writes diagnostic lines to it, with
 * the priority prefix only when it is. Diagnose formats the text with DiagnosticText, then writes
 * all of it, continuing after partial writes.
 */
#include "base/diagnostics.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::base {

namespace {

// Reads decimal digits at `p` and advances it past them. It returns false when there are no
// digits, or when one more digit could overflow.
bool ParseNumber(const char*& p, unsigned long long& value) {
    const char* start = p;
    value = 0;
    while (*p >= '0' && *p <= '9') {
        if (value > (~0ULL - 9) / 10) return false;
        value = value * 10 + static_cast<unsigned>(*p++ - '0');
    }
    return p != start;
}

}  // namespace

bool StreamIsJournal(int fd, const char* journalStream) {
    if (!journalStream) return false;
    const char* p = journalStream;
    unsigned long long dev = 0, ino = 0;
    // The whole value must be DEVICE:INODE, such as "8:12345"; a missing colon, a missing number
    // or a trailing character fails.
    if (!ParseNumber(p, dev) || *p++ != ':' || !ParseNumber(p, ino) || *p != '\0') return false;
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    return static_cast<unsigned long long>(st.st_dev) == dev &&
           static_cast<unsigned long long>(st.st_ino) == ino;
}

bool StandardErrorIsJournal() { return StreamIsJournal(STDERR_FILENO, std::getenv("JOURNAL_STREAM")); }

// Splits the text on line feeds. For the journal, Warning with "a\nb" gives "<4>a\n<4>b\n". A text
// ending in a line feed gets no empty line after it, and an empty text still gives one line.
std::string DiagnosticText(EDiagnostic level, std::string_view text, bool forJournal) {
    const std::string prefix =
        forJournal ? "<" + std::to_string(static_cast<int>(level)) + ">" : std::string();
    std::string out;
    std::size_t pos = 0;
    do {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        out += prefix;
        out.append(text.substr(pos, end - pos));
        out += '\n';
        pos = end + 1;
    } while (pos < text.size());
    return out;
}

void Diagnose(EDiagnostic level, std::string_view text) {
    const std::string out = DiagnosticText(level, text, StandardErrorIsJournal());
    std::size_t done = 0;
    // Retries after EINTR and continues after a partial write; any other failure, or a write of
    // zero bytes, ends the output silently.
    while (done < out.size()) {
        ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace quillmere::base
