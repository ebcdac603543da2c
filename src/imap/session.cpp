/*
 * Runs one IMAP client conversation over a CTransport and turns each command's answers into result
 * structs. Commands are built as pieces, each piece after the first beginning with a literal's
 * bytes; Run tags them, queues them in outbox_ and writes them with Flush, then reads through
 * NextResponse, which feeds reader_ and watches silence, the minimum rate and the command's byte
 * budget. Untagged answers go to a per-call handler whose true return counts as progress,
 * continuations release the next piece or a SASL line, and the matching tagged answer ends the
 * call. ReadViews instead keeps several FETCH commands on the way at once. Connect or ConnectTls,
 * then Greeting, come before commands; faults that leave the stream out of step go through Lost,
 * which closes the connection.
 */
#include "imap/session.h"

#include <cstdio>

#include "base/ascii.h"
#include "base/utf8.h"
#include "net/sasl.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <set>
#include <cerrno>
#include <system_error>
#include <utility>
#include "imap/layer.h"

namespace quillmere::imap {

namespace {

// ASCII only, without case; different lengths are unequal before any byte is compared.
bool ImapSameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii::Lower(a[i]) != ascii::Lower(b[i])) return false;
    return true;
}

// The words of a list separated by blanks ("IMAP4rev1 STARTTLS AUTH=PLAIN").
std::vector<std::string> ImapWords(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    // Splits on runs of spaces only: "  A  B " gives A and B, and a tab stays inside its word.
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// "UIDVALIDITY 7" -> 7 for the name "UIDVALIDITY".
bool ImapCodeNumber(const std::string& code, std::string_view name, std::uint64_t& value) {
    // Wants the name in any case, one space and at least one byte more. At most 19 digits are
    // read, so n cannot overflow, and what follows them must be the end or a space: "UIDNEXT 4392"
    // gives 4392, "UIDNEXT 43x" and a 20-digit number give false. value is untouched on false.
    if (code.size() <= name.size() + 1 ||
        !ImapSameText(std::string_view(code).substr(0, name.size()), name) || code[name.size()] != ' ')
        return false;
    std::uint64_t n = 0;
    std::size_t i = name.size() + 1, digits = 0;
    for (; i < code.size() && ascii::IsDigit(code[i]) && digits < 19; ++i, ++digits)
        n = n * 10 + static_cast<std::uint64_t>(code[i] - '0');
    if (digits == 0 || (i < code.size() && code[i] != ' ')) return false;
    value = n;
    return true;
}

// A FETCH item's number, or a string's bytes; false when it is neither.
bool ImapItemNumber(const SImapValue* v, std::uint64_t& out) {
    if (!v || v->kind != SImapValue::EKind::Number) return false;
    out = v->number;
    return true;
}

// NIL counts as a string without bytes, so a NIL body reads as empty text rather than a missing
// item.
bool ImapItemString(const SImapValue* v, std::string& out) {
    if (!v) return false;
    if (v->kind == SImapValue::EKind::Nil) {
        out.clear();
        return true;
    }
    if (v->kind != SImapValue::EKind::String) return false;
    out = v->text;
    return true;
}

// The value of a FETCH item whose name begins with `prefix` (the server
// writes "BODY[TEXT]<0>" for what was asked as "BODY.PEEK[TEXT]<0.16384>").
const SImapValue* ImapFindPrefix(const SImapValue& list, std::string_view prefix) {
    // Walks the name positions as Find does but matches only the front of a name, without case, so
    // "BODY[TEXT]" finds "BODY[TEXT]<0>". Only atoms can match.
    for (std::size_t i = 0; i + 1 < list.items.size(); i += 2) {
        const SImapValue& name = list.items[i];
        if (name.kind == SImapValue::EKind::Atom && name.text.size() >= prefix.size() &&
            ImapSameText(std::string_view(name.text).substr(0, prefix.size()), prefix))
            return &list.items[i + 1];
    }
    return nullptr;
}

// The 64 characters of modified base64; a character's index is its six-bit value. The array's
// closing NUL lies past index 63, so searches bounded at +64 never match it.
const char kImapBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// Linear search; a byte outside the 64, '=' included, gives -1.
int ImapBase64Value(char c) {
    const char* p = std::find(kImapBase64, kImapBase64 + 64, c);
    return p == kImapBase64 + 64 ? -1 : static_cast<int>(p - kImapBase64);
}

// UTF-8 to code points; false on a malformed sequence.
bool ImapUtf8Points(std::string_view s, std::vector<std::uint32_t>& out) {
    // Appends to out, so the caller passes an empty vector and drops it on false.
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            // A lead byte whose continuation bytes would run past the end is malformed.
            if (i + k >= s.size()) return false;
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        // A value below the least for its length is an overlong form and is refused, as are
        // surrogates and values past U+10FFFF: C0 80 would give 0, below 0x80, so false.
        if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// Code points as UTF-16 in modified base64 ("&...-").
void ImapFlushShifted(std::string& out, const std::vector<std::uint32_t>& points) {
    // The code points first become UTF-16 big-endian bytes, those at or above U+10000 as a
    // surrogate pair; the bytes are then cut into six-bit groups, the last padded with zero bits
    // and no '='. U+00E9 gives bytes 00 E9, groups 0, 14 and 36, so "&AOk-".
    std::vector<unsigned char> bytes;
    for (std::uint32_t cp : points) {
        auto unit = [&](std::uint32_t u) {
            bytes.push_back(static_cast<unsigned char>(u >> 8));
            bytes.push_back(static_cast<unsigned char>(u & 0xFF));
        };
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 | (cp >> 10));
            unit(0xDC00 | (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    out += '&';
    std::uint32_t bits = 0;
    int count = 0;
    for (unsigned char b : bytes) {
        // Only the low count bits of bits are still to be written; bits shifted past 32 are never
        // read again.
        bits = (bits << 8) | b;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += kImapBase64[(bits >> count) & 0x3F];
        }
    }
    if (count > 0) out += kImapBase64[(bits << (6 - count)) & 0x3F];
    out += '-';
}

// "seconds" for the texts.
std::string ImapSeconds(std::chrono::milliseconds span) {
    // Whole seconds read as such ("1 second", "30 seconds"); anything else as milliseconds, 1500
    // as "1500 ms".
    const long long ms = span.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
    return std::to_string(ms) + " ms";
}

}  // namespace

// Attributes are compared ASCII without case.
bool SImapFolder::Has(std::string_view attribute) const {
    for (const std::string& a : attributes)
        if (ImapSameText(a, attribute)) return true;
    return false;
}

bool SImapMessageState::Has(std::string_view flag) const {
    for (const std::string& f : flags)
        if (ImapSameText(f, flag)) return true;
    return false;
}

// The first pair for source wins; 0, which is no UID, means none.
std::uint32_t SImapCopyUids::TargetOf(std::uint32_t source) const {
    for (const auto& [from, to] : uids)
        if (from == source) return to;
    return 0;
}

namespace {

// "4,9:11" -> 4 9 10 11, in the order written; false on anything else or
// past `most` UIDs.
bool ImapReadSet(std::string_view text, std::vector<std::uint32_t>& out, std::size_t most) {
    // out is cleared first, so on false it holds only part of the set.
    out.clear();
    std::size_t i = 0;
    // Up to 10 digits, enough for any 32-bit value; 0 and values past UINT32_MAX are refused. A
    // longer run stops after 10 digits and its next digit then fails as neither ':' nor ','.
    auto number = [&](std::uint32_t& n) {
        std::uint64_t v = 0;
        const std::size_t start = i;
        while (i < text.size() && ascii::IsDigit(text[i]) && i - start < 10)
            v = v * 10 + static_cast<std::uint64_t>(text[i++] - '0');
        if (i == start || v == 0 || v > UINT32_MAX) return false;
        n = static_cast<std::uint32_t>(v);
        return true;
    };
    while (i < text.size()) {
        std::uint32_t a = 0, b = 0;
        if (!number(a)) return false;
        b = a;
        if (i < text.size() && text[i] == ':') {
            ++i;
            if (!number(b)) return false;
        }
        // RFC 4315 allows a range written high to low; it names the same UIDs.
        const std::uint32_t low = std::min(a, b), high = std::max(a, b);
        // A range adds high - low + 1 UIDs; the test keeps the total at most `most` and runs
        // before any push, so "1:4294967295" is refused without a loop.
        if (high - low >= most || out.size() + (high - low) >= most) return false;
        // Each loop breaks on its last value rather than stepping past it, so a range ending at
        // UINT32_MAX or at 1 cannot wrap. A range written high to low is listed high first,
        // keeping the written order that COPYUID pairs by.
        if (a <= b)
            for (std::uint32_t u = low;; ++u) {
                out.push_back(u);
                if (u == high) break;
            }
        else
            for (std::uint32_t u = high;; --u) {
                out.push_back(u);
                if (u == low) break;
            }
        if (i < text.size()) {
            if (text[i] != ',') return false;
            ++i;
        }
    }
    // An empty text names no UID and gives false.
    return !out.empty();
}

}  // namespace

// Expects exactly "COPYUID <validity> <source set> <target set>": "COPYUID 7 4,9:11 20:23" pairs 4
// with 20, 9 with 21, 10 with 22 and 11 with 23. The validity is read by handing "COPYUID <word>"
// to ImapCodeNumber. Both sets must hold the same count, since they pair by position; uidValidity
// and uids change only after every check passed.
bool SImapCopyUids::Read(const std::string& code) {
    const std::vector<std::string> words = ImapWords(code);
    if (words.size() != 4 || !ImapSameText(words[0], "COPYUID")) return false;
    std::uint64_t validity = 0;
    if (!ImapCodeNumber(words[0] + " " + words[1], "COPYUID", validity) || validity == 0 ||
        validity > UINT32_MAX)
        return false;
    std::vector<std::uint32_t> from, to;
    constexpr std::size_t kMost = CImapSession::kChunkUids * 4;
    if (!ImapReadSet(words[2], from, kMost) || !ImapReadSet(words[3], to, kMost) || from.size() != to.size())
        return false;
    uidValidity = static_cast<std::uint32_t>(validity);
    uids.clear();
    for (std::size_t k = 0; k < from.size(); ++k) uids.emplace_back(from[k], to[k]);
    return true;
}

// The first folder with the \Junk attribute in listed order; the pointer lies inside folders and
// is good only while that vector is unchanged.
const SImapFolder* SImapFolderList::Junk() const {
    for (const SImapFolder& f : folders)
        if (f.Has("\\Junk")) return &f;
    return nullptr;
}

// --- names and sets ---

std::string CImapSession::UidSetText(std::vector<std::uint32_t> uids) {
    // The UIDs come by value, so sorting and dropping repeats leaves the caller's vector alone.
    // Consecutive runs collapse to ranges: {11, 4, 9, 10, 4} gives "4,9:11", and no UIDs give "".
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    std::string text;
    for (std::size_t i = 0; i < uids.size();) {
        std::size_t j = i;
        while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
        if (!text.empty()) text += ',';
        text += std::to_string(uids[i]);
        if (j > i) text += ':' + std::to_string(uids[j]);
        i = j + 1;
    }
    return text;
}

// Printable ASCII goes as it is, '&' as "&-"; each run of other code points becomes one shifted
// section, so "Café" becomes "Caf&AOk-". For valid UTF-8 the result is printable ASCII only, so
// AppendString can quote it.
std::string CImapSession::EncodeFolderName(std::string_view utf8) {
    std::vector<std::uint32_t> points;
    // Bytes that are no UTF-8 cannot be named otherwise; they go as they are
    // and the server judges them.
    if (!ImapUtf8Points(utf8, points)) return std::string(utf8);
    std::string out;
    std::vector<std::uint32_t> shifted;
    for (std::uint32_t cp : points) {
        if (cp >= 0x20 && cp <= 0x7E) {
            if (!shifted.empty()) {
                ImapFlushShifted(out, shifted);
                shifted.clear();
            }
            out += static_cast<char>(cp);
            if (cp == '&') out += '-';
        } else {
            shifted.push_back(cp);
        }
    }
    if (!shifted.empty()) ImapFlushShifted(out, shifted);
    return out;
}

// The reverse of EncodeFolderName. It refuses raw bytes outside printable ASCII, a section without
// its '-', left-over bits beyond padding, unpaired surrogates and printable ASCII written shifted;
// "&-" is '&', and a section's six-bit values fill 16-bit units.
bool CImapSession::DecodeFolderName(std::string_view name, std::string& utf8) {
    utf8.clear();
    for (std::size_t i = 0; i < name.size();) {
        const char c = name[i];
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
        if (c != '&') {
            utf8 += c;
            ++i;
            continue;
        }
        const std::size_t end = name.find('-', i + 1);
        if (end == std::string_view::npos) return false;
        if (end == i + 1) {
            utf8 += '&';
            i = end + 1;
            continue;
        }
        std::uint32_t bits = 0;
        int count = 0;
        std::vector<std::uint32_t> units;
        for (std::size_t k = i + 1; k < end; ++k) {
            const int v = ImapBase64Value(name[k]);
            if (v < 0) return false;
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
            count += 6;
            if (count >= 16) {
                count -= 16;
                units.push_back((bits >> count) & 0xFFFF);
            }
        }
        // Left-over bits must be zero padding of less than a unit.
        if (count >= 6 || (bits & ((1u << count) - 1)) != 0) return false;
        for (std::size_t k = 0; k < units.size(); ++k) {
            std::uint32_t u = units[k];
            if (u >= 0xD800 && u <= 0xDBFF) {
                if (k + 1 >= units.size() || units[k + 1] < 0xDC00 || units[k + 1] > 0xDFFF) return false;
                u = 0x10000 + ((u - 0xD800) << 10) + (units[k + 1] - 0xDC00);
                ++k;
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                return false;
            }
            // Printable ASCII is never shifted.
            if (u >= 0x20 && u <= 0x7E) return false;
            AppendUtf8(utf8, u);
        }
        i = end + 1;
    }
    return true;
}

// Writes "+OK <size> octets" and CR LF, the header, then the first `lines` lines of the fetched
// text; lines of 0 or less give no body. With text "a\r\nb\r\nc", 2 lines end after "b\r\n"; 5
// lines take all of it, and when header and text cover the size the missing line end is added. The
// cap may cut the result inside a line.
std::string ImapStoredText(const SImapMessageView& view, int lines, std::size_t cap) {
    std::string text = "+OK " + std::to_string(view.size) + " octets\r\n";
    text += view.header;
    // The body was fetched whole when header and body make up the size.
    const bool whole = view.header.size() + view.text.size() >= view.size;
    std::size_t end = 0;
    for (int i = 0; i < lines && end < view.text.size(); ++i) {
        const std::size_t eol = view.text.find('\n', end);
        end = eol == std::string::npos ? view.text.size() : eol + 1;
    }
    text.append(view.text, 0, end);
    if (end > 0 && end == view.text.size() && whole && view.text.back() != '\n') text += "\r\n";
    if (text.size() > cap) text.resize(cap);
    return text;
}

// --- the connection ---

CImapSession::~CImapSession() { Close(); }

// Close closes the old transport before it is replaced; tls_ points into the transport it wrapped,
// so it is cleared as well.
void CImapSession::SetTransport(std::unique_ptr<CTransport> transport) {
    Close();
    tls_ = nullptr;
    transport_ = std::move(transport);
}

// The transport object stays for the next Connect; the reader, unsent bytes and a logout in
// progress are dropped so nothing of this connection reaches the next.
void CImapSession::Close() {
    if (transport_) transport_->Close();
    reader_.Reset();
    outbox_.clear();
    loggingOut_ = false;
}

// Reports a failure and leaves the connection as it is, for faults found before anything is sent.
SImapResult CImapSession::Fault(EImapFault fault, std::string text) {
    SImapResult r;
    r.status = EImapStatus::Failed;
    r.fault = fault;
    r.text = std::move(text);
    return r;
}

// For faults after which the conversation cannot go on: the connection is closed before the
// failure is returned.
SImapResult CImapSession::Lost(EImapFault fault, std::string text) {
    Close();
    return Fault(fault, std::move(text));
}

// Clears what was learned on the previous connection (capabilities, the open folder, PREAUTH, a
// TLS problem) before trying. On failure HostNotFound and LastError are kept, so the caller can
// tell the cases apart.
bool CImapSession::Connect(const std::string& host, int port) {
    Close();
    hostNotFound_ = false;
    preauth_ = false;
    examined_ = false;
    exists_ = 0;
    caps_.clear();
    problem_.reset();
    connectError_.clear();
    if (!transport_) {
        connectError_ = "No connection to make";
        return false;
    }
    if (!transport_->Connect(host, port)) {
        hostNotFound_ = transport_->HostNotFound();
        connectError_ = transport_->LastError();
        transport_->Close();
        return false;
    }
    // The greeting is the first thing awaited.
    Progressed();
    return true;
}

// Wraps only a plain transport: with tls_ already set, the transport is the TLS one from before
// and is connected again as it is. Without a transport Connect reports it.
bool CImapSession::ConnectTls(const std::string& host, int port, const STlsSettings& settings) {
    // A fresh plain transport under the TLS: the caller sets one per connection.
    if (transport_ && !tls_) {
        auto tls = std::make_unique<CTlsTransport>(std::move(transport_), settings);
        tls_ = tls.get();
        transport_ = std::move(tls);
    }
    return Connect(host, port);
}

// Tags run "a1", "a2" and on; neither Close nor Connect resets the count.
std::string CImapSession::NextTag() { return "a" + std::to_string(++tagNumber_); }

// quietSince_ is where a command's silence is measured from; it moves at connect, after a command
// is written and on each response that served it.
void CImapSession::Progressed() {
    if (transport_) quietSince_ = transport_->Now();
}

// Only collects bytes; nothing goes out before Flush.
bool CImapSession::Queue(std::string_view bytes) {
    if (!IsOpen()) return false;
    outbox_.append(bytes);
    return true;
}

// The timeout counts from the last byte written, not from the start, so a slow but moving write
// goes on. Each Write waits one slice at most and pump_ runs between slices; stop_ is not asked.
// The outbox is emptied on success, and on failure Lost drops it.
bool CImapSession::Flush(SImapResult& failure) {
    if (outbox_.empty()) return true;
    if (!IsOpen()) {
        outbox_.clear();
        failure = Fault(EImapFault::NotConnected, "Not connected");
        return false;
    }
    std::string_view rest = outbox_;
    auto lastProgress = transport_->Now();
    while (!rest.empty()) {
        const auto now = transport_->Now();
        if (now - lastProgress >= timeout_) {
            // The system's own text for ETIMEDOUT, as std::generic_category gives it.
            failure = Lost(EImapFault::TimedOut, std::generic_category().message(ETIMEDOUT));
            return false;
        }
        std::size_t written = 0;
        const EIo io = transport_->Write(
            rest, written, std::min(now + std::chrono::milliseconds(kSliceMs), lastProgress + timeout_));
        rest.remove_prefix(std::min(written, rest.size()));
        if (written > 0) lastProgress = transport_->Now();
        if (io == EIo::Ok) break;
        if (io != EIo::Timeout) {
            if (tls_ && tls_->Problem()) problem_ = *tls_->Problem();
            const std::string why = transport_->LastError();
            failure = Lost(io == EIo::ConnectFailed ? EImapFault::ConnectFailed : EImapFault::Closed,
                           why.empty() ? "Connection lost" : why);
            return false;
        }
        // Never stop halfway through a command: half a command would garble
        // the conversation.
        if (pump_) pump_();
    }
    outbox_.clear();
    return true;
}

// A "CAPABILITY ..." code in any status replaces the list outright; capsSeen_ counts each list
// that arrived, which AfterLogIn compares.
void CImapSession::LookAtCodes(const std::string& code) {
    if (code.size() > 11 && ImapSameText(std::string_view(code).substr(0, 11), "CAPABILITY ")) {
        caps_ = ImapWords(std::string_view(code).substr(11));
        ++capsSeen_;
    }
}

// capsBefore is capsSeen_ taken before the log-in command, so a changed count means a list came
// during the log-in. If the extra CAPABILITY fails, its failure is returned although the log-in
// itself succeeded.
SImapResult CImapSession::AfterLogIn(SImapResult result, std::uint64_t capsBefore) {
    // What a server offers changes with the log-in (MOVE, UIDPLUS often
    // come only now); when it did not say so on the way, it is asked.
    if (!result.Ok() || capsSeen_ != capsBefore) return result;
    SImapResult asked = Capability();
    return asked.Ok() ? result : asked;
}

// After the connection closed, what the reader still holds can be taken, such as a BYE sent just
// before the close.
bool CImapSession::NextResponse(SImapResponse& out, SImapResult& failure) {
    if (!IsOpen() && !reader_.Holding()) {
        failure = Fault(EImapFault::NotConnected, "Not connected");
        return false;
    }
    // The bytes of a response that has begun keep the wait alive (the
    // least rate below bounds them); a whole response that served nothing
    // does not: the silence is then counted from the last progress of the
    // command at the head (quietSince_).
    auto partialByte = IsOpen() ? transport_->Now() : CTransport::Clock::time_point();
    // Once a response has begun, each window of rateWindow_ must bring its
    // share of minimumRate_: a literal that trickles in a byte now and then
    // never falls silent for long, yet would hold the check for ever.
    // Between whole responses the server may think (a MOVE of many
    // messages), and only the silence counts.
    const std::uint64_t perWindow = static_cast<std::uint64_t>(minimumRate_) *
                                    static_cast<std::uint64_t>(std::max<long long>(rateWindow_.count(), 1)) /
                                    1000;
    // With minimumRate_ of 100 bytes a second and rateWindow_ of 30 s, perWindow is 100 × 30000 /
    // 1000 = 3000 bytes each window must bring; a window below 1 ms is counted as 1 ms.
    bool begun = false;
    auto windowStart = partialByte;
    std::uint64_t windowBytes = 0;
    for (;;) {
        // A whole response is handed out before any failure is looked at, so responses that came
        // before a fault or a close still arrive in order.
        if (reader_.Take(out)) {
            if (out.kind == SImapResponse::EKind::Untagged) {
                // An untagged CAPABILITY replaces the list; a capability made only of digits was
                // parsed as a number and is turned back into text.
                if (out.name == "CAPABILITY") {
                    caps_.clear();
                    ++capsSeen_;
                    for (const SImapValue& v : out.values)
                        if (v.kind == SImapValue::EKind::Atom)
                            caps_.push_back(v.text);
                        else if (v.kind == SImapValue::EKind::Number)
                            caps_.push_back(std::to_string(v.number));
                } else if (out.IsStatus() && !out.hasNumber) {
                    LookAtCodes(out.code);
                }
                // A BYE outside LOGOUT means the server is leaving: the connection is closed and
                // the BYE's text, or a default, and its code become the failure although the
                // response was taken.
                if (out.name == "BYE" && !out.hasNumber && !loggingOut_) {
                    failure = Lost(EImapFault::Bye, out.text.empty() ? "The server said BYE" : out.text);
                    failure.code = out.code;
                    return false;
                }
            } else if (out.kind == SImapResponse::EKind::Tagged) {
                LookAtCodes(out.code);
            }
            return true;
        }
        if (reader_.Failed()) {
            failure =
                Lost(EImapFault::Unreadable, "Unreadable answer from the server: " + reader_.FailReason());
            return false;
        }
        if (!IsOpen()) {
            failure = Lost(EImapFault::Closed, "Connection closed by the server");
            return false;
        }
        const auto now = transport_->Now();
        // While part of a response is held, its newest byte counts as progress too; between whole
        // responses only quietSince_ does.
        const auto quiet = reader_.Holding() ? std::max(quietSince_, partialByte) : quietSince_;
        if (now - quiet >= timeout_) {
            failure = Lost(EImapFault::TimedOut, "No reply from the server in " + ImapSeconds(timeout_));
            return false;
        }
        // Take found no whole response, so what the reader holds is part
        // of one.
        if (!reader_.Holding()) {
            begun = false;
        } else if (!begun) {
            begun = true;
            windowStart = now;
            windowBytes = 0;
        } else if (now - windowStart >= rateWindow_) {
            // After a full window, fewer than perWindow bytes drop the connection; otherwise a new
            // window starts. begun is local, so each call starts its windows afresh.
            if (windowBytes < perWindow) {
                failure = Lost(EImapFault::OutOfBounds,
                               "The server's response came slower than " + std::to_string(minimumRate_) +
                                   " bytes a second (" + std::to_string(windowBytes) + " bytes in " +
                                   ImapSeconds(rateWindow_) + "); the connection was dropped");
                return false;
            }
            windowStart = now;
            windowBytes = 0;
        }
        // A read waits one slice at most, and never past the silence deadline or, once a response
        // has begun, the end of its window, so the checks above run in time.
        auto deadline = std::min(now + std::chrono::milliseconds(kSliceMs), quiet + timeout_);
        if (begun) deadline = std::min(deadline, windowStart + rateWindow_);
        inbox_.clear();
        const EIo io = transport_->Read(inbox_, deadline);
        if (io == EIo::Ok) {
            // received_ counts each byte read since Run or ReadViews set budget_, across all
            // responses of that command.
            received_ += inbox_.size();
            if (received_ > budget_) {
                failure = Lost(EImapFault::OutOfBounds, "The server's answer went past the " +
                                                            std::to_string(budget_) +
                                                            " bytes it may bring; the connection was dropped");
                return false;
            }
            windowBytes += inbox_.size();
            reader_.Feed(inbox_.data(), inbox_.size());
            // The time of the newest bytes, used for the silence of a partial response.
            partialByte = transport_->Now();
            continue;
        }
        if (io != EIo::Timeout) {
            if (tls_ && tls_->Problem()) problem_ = *tls_->Problem();
            std::string why = transport_->LastError();
            // What came before the close is still read: a BYE says why.
            transport_->Close();
            // With something held the loop goes round to take it; with nothing, the close itself
            // is the failure.
            if (reader_.Holding()) continue;
            failure = Lost(io == EIo::ConnectFailed ? EImapFault::ConnectFailed : EImapFault::Closed,
                           why.empty() ? "Connection closed by the server" : why);
            return false;
        }
        // Only after a read timed out: pump_ lets the caller's other work run, and stop_ is asked
        // only when stoppable_ is set.
        if (pump_) pump_();
        if (stoppable_ && stop_ && stop_()) {
            failure = Lost(EImapFault::Stopped, "Stopped");
            return false;
        }
    }
}

// The parser let a tagged response through only as OK, NO or BAD, so anything not OK or NO is BAD.
SImapResult CImapSession::FromTagged(const SImapResponse& r) {
    SImapResult result;
    result.status = r.name == "OK" ? EImapStatus::Ok : r.name == "NO" ? EImapStatus::No : EImapStatus::Bad;
    result.fault = EImapFault::None;
    result.code = r.code;
    result.text = r.text;
    return result;
}

bool CImapSession::LiteralPlus() const { return HasCapability("LITERAL+"); }

// Appends s to the last piece as a quoted string when it has no CR, LF or 8-bit byte, escaping '"'
// and '\'; otherwise it writes "{n}" (or "{n+}" with LITERAL+) and CR LF, and s starts a new
// piece. "bob" becomes "\"bob\"", while "pä" (3 bytes) ends the piece in "{3}\r\n" and opens a
// piece "pä". NUL fits neither form, hence false; an empty string becomes "\"\"".
bool CImapSession::AppendString(std::vector<std::string>& pieces, std::string_view s) const {
    bool quotable = true;
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u == 0) return false;
        if (u == '\r' || u == '\n' || u > 0x7F) quotable = false;
    }
    if (quotable) {
        std::string& line = pieces.back();
        line += '"';
        for (char c : s) {
            if (c == '"' || c == '\\') line += '\\';
            line += c;
        }
        line += '"';
        return true;
    }
    pieces.back() += "{" + std::to_string(s.size()) + (LiteralPlus() ? "+}\r\n" : "}\r\n");
    pieces.emplace_back(s);
    return true;
}

