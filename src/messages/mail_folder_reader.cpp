/*
 * Finds which of four layouts a path holds and reads its messages one by one, handing each to a
 * callback. KindOf decides the layout from the file system and, for a plain file, from its first
 * five bytes. Read dispatches on that kind. Every single file goes through ReadMessageFile, which
 * checks the size bound, reads the whole file and runs it through NormaliseMessageText before the
 * callback sees it. Mbox files are left to CMboxReader, whose own counters are added to counts_
 * afterwards. The counters keep adding up across Read calls, while stopped_ is reset at the start
 * of each.
 */
#include "messages/mail_folder_reader.h"
#include "base/ascii.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "messages/mbox_reader.h"
#include "messages/layer.h"

namespace quillmere::messages {

namespace fs = std::filesystem;

namespace {

// Lets TFile close its handle with fclose on every return path of the function that opened it.
struct SFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using TFile = std::unique_ptr<std::FILE, SFileCloser>;

// Maildir's info part ":2,<flags>" holds 'T' for a message the user deleted
// and the program has not yet removed.
bool IsTrashedMaildirName(const std::string& name) {
    // rfind takes the last ":2,", so the flags are read from the end of the name. For example,
    // "1.host:2,ST" has a 'T' after it and is trashed, while "1.host:2,S" is not.
    const std::size_t info = name.rfind(":2,");
    return info != std::string::npos && name.find('T', info + 3) != std::string::npos;
}

// The regular files in `folder` whose names `wanted` accepts, sorted by
// name so that a folder is always read in the same order.
std::vector<fs::path> FilesIn(const fs::path& folder, bool (*wanted)(const std::string&),
                              std::string& error) {
    std::vector<fs::path> files;
    std::error_code ec;
    // An error from opening or advancing the iterator ends the loop and is reported below; the
    // files listed before it are still returned.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.' || !wanted(name)) continue;
        // A separate error code, so an entry whose type cannot be read is skipped without ending
        // the listing.
        std::error_code typeError;
        if (it->is_regular_file(typeError)) files.push_back(it->path());
    }
    if (ec) error = folder.string() + ": " + ec.message();
    std::sort(files.begin(), files.end());
    return files;
}

bool AnyName(const std::string&) { return true; }
bool EmlName(const std::string& name) { return ascii::EndsWithNoCase(name, ".eml"); }

}  // namespace

bool NormaliseMessageText(std::string& text) {
    // Saved from an mbox, a file may still begin with its postmark.
    if (text.compare(0, 5, "From ") == 0) {
        const std::size_t eol = text.find('\n');
        // A file that is only a postmark line without a newline is emptied whole, and then fails
        // the header test below.
        text.erase(0, eol == std::string::npos ? text.size() : eol + 1);
    }
    std::string out;
    // Leaves room for about one added CR per 32 bytes before the buffer must grow.
    out.reserve(text.size() + text.size() / 32 + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A CR before an LF is dropped and the LF then writes CRLF, so CRLF and bare LF both come
        // out as CRLF; a lone CR is copied as it is.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (c == '\n') {
            out += "\r\n";
            continue;
        }
        out += c;
    }
    // A non-empty text always ends in CRLF: "Subject: hi" becomes "Subject: hi\r\n".
    if (!out.empty() && (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0))
        out += "\r\n";
    text.swap(out);
    // The first line must be a header field: a name of printable characters
    // other than ':' and blanks, then ':'.
    const std::size_t colon = text.find(':');
    const std::size_t eol = text.find("\r\n");
    // The first ':' must lie on the first line and must not begin it. "Subject: hi\r\n" has its
    // colon at 7, before the line end at 11, and passes; an empty text has no ':' and fails.
    if (colon == std::string::npos || colon == 0 || colon > eol) return false;
    // Every byte of the name is checked, so "Hello world: x" fails at the blank.
    for (std::size_t i = 0; i < colon; ++i)
        if (text[i] <= ' ' || text[i] > '~') return false;
    return true;
}

