/*
 * Turns the bytes an IMAP server sends into parsed responses in two stages that share nothing but
 * the text of one response. CImapResponseReader::Feed gathers bytes into response_ and cuts them
 * at LF; LineDone checks each line and spots a trailing literal count, after which Feed copies
 * exactly that many bytes without looking at them. A line that ends without such a count completes
 * the response: the whole text, earlier lines and literals included, goes to a fresh
 * CImapFramedParser, which walks it with one position and builds the value tree, and the result
 * waits in ready_ until Take. Any fault goes through Fail and stops the reader until Reset.
 */
#include "imap/response_reader.h"

#include "base/ascii.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include "imap/layer.h"

namespace quillmere::imap {

namespace {

// Reads one framed response: its lines end in CR LF, and every "{n}" at a
// line's end is followed by exactly n bytes (the framing made sure of both).
class CImapFramedParser {
public:
    // The parser keeps only a view, so the text must outlive it; LineDone passes response_, which
    // stays untouched until Parse has returned.
    explicit CImapFramedParser(std::string_view s) : s_(s) {}

    // Meant for one call per parser: pos_, values_ and error_ are never rewound. On false, Error()
    // holds the first reason met.
    bool Parse(SImapResponse& out);
    const std::string& Error() const { return error_; }

private:
    // Only the first reason is kept, so a caller failing after a deeper failure does not replace
    // the more precise cause; returning false lets each check read as "return Fail(...)".
    bool Fail(std::string reason) {
        if (error_.empty()) error_ = std::move(reason);
        return false;
    }
    bool AtEnd() const { return pos_ >= s_.size(); }
    // Past the end this gives '\0', which none of the callers' tests expect, so running out of
    // text falls into their error paths instead of reading out of range.
    char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }
    // substr clamps at the end, so with fewer than two bytes left the comparison is simply false.
    bool AtLineEnd() const { return s_.substr(pos_, 2) == "\r\n"; }
    bool Space();
    std::string_view Word();
    bool Values(std::vector<SImapValue>& out, std::size_t depth, char close);
    bool Value(SImapValue& out, std::size_t depth);
    bool Quoted(SImapValue& out);
    bool Literal(SImapValue& out);
    bool Atom(SImapValue& out);
    bool Text(SImapResponse& out, bool withCode);
    bool Finish();