// For LOGIN with a literal password and no LITERAL+, the pieces are "a5 LOGIN \"bob\" {3}\r\n" and
// "pä\r\n": the first goes out, the server's '+' releases the second, and "a5 OK" ends the call.
SImapResult CImapSession::Run(std::vector<std::string> pieces, const Handler& untagged,
                              const ContinuationHandler& continuation) {
    if (!IsOpen()) return Fault(EImapFault::NotConnected, "Not connected");
    const std::string tag = NextTag();
    // Each command gets a fresh budget, commandBudget_, and received_ counts against it.
    budget_ = commandBudget_;
    received_ = 0;
    // The tag goes before the first piece and CR LF after the last; a piece in between ends with
    // the "{n}\r\n" of the literal that begins the next.
    pieces.front().insert(0, tag + " ");
    pieces.back() += "\r\n";
    // With LITERAL+ every piece goes at once; else each literal waits for
    // the server's "+".
    std::size_t next = LiteralPlus() ? pieces.size() : 1;
    for (std::size_t i = 0; i < next; ++i) Queue(pieces[i]);
    SImapResult failure;
    if (!Flush(failure)) return failure;
    // Silence is counted from when the command went out, not from when Run began.
    Progressed();
    for (;;) {
        SImapResponse r;
        if (!NextResponse(r, failure)) return failure;
        switch (r.kind) {
        case SImapResponse::EKind::Untagged:
            // Only a response the handler claims by returning true postpones the timeout;
            // unrelated untagged traffic does not.
            if (untagged && untagged(r)) Progressed();
            break;
        case SImapResponse::EKind::Continuation: {
            Progressed();
            std::string line;
            // A '+' first releases the literals still held back; only after them does it reach the
            // continuation handler, whose false answer sends CSasl::kCancel.
            if (next < pieces.size()) {
                line = pieces[next++];
            } else if (continuation) {
                if (!continuation(r, line)) line = CSasl::kCancel;
                line += "\r\n";
            } else {
                return Lost(EImapFault::Unreadable, "The server asked for more of a command that was whole");
            }
            Queue(line);
            if (!Flush(failure)) return failure;
            break;
        }
        case SImapResponse::EKind::Tagged:
            // One command is on the way at a time here, so any other tag means the stream is out
            // of step.
            if (r.tag != tag)
                return Lost(EImapFault::Unreadable,
                            "The server answered a command that was not sent: " + r.tag);
            return FromTagged(r);
        }
    }
}