bool CMailFolderReader::KindOf(const std::string& path, EMailFolderKind& kind,
                               std::string& error) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec || !fs::exists(st)) {
        error = path + ": " + (ec ? ec.message() : std::string("no such file or folder"));
        return false;
    }
    if (fs::is_directory(st)) {
        // A folder with a cur or new subfolder is a Maildir, even if it also holds .eml files.
        if (fs::is_directory(fs::path(path) / "cur", ec) ||
            fs::is_directory(fs::path(path) / "new", ec)) {
            kind = EMailFolderKind::Maildir;
            return true;
        }
        std::string listError;
        // Otherwise the folder counts as a folder of .eml files only if at least one is found; a
        // listing error then becomes the error message.
        if (!FilesIn(path, EmlName, listError).empty()) {
            kind = EMailFolderKind::EmlFolder;
            return true;
        }
        error = path + ": " +
                (listError.empty() ? "neither a Maildir (no cur or new folder) nor a folder of "
                                     ".eml files"
                                   : listError);
        return false;
    }
    if (!fs::is_regular_file(st)) {
        error = path + ": not a file or folder of mail";
        return false;
    }
    if (ascii::EndsWithNoCase(path, ".eml")) {
        kind = EMailFolderKind::MessageFile;
        return true;
    }
    // An mbox file begins with its first postmark (Thunderbird's empty
    // folders are empty files); anything else is taken for one message.
    TFile f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    char start[5] = {};
    const std::size_t n = std::fread(start, 1, sizeof start, f.get());
    // An empty file is taken as an mbox with no messages; a non-empty file shorter than five bytes
    // is taken as one message.
    kind = n == 0 || (n == 5 && std::memcmp(start, "From ", 5) == 0) ? EMailFolderKind::Mbox
                                                                     : EMailFolderKind::MessageFile;
    return true;
}

bool CMailFolderReader::Read(const std::string& path, const FTake& take, std::string& error) {
    // Reset on each call, whereas counts_ keeps adding up.
    stopped_ = false;
    EMailFolderKind kind;
    if (!KindOf(path, kind, error)) return false;
    switch (kind) {
    case EMailFolderKind::Mbox:
        return ReadMbox(path, take, error);
    case EMailFolderKind::MessageFile:
        ReadMessageFile(path, take);
        return true;
    case EMailFolderKind::Maildir:
        // "new" after "cur": the order a mail program lists them in.
        for (const char* sub : {"cur", "new"}) {
            const fs::path folder = fs::path(path) / sub;
            std::error_code ec;
            if (!fs::is_directory(folder, ec)) continue;
            std::string listError;
            for (const fs::path& file : FilesIn(folder, AnyName, listError)) {
                // A trashed file is counted as expunged without being opened.
                if (IsTrashedMaildirName(file.filename().string())) {
                    ++counts_.expunged;
                    continue;
                }
                // ReadMessageFile returns false only when take stopped; Read then still returns
                // true, and Stopped() tells the caller.
                if (!ReadMessageFile(file.string(), take)) return true;
            }
            // A listing error is reported only after the files listed before it were handed on,
            // and it ends Read, so new is not read when the listing of cur failed.
            if (!listError.empty()) {
                error = listError;
                return false;
            }
        }
        return true;
    case EMailFolderKind::EmlFolder: {
        std::string listError;
        for (const fs::path& file : FilesIn(path, EmlName, listError))
            if (!ReadMessageFile(file.string(), take)) return true;
        if (!listError.empty()) {
            error = listError;
            return false;
        }
        return true;
    }
    }
    return true;
}

bool CMailFolderReader::ReadMbox(const std::string& path, const FTake& take,
                                 std::string& error) {
    TFile f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // make_unique puts the reader, with its 64 KiB line buffer, on the heap. It is declared after
    // f, so it is destroyed before f closes the file.
    auto reader = std::make_unique<CMboxReader>(f.get(), bound_);
    std::string message;
    bool ok = true;
    while (reader->Next(message)) {
        ++counts_.read;
        if (!take(message)) {
            stopped_ = true;
            break;
        }
    }
    if (!reader->Error().empty()) {
        error = path + ": " + reader->Error();
        ok = false;
    }
    // The reader's counts are added even after a stop or an error, so what it passed over up to
    // then is not lost.
    counts_.tooLarge += reader->TooLarge();
    counts_.expunged += reader->Expunged();
    counts_.truncated += reader->Truncated();
    return ok;
}

bool CMailFolderReader::ReadMessageFile(const std::string& path, const FTake& take) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        ++counts_.unreadable;
        return true;
    }
    // The size is checked before reading, so a file over the bound is counted without being read.
    if (size > bound_) {
        ++counts_.tooLarge;
        return true;
    }
    TFile f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        ++counts_.unreadable;
        return true;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    const std::size_t n = std::fread(text.data(), 1, text.size(), f.get());
    // Shortened to the bytes actually read, in case the file shrank after file_size.
    text.resize(n);
    // A file that cannot be read and one that holds no message both count as unreadable, and the
    // reading goes on.
    if (std::ferror(f.get()) || !NormaliseMessageText(text)) {
        ++counts_.unreadable;
        return true;
    }
    ++counts_.read;
    if (!take(text)) {
        stopped_ = true;
        return false;
    }
    return true;
}

}  // namespace quillmere::messages