    // The whole response as framed, from its first byte to its final CR LF, literals included.
    std::string_view s_;
    // Index of the next byte to read; members only move it forward.
    std::size_t pos_ = 0;
    // Values made so far at every depth of this one response, checked against kValuesCap.
    std::size_t values_ = 0;
    std::string error_;
};

// ASCII only and independent of locale: bytes outside a to z, 8-bit ones included, stay as they
// are.
std::string ImapUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// At most 19 digits, so out * 10 + digit cannot overflow: 9999999999999999999 is below 2^64.
// "00042" gives 42; "" and a 20-digit run give false. out is written as digits are read, even when
// false comes back, so callers read it only after true.
bool ImapParseNumber(std::string_view digits, std::uint64_t& out) {
    if (digits.empty() || digits.size() > 19) return false;
    out = 0;
    for (char c : digits) {
        if (!ascii::IsDigit(c)) return false;
        out = out * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// Exactly one space: parts of a response are separated by single spaces, so a second one fails
// later as an unexpected byte.
bool CImapFramedParser::Space() {
    if (Peek() != ' ') return Fail("a space is missing at byte " + std::to_string(pos_));
    ++pos_;
    return true;
}

// Stops before a space or control byte, DEL, and the bytes that open another kind of value or a
// section, or close a list. ']' is not among them, so sections are left to Atom. For "BODY[TEXT]"
// it returns "BODY" with pos_ on '['; the result may be empty.
std::string_view CImapFramedParser::Word() {
    const std::size_t start = pos_;
    while (!AtEnd() && s_[pos_] > ' ' && s_[pos_] != 0x7F && s_[pos_] != '[' && s_[pos_] != '(' &&
           s_[pos_] != ')' && s_[pos_] != '{' && s_[pos_] != '"')
        ++pos_;
    return s_.substr(start, pos_ - start);
}

// Each round checks in a fixed order: a closing ')' or the line end, then truncation, then the
// separating space, then the caps. For "(A B)" the first round reads A without a space, the second
// consumes the space and reads B, the third meets ')'; "()" gives an empty list. Caps are checked
// before emplace_back, so neither a list nor the total grows past them.
bool CImapFramedParser::Values(std::vector<SImapValue>& out, std::size_t depth, char close) {
    // `close` is ')' inside a list, or 0 for the values that end a response.
    for (;;) {
        if (close == ')' && Peek() == ')') {
            ++pos_;
            return true;
        }
        if (close == 0 && AtLineEnd()) return true;
        if (AtEnd() || AtLineEnd())
            return Fail(close ? "a list is not closed" : "the response ends early");
        if (close == 0 && Peek() == ')') return Fail("a ')' without its '('");
        if (!out.empty() && !Space()) return false;
        if (close == ')' && Peek() == ')' && !out.empty())
            return Fail("a list ends in a space");
        if (out.size() >= CImapResponseReader::kItemsCap)
            return Fail("more values than the items cap (" +
                        std::to_string(CImapResponseReader::kItemsCap) + ")");
        if (++values_ > CImapResponseReader::kValuesCap)
            return Fail("more values in one response than the values cap (" +
                        std::to_string(CImapResponseReader::kValuesCap) + ")");
        // The value is added first and parsed in place, so nested lists grow inside the tree
        // without copies.
        out.emplace_back();
        if (!Value(out.back(), depth)) return false;
    }
}

// The first byte picks the kind. depth counts the lists open around the value and top-level values
// start at 0, so a '(' met at depth 16 is refused and at most 16 lists nest.
bool CImapFramedParser::Value(SImapValue& out, std::size_t depth) {
    const char c = Peek();
    if (c == '(') {
        if (depth >= CImapResponseReader::kDepthCap)
            return Fail("lists nested deeper than the depth cap (" +
                        std::to_string(CImapResponseReader::kDepthCap) + ")");
        ++pos_;
        out.kind = SImapValue::EKind::List;
        return Values(out.items, depth + 1, ')');
    }
    if (c == ')') return Fail("a ')' without its '('");
    if (c == '"') return Quoted(out);
    if (c == '{') return Literal(out);
    return Atom(out);
}

bool CImapFramedParser::Quoted(SImapValue& out) {
    ++pos_;
    out.kind = SImapValue::EKind::String;
    for (;;) {
        if (AtEnd() || s_[pos_] == '\r' || s_[pos_] == '\n')
            return Fail("a quoted string is not closed");
        const char c = s_[pos_++];
        if (c == '"') return true;
        if (c == '\\') {
            if (AtEnd() || (s_[pos_] != '"' && s_[pos_] != '\\'))
                return Fail("a quoted string has a backslash before neither '\"' nor '\\'");
            out.text.push_back(s_[pos_++]);
        } else {
            out.text.push_back(c);
        }
    }
}

// Accepts "{12}" and "{12+}". The size test is evaluated only once AtLineEnd holds, so s_.size() -
// pos_ - 2 cannot wrap. For "(BODY[] {5}\r\nhello)" the value is "hello" and pos_ ends on ')', the
// rest of the line after the literal.
bool CImapFramedParser::Literal(SImapValue& out) {
    ++pos_;
    const std::size_t start = pos_;
    while (!AtEnd() && ascii::IsDigit(s_[pos_])) ++pos_;
    std::uint64_t n = 0;
    const bool counted = ImapParseNumber(s_.substr(start, pos_ - start), n);
    if (Peek() == '+') ++pos_;
    if (!counted || Peek() != '}') return Fail("a bad literal count");
    ++pos_;
    // The framing turned only a count at a line's end into a literal.
    if (!AtLineEnd() || n > s_.size() - pos_ - 2) return Fail("a literal count inside a line");
    pos_ += 2;
    out.kind = SImapValue::EKind::String;
    out.text.assign(s_.substr(pos_, n));
    pos_ += n;
    return true;
}

// Reads a word and, each time it stops at '[', jumps past the next ']' and reads on: for
// "BODY[HEADER.FIELDS (FROM TO)]<0>" Word gives "BODY", the jump covers the section, Word gives
// "<0>", and the whole is one atom. A ']' found only past an LF lies in a later line or a literal,
// so it counts as missing.
bool CImapFramedParser::Atom(SImapValue& out) {
    const std::size_t start = pos_;
    // A section ("BODY[HEADER.FIELDS (FROM TO)]<0>") is part of its atom,
    // spaces and parentheses included.
    for (;;) {
        Word();
        if (Peek() != '[') break;
        // Only up to the next ']': each byte is looked at once, however many
        // sections a line holds.
        const std::size_t close = s_.find(']', pos_);
        if (close == std::string_view::npos ||
            s_.substr(pos_, close - pos_).find('\n') != std::string_view::npos)
            return Fail("a '[' without its ']'");
        pos_ = close + 1;
    }
    // Nothing was read: the byte here starts no value (a stray space, a CR, a control byte), and
    // its value is reported.
    if (pos_ == start) {
        const unsigned char c = static_cast<unsigned char>(Peek());
        return Fail("an unexpected byte " + std::to_string(c) + " at byte " + std::to_string(pos_));
    }
    const std::string_view atom = s_.substr(start, pos_ - start);
    // Digits alone make a number, up to 19 of them; a 20-digit run stays an atom. NIL in any case
    // is Nil.
    if (ImapParseNumber(atom, out.number)) {
        out.kind = SImapValue::EKind::Number;
    } else if (ImapUpper(atom) == "NIL") {
        out.kind = SImapValue::EKind::Nil;
    } else {
        out.kind = SImapValue::EKind::Atom;
        out.text.assign(atom);
    }
    return true;
}

// Skips one space, then, only when withCode, a bracketed code closed before the line's end and one
// more space; the rest of the line is the text. "[UIDVALIDITY 7] ok" gives code "UIDVALIDITY 7"
// and text "ok", while a continuation's '[' stays in its text. Framing ends each response in CR
// LF, so both finds succeed.
bool CImapFramedParser::Text(SImapResponse& out, bool withCode) {
    if (Peek() == ' ') ++pos_;
    if (withCode && Peek() == '[') {
        const std::size_t close = s_.find(']', pos_);
        const std::size_t lineEnd = s_.find("\r\n", pos_);
        if (close == std::string_view::npos || close > lineEnd)
            return Fail("a response code without its ']'");
        out.code.assign(s_.substr(pos_ + 1, close - pos_ - 1));
        pos_ = close + 1;
        if (Peek() == ' ') ++pos_;
    }
    const std::size_t lineEnd = s_.find("\r\n", pos_);
    out.text.assign(s_.substr(pos_, lineEnd - pos_));
    pos_ = lineEnd;
    // A status or continuation is one line; if its line ended in a literal count, more follows the
    // first CR LF and Finish refuses it.
    return Finish();
}

// The response must end at the CR LF pos_ is on; anything behind it, such as a literal and further
// lines, is left over.
bool CImapFramedParser::Finish() {
    if (pos_ + 2 != s_.size()) return Fail("bytes after the end of a response");
    return true;
}

// The first byte picks the form: '+' a continuation, '*' untagged, anything else a tag.
bool CImapFramedParser::Parse(SImapResponse& out) {
    if (Peek() == '+') {
        ++pos_;
        out.kind = SImapResponse::EKind::Continuation;
        return Text(out, false);
    }
    if (Peek() == '*') {
        ++pos_;
        out.kind = SImapResponse::EKind::Untagged;
        if (!Space()) return false;
        std::string_view word = Word();
        if (ImapParseNumber(word, out.number)) {
            out.hasNumber = true;
            if (!Space()) return false;
            word = Word();
        }
        if (word.empty()) return Fail("an untagged response without a name");
        out.name = ImapUpper(word);
        // A status without a number ("* OK [ALERT] text") keeps code and text; "* 3 EXPUNGE" or "*
        // FLAGS (...)" go on to values.
        if (out.IsStatus() && !out.hasNumber) return Text(out, true);
        // A name alone, as in "* 3 EXISTS".
        if (AtLineEnd()) return Finish();
        if (!Space() || !Values(out.values, 0, 0)) return false;
        return Finish();
    }
    out.kind = SImapResponse::EKind::Tagged;
    const std::string_view tag = Word();
    // A tag must be a non-empty word without '+' or ']'; anything else fits none of the three
    // forms.
    if (tag.empty() || tag.find('+') != std::string_view::npos || tag.find(']') != std::string_view::npos)
        return Fail("a response that is neither tagged, untagged nor a continuation");
    out.tag.assign(tag);
    if (!Space()) return false;
    out.name = ImapUpper(Word());
    if (out.name != "OK" && out.name != "NO" && out.name != "BAD")
        return Fail("a tagged response that is neither OK, NO nor BAD");
    return Text(out, true);
}

}  // namespace

// Compares ASCII without case, and only atoms: a quoted "FLAGS" is a String and never matches.
bool SImapValue::IsAtom(std::string_view name) const {
    return kind == EKind::Atom && ImapUpper(text) == ImapUpper(name);
}

// Items 0, 2, 4 and so on are names and the item after the first match is returned; an odd last
// item is never a name. In (UID 7 FLAGS (\Seen)), Find("uid") gives the Number 7.
const SImapValue* SImapValue::Find(std::string_view name) const {
    for (std::size_t i = 0; i + 1 < items.size(); i += 2)
        if (items[i].IsAtom(name)) return &items[i + 1];
    return nullptr;
}

// name was upper-cased by Parse, so exact comparison is enough.
bool SImapResponse::IsStatus() const {
    return name == "OK" || name == "NO" || name == "BAD" || name == "BYE" || name == "PREAUTH";
}

// While literalLeft_ is non-zero, bytes are copied by count with no look at them, since a literal
// may hold CR, LF or NUL. Otherwise bytes up to and including the next LF are taken and LineDone
// judges the line; without an LF the piece is kept until the next Feed. Caps are checked before
// appending: a line may take kLineCap bytes plus CR LF, so 1048576 + 2 pass and one more byte
// fails.
void CImapResponseReader::Feed(const char* data, std::size_t size) {
    std::size_t i = 0;
    while (i < size && !failed_) {
        if (literalLeft_ > 0) {
            const std::size_t n = std::min(literalLeft_, size - i);
            response_.append(data + i, n);
            literalLeft_ -= n;
            i += n;
            // The line after a literal starts at its end, so LineDone checks only that line and
            // never the literal's bytes.
            lineStart_ = response_.size();
            continue;
        }
        const void* found = std::memchr(data + i, '\n', size - i);
        const std::size_t end =
            found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1 : size;
        const std::size_t lineSoFar = response_.size() - lineStart_;
        if (lineSoFar + (end - i) > kLineCap + 2) {
            Fail("a line longer than the line cap (" + std::to_string(kLineCap) + " bytes)");
            break;
        }
        if (response_.size() + (end - i) > kResponseCap) {
            Fail("a response larger than the response cap (" + std::to_string(kResponseCap) + " bytes)");
            break;
        }
        response_.append(data + i, end - i);
        i = end;
        // LineDone may start a literal or fail; the loop then goes on in the new mode with the
        // same data, or stops.
        if (found) LineDone();
    }
}

// line runs from lineStart_ to just before the LF that Feed left as the last byte of response_.
void CImapResponseReader::LineDone() {
    const std::string_view line =
        std::string_view(response_).substr(lineStart_, response_.size() - lineStart_ - 1);
    // Each line ends in CR LF; a lone LF, an empty line included, stops the reader.
    if (line.empty() || line.back() != '\r') return Fail("a line that ends in LF without CR");
    const std::string_view body = line.substr(0, line.size() - 1);
    // NUL and CR are refused only in line text; literal bytes lie before lineStart_.
    for (char c : body) {
        if (c == '\0') return Fail("a NUL byte outside a literal");
        if (c == '\r') return Fail("a CR without LF");
    }
    // A line ending in "{n}" or "{n+}" announces n bytes. rfind takes the last '{', so "{x}{12}"
    // counts 12. Anything else in the braces ("{}", "{x}") is no literal here: the line ends the
    // response and the parser refuses the count.
    if (!body.empty() && body.back() == '}') {
        const std::size_t open = body.rfind('{');
        std::string_view count;
        if (open != std::string_view::npos) count = body.substr(open + 1, body.size() - open - 2);
        if (!count.empty() && count.back() == '+') count.remove_suffix(1);
        const bool digits = !count.empty() && std::all_of(count.begin(), count.end(), ascii::IsDigit);
        if (digits) {
            // Checked before a byte of it is read: the server only announced it.
            std::uint64_t n = 0;
            // A count of 20 or more digits cannot be parsed and is treated as past the cap. A
            // count of 0 leaves literalLeft_ at 0, so the next bytes continue the line at once.
            if (!ImapParseNumber(count, n) || n > kLiteralCap)
                return Fail("a literal larger than the literal cap (" + std::to_string(kLiteralCap) +
                            " bytes)");
            if (response_.size() + n > kResponseCap)
                return Fail("a response larger than the response cap (" + std::to_string(kResponseCap) +
                            " bytes)");
            literalLeft_ = static_cast<std::size_t>(n);
            lineStart_ = response_.size();
            return;
        }
    }
    // No literal follows, so the response is whole: all of response_ is parsed at once, earlier
    // lines and literals included.
    SImapResponse parsed;
    CImapFramedParser parser(response_);
    if (!parser.Parse(parsed)) return Fail(parser.Error());
    ready_.push_back(std::move(parsed));
    response_.clear();
    lineStart_ = 0;
}

// Responses come out in the order they were completed.
bool CImapResponseReader::Take(SImapResponse& out) {
    if (ready_.empty()) return false;
    out = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

// The partial response is dropped but ready_ is kept, so responses completed before the fault can
// still be taken; failed_ makes Feed ignore what follows.
void CImapResponseReader::Fail(std::string reason) {
    failed_ = true;
    reason_ = std::move(reason);
    response_.clear();
    literalLeft_ = 0;
}

// Unlike Fail, this also drops the complete responses in ready_ and clears the failure, so the
// reader starts as new.
void CImapResponseReader::Reset() {
    failed_ = false;
    reason_.clear();
    response_.clear();
    response_.shrink_to_fit();
    lineStart_ = 0;
    literalLeft_ = 0;
    ready_.clear();
}

}  // namespace quillmere::imap