// --- the calls ---

SImapResult CImapSession::Greeting() {
    // The first response must be an untagged OK or PREAUTH without a number; a greeting BYE has
    // already become a failure in NextResponse, and a CAPABILITY code in it was taken in by
    // LookAtCodes.
    SImapResponse r;
    SImapResult failure;
    if (!NextResponse(r, failure)) return failure;
    if (r.kind != SImapResponse::EKind::Untagged || (r.name != "OK" && r.name != "PREAUTH") || r.hasNumber)
        return Lost(EImapFault::Unreadable, "The server's greeting is no IMAP greeting");
    preauth_ = r.name == "PREAUTH";
    SImapResult result;
    result.status = EImapStatus::Ok;
    result.fault = EImapFault::None;
    result.code = r.code;
    result.text = r.text;
    return result;
}

// Whole words compared without case: "AUTH=PLAIN" matches only that capability, not "AUTH".
bool CImapSession::HasCapability(std::string_view name) const {
    for (const std::string& c : caps_)
        if (ImapSameText(c, name)) return true;
    return false;
}

// caps_ is emptied first, so a server answering OK without a CAPABILITY line leaves none;
// NextResponse fills the list and the handler only marks that response as progress.
SImapResult CImapSession::Capability() {
    caps_.clear();
    return Run({"CAPABILITY"}, [](SImapResponse& r) { return r.name == "CAPABILITY"; });
}

