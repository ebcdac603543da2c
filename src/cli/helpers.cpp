// Helpers shared by the CLI command files.

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include "cli/commands.h"
#include "app/app_core.h"
#include "operations/mail_commands.h"
#include "operations/mail_result.h"
#include "presenters/window_words.h"
#include "cli/layer.h"

namespace quillmere::cli {

namespace {

// Function-local static holding the mask that CliMaskSecretsWith sets; until then it is empty, and
// Masked returns the text unchanged.
std::function<std::string(const std::string&)>& SecretMask() {
    static std::function<std::string(const std::string&)> mask;
    return mask;
}

std::string Masked(const std::string& text) {
    const auto& mask = SecretMask();
    return mask ? mask(text) : text;
}

// The length of the valid UTF-8 sequence of two or more bytes that starts at
// `i`, or 0 when none does there (overlong forms, surrogates and code points
// above U+10FFFF are not valid).
std::size_t Utf8Length(const std::string& s, std::size_t i) {
    // The lead byte fixes how many continuation bytes follow. C0 and C1 are left out because they
    // could only start overlong two-byte forms, and F5 and up because they would start code points
    // above U+10FFFF. For example, C3 A9 gives more = 1 and a length of 2.
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t more = 0;
    if (b >= 0xC2 && b <= 0xDF) more = 1;
    else if (b >= 0xE0 && b <= 0xEF) more = 2;
    else if (b >= 0xF0 && b <= 0xF4) more = 3;
    else return 0;
    // A lead byte too near the end for its continuation bytes yields 0. Since the caller
    // guarantees i < size, the subtraction cannot wrap.
    if (more > s.size() - i - 1) return 0;
    for (std::size_t k = 1; k <= more; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    // Only the second byte tells these cases apart: E0 below A0 is overlong, ED above 9F encodes
    // the surrogates, F0 below 90 is overlong, and F4 above 8F passes U+10FFFF.
    const auto c = static_cast<unsigned char>(s[i + 1]);
    if ((b == 0xE0 && c < 0xA0) || (b == 0xED && c > 0x9F) || (b == 0xF0 && c < 0x90) ||
        (b == 0xF4 && c > 0x8F))
        return 0;
    return more + 1;
}

// Always two lower-case digits, so ESC (0x1B) becomes "\x1b".
void AddHex(std::string& out, unsigned char b) {
    static const char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
}

enum class EMode { Cell, Text, TextKeepCrLf };

// The one place where bytes become what the terminal is given.
std::string Shown(const std::string& raw, EMode mode) {
    // Masking runs on the raw bytes before any escaping, so a password that holds bytes which
    // would later be escaped is still matched and replaced.
    const std::string bytes = Masked(raw);
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x80) {
            const std::size_t n = Utf8Length(bytes, i);
            // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
            const bool c1 = n == 2 && b == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0;
            if (n > 0 && !c1) {
                out.append(bytes, i, n);
                i += n;
            } else {
                // A broken sequence escapes only its lead byte, and scanning resumes at the very
                // next byte, so a valid character right after a stray byte still passes.
                for (std::size_t k = 0; k < (c1 ? 2u : 1u); ++k)
                    AddHex(out, static_cast<unsigned char>(bytes[i + k]));
                i += c1 ? 2 : 1;
            }
            continue;
        }
        // The index moves past the byte here so that bytes[i] below looks one byte ahead, at what
        // follows a carriage return.
        ++i;
        if (mode == EMode::Cell) {
            switch (b) {
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\\': out += "\\\\"; continue;
            default: break;
            }
        } else if (b == '\t' || b == '\n') {
            out += static_cast<char>(b);
            continue;
        } else if (b == '\r') {
            // Of a CR LF pair, only the CR is decided here (dropped, or kept in TextKeepCrLf); the
            // LF is written on the next pass of the loop.
            if (i < bytes.size() && bytes[i] == '\n') {
                if (mode == EMode::TextKeepCrLf) out += '\r';
            } else {
                out += "\\r";
            }
            continue;
        }
        // This handles control bytes and DEL in both modes. In text modes a backslash reaches here
        // and passes unchanged, which is why cells that CliEscape has already escaped survive
        // CliPrintLine.
        if (b < 0x20 || b == 0x7F)
            AddHex(out, b);
        else
            out += static_cast<char>(b);
    }
    return out;
}

void WriteAll(FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

}  // namespace

std::string CliEscape(const std::string& cell) { return Shown(cell, EMode::Cell); }

std::string CliShownText(const std::string& text, bool keepCrLf) {
    return Shown(text, keepCrLf ? EMode::TextKeepCrLf : EMode::Text);
}

void CliMaskSecretsWith(std::function<std::string(const std::string&)> mask) {
    SecretMask() = std::move(mask);
}

void CliAddCell(std::string& line, const std::string& cell) {
    if (!line.empty()) line += '\t';
    line += CliEscape(cell);
}

void CliPrintError(const std::string& text) {
    WriteAll(stderr, CliShownText(text) + "\n");
}

void CliSay(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf consumes args, so the second call needs this copy. When size is 0 or
    // negative, nothing is printed.
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (size > 0) {
        // One extra byte is made for vsnprintf's terminating NUL, then trimmed off.
        text.resize(static_cast<std::size_t>(size) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(size));
    }
    va_end(again);
    WriteAll(stderr, CliShownText(text));
}

void CliDiagnose(EDiagnostic level, const std::string& text) { Diagnose(level, CliShownText(text)); }

bool CliTakeParallel(CAppCore& app, CliArgs& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--parallel") continue;
        // A trailing "--parallel" with no value is turned into -1. Every occurrence is applied in
        // turn, so the last one wins.
        const long n = i + 1 < args.size() ? CliParseNumber(args[i + 1], 1, CMailWork::kMaxParallel) : -1;
        if (n < 0) {
            CliSay("quillmere-cli: --parallel takes a number of accounts from 1 to %d\n", CMailWork::kMaxParallel);
            return false;
        }
        app.Mail().SetParallel(static_cast<int>(n));
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        // Stepping back re-examines the element that the erase shifted into slot i; at i = 0 this
        // wraps the unsigned index, which the loop's ++i brings back to 0.
        --i;
    }
    return true;
}