SImapResult CImapSession::StartTls(const std::string& host, const STlsSettings& settings) {
    // problem_ is reset so a certificate problem reported later belongs to this attempt.
    problem_.reset();
    if (!IsOpen()) return Fault(EImapFault::NotConnected, "Not connected");
    if (tls_) return Fault(EImapFault::Invalid, "The connection is secured already");
    // Without STARTTLS the connection is closed, so no later command goes out in plain text.
    if (!HasCapability("STARTTLS")) return Lost(EImapFault::NotOffered, "The server does not offer STARTTLS");
    SImapResult result = Run({"STARTTLS"});
    if (!result.Ok()) {
        // No going on in plain text after a refusal.
        Close();
        return result;
    }
    // Whatever came with the OK was sent before the server could have begun
    // TLS, so anyone on the way may have written it to be taken for answers
    // on the secure connection.
    if (reader_.Holding() || !outbox_.empty())
        return Lost(EImapFault::Injection,
                    "The server sent more after its answer to STARTTLS, before TLS began");
    // Capabilities learned before TLS are dropped and asked again over the secure link at the end.
    caps_.clear();
    // The plain transport moves inside the TLS one, and reader_ is reset so no byte read in plain
    // text is parsed afterwards.
    auto tls = std::make_unique<CTlsTransport>(std::move(transport_), settings);
    tls_ = tls.get();
    transport_ = std::move(tls);
    reader_.Reset();
    if (!tls_->StartOver(host)) return Lost(EImapFault::ConnectFailed, tls_->LastError());
    // The handshake now, in short stoppable slices, so that a refused
    // certificate is known before any command goes out.
    const auto start = transport_->Now();
    for (;;) {
        const auto now = transport_->Now();
        // The handshake's timeout runs from its start, not from its last progress.
        if (now - start >= timeout_) return Lost(EImapFault::TimedOut, "No reply from the server");
        const EIo io = tls_->Handshake(std::min(now + std::chrono::milliseconds(kSliceMs), start + timeout_));
        if (io == EIo::Ok) break;
        if (io != EIo::Timeout) {
            if (tls_->Problem()) problem_ = *tls_->Problem();
            const std::string why = tls_->LastError();
            return Lost(io == EIo::ConnectFailed ? EImapFault::ConnectFailed : EImapFault::Closed,
                        why.empty() ? "The secure connection could not be made" : why);
        }
        if (pump_) pump_();
        if (stoppable_ && stop_ && stop_()) return Lost(EImapFault::Stopped, "Stopped");
    }
    return Capability();
}

// LOGINDISABLED is checked before anything is sent, so the password never goes out on a connection
// that forbids LOGIN.
SImapResult CImapSession::Login(const std::string& user, const std::string& password) {
    if (!IsOpen()) return Fault(EImapFault::NotConnected, "Not connected");
    if (HasCapability("LOGINDISABLED"))
        return Fault(EImapFault::NotOffered, "The server does not allow LOGIN on this connection");
    std::vector<std::string> pieces{"LOGIN "};
    if (!AppendString(pieces, user)) return Fault(EImapFault::Invalid, "The user name holds a NUL byte");
    pieces.back() += ' ';
    if (!AppendString(pieces, password)) return Fault(EImapFault::Invalid, "The password holds a NUL byte");
    // capsSeen_ before the command, so AfterLogIn can tell whether the log-in brought a capability
    // list.
    const std::uint64_t before = capsSeen_;
    return AfterLogIn(Run(std::move(pieces)), before);
}

// challenge_ is cleared first so it holds only this exchange's last decoded challenge. With
// SASL-IR the initial response goes on the command line, "=" standing for an empty one; otherwise
// it answers the server's first '+'.
SImapResult CImapSession::Authenticate(const std::string& mechanism, const std::string& initialResponse) {
    challenge_.clear();
    if (!IsOpen()) return Fault(EImapFault::NotConnected, "Not connected");
    const bool oauth = ImapSameText(mechanism, "XOAUTH2") || ImapSameText(mechanism, "OAUTHBEARER");
    std::vector<std::string> pieces{"AUTHENTICATE " + mechanism};
    bool sent = false;
    if (HasCapability("SASL-IR")) {
        pieces.back() += " " + (initialResponse.empty() ? std::string("=") : initialResponse);
        sent = true;
    }
    bool answered = false;
    auto onContinuation = [&](const SImapResponse& r, std::string& line) {
        if (!sent) {
            sent = true;
            line = initialResponse;
            return true;
        }
        // A challenge after the response: an OAuth2 server's error, which
        // it wants answered with an empty line before its NO; anything
        // else is cancelled.
        std::string decoded;
        if (CSasl::Base64Decode(r.text, decoded)) challenge_ = CSasl::ChallengeText(decoded);
        if (oauth && !answered) {
            answered = true;
            line = CSasl::kErrorAcknowledgement;
            return true;
        }
        return false;
    };
    const std::uint64_t before = capsSeen_;
    return AfterLogIn(Run(std::move(pieces), {}, onContinuation), before);
}

// PLAIN is used whenever offered; LOGINDISABLED stops only the LOGIN path.
SImapResult CImapSession::LogIn(const std::string& user, const std::string& password) {
    if (HasCapability("AUTH=PLAIN")) {
        std::string response;
        if (!CSasl::PlainResponse(user, password, response))
            return Fault(EImapFault::Invalid, "The user name or password cannot be sent with PLAIN");
        return Authenticate("PLAIN", response);
    }
    return Login(user, password);
}

// OAUTHBEARER is tried before XOAUTH2; with neither offered nothing is sent.
SImapResult CImapSession::LogInWithToken(const std::string& user, const std::string& token,
                                         const std::string& host, int port) {
    std::string response;
    if (HasCapability("AUTH=OAUTHBEARER")) {
        if (!CSasl::OAuthBearerResponse(user, host, port, token, response))
            return Fault(EImapFault::Invalid, "The user name or token cannot be sent with OAUTHBEARER");
        return Authenticate("OAUTHBEARER", response);
    }
    if (HasCapability("AUTH=XOAUTH2")) {
        if (!CSasl::XOAuth2Response(user, token, response))
            return Fault(EImapFault::Invalid, "The user name or token cannot be sent with XOAUTH2");
        return Authenticate("XOAUTH2", response);
    }
    return Fault(EImapFault::NotOffered, "The server offers no OAuth2 log-in (OAUTHBEARER or XOAUTH2)");
}

SImapFolderState CImapSession::Examine(const std::string& folder) { return OpenFolder("EXAMINE ", folder); }

SImapFolderState CImapSession::Select(const std::string& folder) { return OpenFolder("SELECT ", folder); }

// examined_ is cleared first, so a failed open leaves no folder counted as open; exists_ and
// examined_ are set only after every check passed.
SImapFolderState CImapSession::OpenFolder(const char* verb, const std::string& folder) {
    SImapFolderState state;
    examined_ = false;
    std::vector<std::string> pieces{verb};
    if (!AppendString(pieces, EncodeFolderName(folder))) {
        static_cast<SImapResult&>(state) = Fault(EImapFault::Invalid, "The folder name holds a NUL byte");
        return state;
    }
    bool sawValidity = false;
    auto onUntagged = [&](SImapResponse& r) {
        if (r.name == "EXISTS" && r.hasNumber) state.exists = r.number;
        if (r.name == "OK" && !r.hasNumber) {
            if (ImapCodeNumber(r.code, "UIDVALIDITY", state.uidValidity)) sawValidity = true;
            ImapCodeNumber(r.code, "UIDNEXT", state.uidNext);
        }
        // What a SELECT brings (EXISTS, FLAGS, the codes of the folder) is
        // its answer; a plain status line or an alert is not.
        const bool status = r.IsStatus() && !r.hasNumber;
        // Status lines with a code other than ALERT, such as UIDVALIDITY or PERMANENTFLAGS, count
        // as progress; "* OK [ALERT] ..." and a status without code do not. substr(0, 5) of a
        // shorter code is the whole code, which then does not match.
        return !status || (!r.code.empty() && !ImapSameText(r.code.substr(0, 5), "ALERT"));
    };
    static_cast<SImapResult&>(state) = Run(std::move(pieces), onUntagged);
    if (!state.Ok()) return state;
    // The tagged OK's code alone decides readOnly, compared whole and without case.
    state.readOnly = ImapSameText(state.code, "READ-ONLY");
    if (!sawValidity || state.uidValidity == 0) {
        // Without it no UID can be trusted from one session to the next.
        static_cast<SImapResult&>(state) =
            Lost(EImapFault::Unreadable, "The server named no UIDVALIDITY for the folder");
        return state;
    }
    examined_ = true;
    exists_ = state.exists;
    return state;
}

SImapListing CImapSession::ListMessages() {
    SImapListing listing;
    // An open folder known to be empty is answered at once, without a command.
    if (examined_ && exists_ == 0 && IsOpen()) {
        listing.status = EImapStatus::Ok;
        listing.fault = EImapFault::None;
        return listing;
    }
    bool tooMany = false;
    auto onUntagged = [&](SImapResponse& r) {
        if (r.name != "FETCH" || r.values.size() != 1 || r.values[0].kind != SImapValue::EKind::List)
            return false;
        std::uint64_t uid = 0, size = 0;
        // A FETCH without a UID that fits 32 bits or without a size is no answer and does not
        // count as progress.
        if (!ImapItemNumber(r.values[0].Find("UID"), uid) || uid == 0 || uid > UINT32_MAX ||
            !ImapItemNumber(r.values[0].Find("RFC822.SIZE"), size))
            return false;
        // Past kMessageLimit entries the rest are dropped, and tooMany turns a successful reply
        // into a failure below.
        if (listing.messages.size() >= kMessageLimit) {
            tooMany = true;
            return false;
        }
        listing.messages.push_back({static_cast<std::uint32_t>(uid), size});
        return true;
    };
    static_cast<SImapResult&>(listing) = Run({"UID FETCH 1:* (UID RFC822.SIZE)"}, onUntagged);
    // Sorted by UID with repeats dropped, so one entry per UID remains when a server names a
    // message twice.
    std::sort(listing.messages.begin(), listing.messages.end(),
              [](const SImapMessageSize& a, const SImapMessageSize& b) { return a.uid < b.uid; });
    listing.messages.erase(
        std::unique(listing.messages.begin(), listing.messages.end(),
                    [](const SImapMessageSize& a, const SImapMessageSize& b) { return a.uid == b.uid; }),
        listing.messages.end());
    if (tooMany && listing.Ok())
        static_cast<SImapResult&>(listing) =
            Fault(EImapFault::Unreadable,
                  "The folder lists more than " + std::to_string(kMessageLimit) + " messages");
    return listing;
}