int CliUsage(const std::string& command, const std::string& synopsis) {
    CliSay("usage: quillmere-cli [--dir DIR] %s%s%s\n", command.c_str(),
           synopsis.empty() ? "" : " ", synopsis.c_str());
    return 2;
}

void CliPrintLine(const std::string& line) { WriteAll(stdout, CliShownText(line) + "\n"); }

void CliWriteText(const std::string& text) { WriteAll(stdout, CliShownText(text, true)); }

long CliParseNumber(const std::string& text, long low, long high) {
    // At most 9 digits keeps n below 10^9, and no sign or space is accepted. For example, "007"
    // gives 7 and "1000000000" gives -1.
    if (text.empty() || text.size() > 9) return -1;
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n < low || n > high ? -1 : n;
}

void CliPrintDryRun(const std::vector<SDryRunEntry>& entries, bool withNumber) {
    // The Action column holds fixed words and is not escaped; all the other cells pass through
    // CliEscape.
    CliPrintLine(std::string(withNumber ? "Number\t" : "") +
                 "Account\tUID\tFrom\tSubject\tAction\tReason");
    // The reason in the window's words: scripts read the column as it is.
    for (const SDryRunEntry& e : entries)
        CliPrintLine((withNumber ? std::to_string(e.number) + "\t" : std::string()) +
                     CliEscape(e.account) + "\t" + CliEscape(e.uid) + "\t" + CliEscape(e.from) +
                     "\t" + CliEscape(e.subject) + "\t" + (e.wouldDelete ? "delete" : "keep") +
                     "\t" + CliEscape(CWindowWords::LeftReasonText(e.why)));
}

}  // namespace quillmere::cli