namespace {

// What a lying server may bring is counted in size_t: a product past it is
// as good as no bound, never a small one.
std::size_t ImapSaturatingProduct(std::size_t a, std::size_t b) {
    // A zero factor gives 0; when a × b would pass the largest size_t, that largest value is
    // returned instead.
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return std::numeric_limits<std::size_t>::max();
    return a * b;
}

// Sums likewise stop at the largest size_t instead of wrapping.
std::size_t ImapSaturatingSum(std::size_t a, std::size_t b) {
    return b > std::numeric_limits<std::size_t>::max() - a ? std::numeric_limits<std::size_t>::max() : a + b;
}

// The lines a partial body holds whole: each counts once its line feed came.
std::size_t ImapWholeLines(std::string_view text) {
    // A last line without LF is not counted: "a\nb" holds one.
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The bytes of a follow-up's answer besides its body: the FETCH around it.
constexpr std::size_t kFollowUpFraming = 1024;

}  // namespace

// The UIDs are sorted, repeats dropped, and asked for in chunks of kChunkUids, one command each.
// The budget allows kViewBudgetPerUid plus textBytes per distinct UID. onProgress gets the views
// accepted so far and the count wanted.
SImapResult CImapSession::FetchViews(const std::vector<std::uint32_t>& uids, std::size_t textBytes,
                                     const std::function<bool(SImapMessageView&)>& onView,
                                     const std::function<void(std::size_t, std::size_t)>& onProgress,
                                     const SImapFollowUp& followUp) {
    if (!IsOpen()) return Fault(EImapFault::NotConnected, "Not connected");
    std::vector<std::uint32_t> wanted = uids;
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    const std::string items =
        " (UID RFC822.SIZE BODY.PEEK[HEADER] BODY.PEEK[TEXT]<0." + std::to_string(textBytes) + ">)";
    std::vector<std::string> commands;
    for (std::size_t k = 0; k < wanted.size(); k += kChunkUids) {
        const std::size_t end = std::min(wanted.size(), k + kChunkUids);
        const std::vector<std::uint32_t> chunk(wanted.begin() + static_cast<std::ptrdiff_t>(k),
                                               wanted.begin() + static_cast<std::ptrdiff_t>(end));
        commands.push_back("UID FETCH " + UidSetText(chunk) + items);
    }
    // Each UID is handed over once: a server's repeat or a UID not asked
    // for is dropped.
    std::vector<bool> done(wanted.size(), false);
    std::size_t doneCount = 0;
    // wanted is sorted, so a binary search finds the UID's index, and done lets each index through
    // once.
    const auto accept = [&](const SImapMessageView& v) {
        const auto at = std::lower_bound(wanted.begin(), wanted.end(), v.uid);
        if (at == wanted.end() || *at != v.uid) return false;
        const std::size_t index = static_cast<std::size_t>(at - wanted.begin());
        if (done[index]) return false;
        done[index] = true;
        return true;
    };
    const auto onDone = [&] {
        ++doneCount;
        if (onProgress) onProgress(doneCount, wanted.size());
    };
    return ReadViews(std::move(commands), ImapSaturatingProduct(wanted.size(), kViewBudgetPerUid + textBytes),
                     textBytes, followUp, accept, onView, onDone);
}

SImapResult CImapSession::ListViews(std::size_t last, std::size_t textBytes,
                                    const std::function<bool(SImapMessageView&)>& onView,
                                    const SImapFollowUp& followUp) {
    if (!IsOpen()) return Fault(EImapFault::NotConnected, "Not connected");
    if (!examined_) return Fault(EImapFault::Invalid, "No folder is open");
    // Asking for no messages succeeds at once.
    if (last == 0) {
        SImapResult none;
        none.status = EImapStatus::Ok;
        none.fault = EImapFault::None;
        return none;
    }
    const std::string items =
        " (UID RFC822.SIZE FLAGS BODY.PEEK[HEADER] BODY.PEEK[TEXT]<0." + std::to_string(textBytes) + ">)";
    // All of the folder by UID, as a listing asks; the first messages by
    // their numbers where fewer are wanted (the numbers stand still while a
    // FETCH is answered).
    const std::string command =
        last >= exists_ ? "UID FETCH 1:*" + items : "FETCH 1:" + std::to_string(last) + items;
    // With exists_ of 500 and last of 50 the command is "FETCH 1:50 (...)"; with last of 500 or
    // more it is "UID FETCH 1:* (...)". Either way accept keeps a message only when its number
    // lies from 1 to last and neither that number nor its UID came before.
    std::set<std::uint64_t> numbers;
    std::set<std::uint32_t> had;
    const auto accept = [&](const SImapMessageView& v) {
        if (v.sequence == 0 || v.sequence > last || numbers.count(v.sequence) || had.count(v.uid)) return false;
        numbers.insert(v.sequence);
        had.insert(v.uid);
        return true;
    };
    return ReadViews({command}, ImapSaturatingProduct(last, kViewBudgetPerUid + textBytes), textBytes, followUp,
                     accept, onView, {});
}

// Commands go out as far as kCommandBytesAhead of unanswered command text allows, at least one,
// with more after each tagged answer; answers must come back in the order sent. A view short of
// followUp.lines whole lines gets its own UID FETCH of more text and is held, with every view
// after it, until that answer comes, so onView sees views in arrival order. A false from onView or
// the first refusal stops new commands; those on the way are still read.
SImapResult CImapSession::ReadViews(std::vector<std::string> commands, std::size_t budget, std::size_t textBytes,
                                    const SImapFollowUp& followUp,
                                    const std::function<bool(const SImapMessageView&)>& accept,
                                    const std::function<bool(SImapMessageView&)>& onView,
                                    const std::function<void()>& onDone) {
    SImapResult result;
    result.status = EImapStatus::Ok;
    result.fault = EImapFault::None;
    if (commands.empty()) return result;
    // Follow-ups ask for more than the first fetch did or not at all; lines below 0 switch them
    // off.
    const bool followUps = followUp.lines >= 0 && followUp.bytes > textBytes;
    const std::string followUpItems = " (UID BODY.PEEK[TEXT]<0." + std::to_string(followUp.bytes) + ">)";
    struct SOnTheWay {
        std::string tag;
        std::size_t bytes = 0;
        std::uint32_t followUpUid = 0;   // 0: a view command
    };
    std::deque<SOnTheWay> inFlight;   // oldest first
    std::size_t nextCommand = 0;
    std::size_t bytesAhead = 0;
    bool more = true;
    // The views that came after one being fetched again wait behind it, so
    // that they are handed over in the order they came.
    struct SHeld {
        SImapMessageView view;
        bool waiting = false;
    };
    std::deque<SHeld> held;
    // Each command gets its own tag; bytesAhead carries its line length until its tagged answer
    // takes it off.
    const auto send = [&](const std::string& command, std::uint32_t followUpUid) {
        const std::string tag = NextTag();
        const std::string line = tag + " " + command + "\r\n";
        Queue(line);
        bytesAhead += line.size();
        inFlight.push_back({tag, line.size(), followUpUid});
    };
    const auto sendCommands = [&] {
        // bytesAhead == 0 lets a command longer than kCommandBytesAhead go alone.
        while (more && nextCommand < commands.size() &&
               (bytesAhead == 0 || bytesAhead + commands[nextCommand].size() <= kCommandBytesAhead))
            send(commands[nextCommand++], 0);
    };
    // After the first false from onView no view is handed out, though answers are still read and
    // counted.
    const auto hand = [&](SImapMessageView& v) {
        if (more && onView && !onView(v)) more = false;
    };
    // Hands out views from the front until one still waits for its follow-up.
    const auto release = [&] {
        while (!held.empty() && !held.front().waiting) {
            SImapMessageView v = std::move(held.front().view);
            held.pop_front();
            hand(v);
        }
    };
    budget_ = budget;
    received_ = 0;
    sendCommands();
    SImapResult failure;
    if (!Flush(failure)) return failure;
    Progressed();
    while (!inFlight.empty()) {
        SImapResponse r;
        if (!NextResponse(r, failure)) return failure;
        if (r.kind == SImapResponse::EKind::Continuation)
            return Lost(EImapFault::Unreadable, "The server asked for more of a command that was whole");
        if (r.kind == SImapResponse::EKind::Tagged) {
            if (r.tag != inFlight.front().tag)
                return Lost(EImapFault::Unreadable,
                            "The server answered a command that was not sent: " + r.tag);
            const SOnTheWay answered = inFlight.front();
            inFlight.pop_front();
            bytesAhead -= answered.bytes;
            // The next command on the way is at the head now.
            Progressed();
            // A follow-up's tagged answer ends the wait for that UID whatever it said, so a
            // refused follow-up lets the view go with its partial text.
            if (answered.followUpUid != 0) {
                // Refused or answered without its text, the view goes on
                // with the partial it has.
                for (SHeld& h : held)
                    if (h.view.uid == answered.followUpUid) h.waiting = false;
                release();
            } else if (r.name == "OK" && result.Ok()) {
                result = FromTagged(r);
            } else if (r.name != "OK" && result.Ok()) {
                // The first refusal is the answer; the commands on the way
                // are still read, none more is sent.
                result = FromTagged(r);
                more = false;
            }
            sendCommands();
            if (!Flush(failure)) return failure;
            continue;
        }
        if (r.name != "FETCH" || r.values.size() != 1 || r.values[0].kind != SImapValue::EKind::List)
            continue;
        const SImapValue& data = r.values[0];
        std::uint64_t uid = 0;
        if (!ImapItemNumber(data.Find("UID"), uid) || uid == 0 || uid > UINT32_MAX) continue;
        std::string text;
        const bool hasText = ImapItemString(ImapFindPrefix(data, "BODY[TEXT]"), text);
        SImapMessageView view;
        view.uid = static_cast<std::uint32_t>(uid);
        view.sequence = r.hasNumber ? r.number : 0;
        // An unsolicited FETCH (a flag change) names the UID but not the
        // parts asked for; it is no view. One with the text alone answers
        // a follow-up.
        if (!ImapItemNumber(data.Find("RFC822.SIZE"), view.size) ||
            !ImapItemString(data.Find("BODY[HEADER]"), view.header)) {
            // Neither size nor header and no text: a FETCH the server sent on its own, which is
            // skipped.
            if (!hasText) continue;
            for (SHeld& h : held) {
                if (!h.waiting || h.view.uid != view.uid) continue;
                // Follow-up text is cut to followUp.bytes; text for a UID that is not waiting is
                // dropped.
                if (text.size() > followUp.bytes) text.resize(followUp.bytes);
                h.view.text = std::move(text);
                h.waiting = false;
                Progressed();
                break;
            }
            release();
            continue;
        }
        view.text = std::move(text);
        // The server may send more than asked; the view keeps textBytes at most.
        if (view.text.size() > textBytes) view.text.resize(textBytes);
        if (!accept(view)) continue;
        Progressed();
        // The partial was filled, the body goes on, and the lines asked for
        // are not all in it: the view is not the one asked for yet.
        const bool shortOfLines = followUps && more && view.text.size() >= textBytes &&
                                  view.header.size() + view.text.size() < view.size &&
                                  ImapWholeLines(view.text) < static_cast<std::size_t>(followUp.lines);
        if (shortOfLines) {
            // The budget grows by the most the follow-up may bring plus kFollowUpFraming.
            budget_ = ImapSaturatingSum(budget_, followUp.bytes + kFollowUpFraming);
            send("UID FETCH " + std::to_string(view.uid) + followUpItems, view.uid);
            held.push_back({std::move(view), true});
            if (!Flush(failure)) return failure;
        } else if (!held.empty()) {
            held.push_back({std::move(view), false});
        } else {
            hand(view);
        }
        // onDone counts a view when it is accepted, held or not.
        if (onDone) onDone();
    }
    // The loop ended with nothing on the way, so each follow-up has been answered and nothing
    // waits; this hands out what is left.
    release();
    return result;
}

// One command for all the UIDs, without chunks; onData sees each FETCH list the command brings,
// unsolicited ones included. items is sent as given.
SImapResult CImapSession::UidFetch(const std::vector<std::uint32_t>& uids, const std::string& items,
                                   const std::function<void(const SImapValue&)>& onData) {
    const std::string set = UidSetText(uids);
    if (set.empty()) return Fault(EImapFault::Invalid, "No message was named");
    auto onUntagged = [&](SImapResponse& r) {
        if (r.name != "FETCH" || r.values.size() != 1 || r.values[0].kind != SImapValue::EKind::List)
            return false;
        if (onData) onData(r.values[0]);
        return true;
    };
    return Run({"UID FETCH " + set + " " + items}, onUntagged);
}

// part goes inside BODY.PEEK[...], and the reply is found by the prefix "BODY[HEADER", which also
// matches sections such as HEADER.FIELDS. No UIDs asks for the whole folder in one command;
// otherwise chunks of kChunkUids run until one fails, and messages from earlier chunks are kept.
SImapStates CImapSession::FetchStates(const std::vector<std::uint32_t>& uids, const std::string& part) {
    SImapStates out;
    const std::string items = "(UID FLAGS BODY.PEEK[" + part + "])";
    std::vector<std::uint32_t> wanted = uids;
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    bool tooMany = false;
    auto onUntagged = [&](SImapResponse& r) {
        if (r.name != "FETCH" || r.values.size() != 1 || r.values[0].kind != SImapValue::EKind::List)
            return false;
        const SImapValue& data = r.values[0];
        std::uint64_t uid = 0;
        const SImapValue* flags = data.Find("FLAGS");
        if (!ImapItemNumber(data.Find("UID"), uid) || uid == 0 || uid > UINT32_MAX || !flags ||
            flags->kind != SImapValue::EKind::List)
            return false;
        // Only what was asked for: every UID named, or the whole folder.
        if (!wanted.empty() && !std::binary_search(wanted.begin(), wanted.end(), uid)) return false;
        SImapMessageState m;
        m.uid = static_cast<std::uint32_t>(uid);
        for (const SImapValue& f : flags->items)
            if (f.kind == SImapValue::EKind::Atom) m.flags.push_back(f.text);
        // A flag update the server sends on its own carries no header; the
        // answer to the command does.
        if (!ImapItemString(ImapFindPrefix(data, "BODY[HEADER"), m.header)) return false;
        if (out.messages.size() >= kMessageLimit) {
            tooMany = true;
            return false;
        }
        out.messages.push_back(std::move(m));
        return true;
    };
    if (wanted.empty()) {
        static_cast<SImapResult&>(out) = Run({"UID FETCH 1:* " + items}, onUntagged);
    } else {
        for (std::size_t i = 0; i < wanted.size(); i += kChunkUids) {
            const std::vector<std::uint32_t> chunk(
                wanted.begin() + static_cast<std::ptrdiff_t>(i),
                wanted.begin() + static_cast<std::ptrdiff_t>(std::min(wanted.size(), i + kChunkUids)));
            // out's result is that of the last chunk run.
            static_cast<SImapResult&>(out) = Run({"UID FETCH " + UidSetText(chunk) + " " + items}, onUntagged);
            if (!out.Ok()) break;
        }
    }
    std::sort(out.messages.begin(), out.messages.end(),
              [](const SImapMessageState& a, const SImapMessageState& b) { return a.uid < b.uid; });
    out.messages.erase(std::unique(out.messages.begin(), out.messages.end(),
                                   [](const SImapMessageState& a, const SImapMessageState& b) {
                                       return a.uid == b.uid;
                                   }),
                       out.messages.end());
    if (tooMany && out.Ok())
        static_cast<SImapResult&>(out) =
            Fault(EImapFault::Unreadable,
                  "The folder lists more than " + std::to_string(kMessageLimit) + " messages");
    return out;
}

// The field name goes on the line as it is, so only letters, digits and '-' pass; the value goes
// through AppendString.
SImapSearch CImapSession::UidSearchHeader(const std::string& field, const std::string& value) {
    SImapSearch out;
    for (char c : field)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
            static_cast<SImapResult&>(out) = Fault(EImapFault::Invalid, "The header field cannot be searched");
            return out;
        }
    std::vector<std::string> pieces{"UID SEARCH HEADER " + field + " "};
    if (!AppendString(pieces, value)) {
        static_cast<SImapResult&>(out) = Fault(EImapFault::Invalid, "The value holds a NUL byte");
        return out;
    }
    bool tooMany = false;
    auto onUntagged = [&](SImapResponse& r) {
        if (r.name != "SEARCH") return false;
        for (const SImapValue& v : r.values) {
            // Numbers that are no 32-bit UID are skipped, not fatal.
            if (v.kind != SImapValue::EKind::Number || v.number == 0 || v.number > UINT32_MAX) continue;
            if (out.uids.size() >= kMessageLimit) {
                tooMany = true;
                return false;
            }
            out.uids.push_back(static_cast<std::uint32_t>(v.number));
        }
        return true;
    };
    static_cast<SImapResult&>(out) = Run(std::move(pieces), onUntagged);
    std::sort(out.uids.begin(), out.uids.end());
    out.uids.erase(std::unique(out.uids.begin(), out.uids.end()), out.uids.end());
    if (tooMany && out.Ok())
        static_cast<SImapResult&>(out) =
            Fault(EImapFault::Unreadable,
                  "The search found more than " + std::to_string(kMessageLimit) + " messages");
    return out;
}

// With SPECIAL-USE the LIST asks for the special-use attributes; without it, the plain LIST's
// attributes are all there is.
SImapFolderList CImapSession::ListSpecialUse() {
    SImapFolderList list;
    const bool specialUse = HasCapability("SPECIAL-USE");
    bool tooMany = false;
    auto onUntagged = [&](SImapResponse& r) {
        // * LIST (\HasNoChildren \Junk) "." Junk
        if (r.name != "LIST" || r.values.size() < 3 || r.values[0].kind != SImapValue::EKind::List)
            return false;
        // values[0] is the attribute list and values[1] the delimiter; the name, values[2], may
        // come quoted, as a literal or as an atom such as INBOX.
        const SImapValue& name = r.values[2];
        if (name.kind != SImapValue::EKind::String && name.kind != SImapValue::EKind::Atom) return false;
        if (list.folders.size() >= kFolderLimit) {
            tooMany = true;
            return false;
        }
        SImapFolder folder;
        folder.name = name.text;
        // A name that is not valid modified UTF-7 is shown as sent.
        if (!DecodeFolderName(folder.name, folder.display)) folder.display = folder.name;
        for (const SImapValue& a : r.values[0].items)
            if (a.kind == SImapValue::EKind::Atom) folder.attributes.push_back(a.text);
        list.folders.push_back(std::move(folder));
        return true;
    };
    static_cast<SImapResult&>(list) =
        Run({specialUse ? "LIST \"\" \"*\" RETURN (SPECIAL-USE)" : "LIST \"\" \"*\""}, onUntagged);
    if (tooMany && list.Ok())
        static_cast<SImapResult&>(list) =
            Fault(EImapFault::Unreadable,
                  "The server lists more than " + std::to_string(kFolderLimit) + " folders");
    return list;
}

SImapResult CImapSession::Create(const std::string& folder) {
    std::vector<std::string> pieces{"CREATE "};
    if (!AppendString(pieces, EncodeFolderName(folder)))
        return Fault(EImapFault::Invalid, "The folder name holds a NUL byte");
    return Run(std::move(pieces));
}

SImapResult CImapSession::Append(const std::string& folder, const std::string& flags,
                                 const std::string& dateTime, std::string_view message) {
    // Flags and date go on the command line as they are, so bytes that would end the line, close
    // the quote or unbalance the parentheses are refused.
    for (char c : flags + dateTime)
        if (c == '\0' || c == '\r' || c == '\n' || c == '"' || c == '(' || c == ')')
            return Fault(EImapFault::Invalid, "The flags or the date cannot be sent");
    // A literal of plain IMAP carries no NUL (that needs BINARY's literal8).
    if (message.find('\0') != std::string_view::npos)
        return Fault(EImapFault::Invalid, "The message holds a NUL byte");
    std::vector<std::string> pieces{"APPEND "};
    if (!AppendString(pieces, EncodeFolderName(folder)))
        return Fault(EImapFault::Invalid, "The folder name holds a NUL byte");
    // Empty flags or date are left out of the command.
    if (!flags.empty()) pieces.back() += " (" + flags + ")";
    if (!dateTime.empty()) pieces.back() += " \"" + dateTime + "\"";
    // The message always goes as a literal: its bytes as they are.
    pieces.back() += " {" + std::to_string(message.size()) + (LiteralPlus() ? "+}\r\n" : "}\r\n");
    pieces.emplace_back(message);
    return Run(std::move(pieces));
}

// Formats "dd-Mon-yyyy hh:mm:ss +hhmm". unixSeconds 0 with offsetMinutes 60 gives local 3600, so
// days 0 and secs 3600, written "01-Jan-1970 01:00:00 +0100". An offset of -330 is written
// "-0530".
std::string CImapSession::AppendDateText(std::int64_t unixSeconds, int offsetMinutes) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Civil date of the local time at the offset (days from 1970-01-01).
    const std::int64_t local = unixSeconds + static_cast<std::int64_t>(offsetMinutes) * 60;
    std::int64_t days = local / 86400;
    std::int64_t secs = local % 86400;
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder: local -1
    // becomes days -1 and secs 86399, that is 31-Dec-1969 23:59:59.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const int off = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "%02d-%s-%04d %02d:%02d:%02d %c%02d%02d", static_cast<int>(day),
                  kMonths[month - 1], static_cast<int>(year), static_cast<int>(secs / 3600),
                  static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60),
                  offsetMinutes < 0 ? '-' : '+', off / 60, off % 60);
    return text;
}

// After sorting, a 0 can only be first. Each chunk of kChunkUids goes as one "verb set rest"
// command; the first failing chunk ends the call, and the chunks before it stay done on the
// server. copied is appended to, never cleared, and keeps the last uidValidity read.
SImapResult CImapSession::RunSet(const std::string& verb, const std::vector<std::uint32_t>& uids,
                                 const std::string& rest, SImapCopyUids* copied) {
    std::vector<std::uint32_t> sorted = uids;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (sorted.empty() || sorted.front() == 0)
        return Fault(EImapFault::Invalid,
                     sorted.empty() ? "No message was named" : "A UID of 0 names no message");
    SImapResult result;
    for (std::size_t i = 0; i < sorted.size(); i += kChunkUids) {
        const std::vector<std::uint32_t> chunk(
            sorted.begin() + static_cast<std::ptrdiff_t>(i),
            sorted.begin() + static_cast<std::ptrdiff_t>(std::min(sorted.size(), i + kChunkUids)));
        std::vector<std::string> pieces{verb + " " + UidSetText(chunk)};
        if (!rest.empty()) pieces.back() += " ";
        pieces.back() += rest;
        // The removals and flag changes a set command causes are its answer;
        // a MOVE names what it made in an untagged OK [COPYUID ...] (RFC
        // 6851), a COPY in its tagged OK.
        const auto onUntagged = [&](SImapResponse& r) {
            if (r.name == "OK" && !r.hasNumber && copied) {
                SImapCopyUids chunkCopied;
                if (chunkCopied.Read(r.code)) {
                    copied->uidValidity = chunkCopied.uidValidity;
                    copied->uids.insert(copied->uids.end(), chunkCopied.uids.begin(), chunkCopied.uids.end());
                    return true;
                }
            }
            // Expunges, flag updates and VANISHED count as progress, so a long set command that
            // reports as it goes does not time out.
            return r.name == "EXPUNGE" || r.name == "FETCH" || r.name == "VANISHED";
        };
        result = Run(std::move(pieces), onUntagged);
        if (result.Ok() && copied) {
            SImapCopyUids chunkCopied;
            if (chunkCopied.Read(result.code)) {
                copied->uidValidity = chunkCopied.uidValidity;
                copied->uids.insert(copied->uids.end(), chunkCopied.uids.begin(), chunkCopied.uids.end());
            }
        }
        if (!result.Ok()) return result;
    }
    return result;
}

namespace {

// " <folder>" as a command's last argument, or "" when it cannot be sent.
bool ImapFolderArgument(std::string_view folder, std::string& out) {
    // Escapes '"' and '\' and wraps the name in quotes, so a\b becomes "a\\b". NUL, CR and LF
    // cannot go in a quoted string, hence false.
    out.clear();
    for (char c : folder) {
        if (c == '\0' || c == '\r' || c == '\n') return false;
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out = '"' + out + '"';
    return true;
}

}  // namespace

SImapResult CImapSession::UidMove(const std::vector<std::uint32_t>& uids, const std::string& folder,
                                  SImapCopyUids* copied) {
    if (!HasCapability("MOVE")) return Fault(EImapFault::NotOffered, "The server does not offer MOVE");
    std::string arg;
    if (!ImapFolderArgument(EncodeFolderName(folder), arg))
        return Fault(EImapFault::Invalid, "The folder name cannot be sent");
    return RunSet("UID MOVE", uids, arg, copied);
}

SImapResult CImapSession::UidCopy(const std::vector<std::uint32_t>& uids, const std::string& folder,
                                  SImapCopyUids* copied) {
    std::string arg;
    if (!ImapFolderArgument(EncodeFolderName(folder), arg))
        return Fault(EImapFault::Invalid, "The folder name cannot be sent");
    return RunSet("UID COPY", uids, arg, copied);
}

// item is the rest of the command, such as "+FLAGS.SILENT (\\Deleted)".
SImapResult CImapSession::UidStore(const std::vector<std::uint32_t>& uids, const std::string& item) {
    return RunSet("UID STORE", uids, item);
}

SImapResult CImapSession::UidExpunge(const std::vector<std::uint32_t>& uids) {
    if (!HasCapability("UIDPLUS"))
        return Fault(EImapFault::NotOffered,
                     "The server does not offer UIDPLUS, without which only every deleted message "
                     "could be removed at once");
    // An empty rest gives "UID EXPUNGE 4,9:11" without a trailing space.
    return RunSet("UID EXPUNGE", uids, "");
}

// Without MOVE: copy, flag \Deleted, then expunge only the named UIDs, each step run only after
// the one before succeeded, so an original is marked only once its copy exists. A failure part way
// leaves the earlier steps done.
SImapResult CImapSession::MoveMessages(const std::vector<std::uint32_t>& uids, const std::string& folder,
                                       SImapCopyUids* copied) {
    if (HasCapability("MOVE")) return UidMove(uids, folder, copied);
    if (!HasCapability("UIDPLUS"))
        return Fault(EImapFault::NotOffered,
                     "The server offers neither MOVE nor UIDPLUS, so the messages cannot be moved "
                     "without touching others");
    SImapResult r = UidCopy(uids, folder, copied);
    if (r.Ok()) r = UidStore(uids, "+FLAGS.SILENT (\\Deleted)");
    if (r.Ok()) r = UidExpunge(uids);
    return r;
}

// Without UIDPLUS nothing is sent, not even the flag, so no message is left marked and not
// removed.
SImapResult CImapSession::DeleteMessages(const std::vector<std::uint32_t>& uids) {
    if (!HasCapability("UIDPLUS"))
        return Fault(EImapFault::NotOffered,
                     "The server does not offer UIDPLUS, without which only every deleted message "
                     "could be removed at once");
    SImapResult r = UidStore(uids, "+FLAGS.SILENT (\\Deleted)");
    if (r.Ok()) r = UidExpunge(uids);
    return r;
}

// loggingOut_ lets the server's BYE through NextResponse instead of ending the call, and the
// handler keeps its text. The connection is closed afterwards whatever the answer.
SImapResult CImapSession::Logout() {
    loggingOut_ = true;
    std::string bye;
    SImapResult r = Run({"LOGOUT"}, [&](SImapResponse& u) {
        if (u.name != "BYE") return false;
        bye = u.text;
        return true;
    });
    loggingOut_ = false;
    Close();
    // A server that closes after its BYE, without the tagged OK, has still
    // said goodbye.
    if (!r.Ok() && r.fault == EImapFault::Closed && !bye.empty()) {
        r.status = EImapStatus::Ok;
        r.fault = EImapFault::None;
        r.text = bye;
    }
    return r;
}

}  // namespace quillmere::imap
