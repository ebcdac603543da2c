#pragma once
// Cuts the byte stream from an IMAP server into whole, parsed responses.
//
// No I/O happens here: the transport feeds in whatever the network delivered,
// split anywhere (a literal may end in the middle of one read and its count in
// another), and takes out complete responses: tagged ("a1 OK ..."), untagged
// ("* 3 EXISTS", "* 1 FETCH (...)", "* BYE ...", which may come at any time)
// and continuations ("+ ...").
//
// The server is not trusted: every size has a cap (line, literal, list depth,
// items per list, bytes per response). A literal's announced count is checked
// against the caps before a byte of it is read or kept, so "{100000000}" costs
// nothing. Past a cap, or on bytes that are no IMAP (a bare CR, a NUL outside a
// literal, unbalanced parentheses), the reader stops for good with a reason;
// the stream is out of step and its connection is of no further use (the
// responses that were complete before the fault can still be taken). Nothing
// here throws.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>
#include "imap/layer.h"

namespace quillmere::imap {

// One value of a response: an atom (FLAGS, BODY[HEADER], \Seen), a number,
// a string (quoted or literal), NIL, or a parenthesised list.
struct SImapValue {
    enum class EKind { Atom, Number, String, Nil, List };
    EKind kind = EKind::Nil;
    // Atom text as sent, or the string's bytes (escapes undone).
    std::string text;
    std::uint64_t number = 0;
    std::vector<SImapValue> items;

    bool IsAtom(std::string_view name) const;
    // In a list of name/value pairs (a FETCH's data), the value after the atom
    // `name` (compared without case); nullptr when there is none.
    const SImapValue* Find(std::string_view name) const;
};

struct SImapResponse {
    enum class EKind { Tagged, Untagged, Continuation };
    EKind kind = EKind::Untagged;
    // The tag of a tagged response.
    std::string tag;
    // Upper case. Tagged: OK, NO or BAD. Untagged: OK, NO, BAD, BYE, PREAUTH
    // for a status, else the response's name (EXISTS, FETCH, CAPABILITY ...).
    std::string name;
    // The number before the name ("* 3 EXISTS"), when there is one.
    bool hasNumber = false;
    std::uint64_t number = 0;
    // A status's response code, without its brackets ("UIDVALIDITY 7"), and
    // its text. A continuation's text.
    std::string code;
    std::string text;
    // The values after the name of a data response (FETCH: one list).
    std::vector<SImapValue> values;

    bool IsStatus() const;
};

class CImapResponseReader {
public:
    // Bytes of one line (a literal's bytes are not part of its line).
    static constexpr std::size_t kLineCap = 1024 * 1024;
    // Bytes of one literal.
    static constexpr std::size_t kLiteralCap = 8 * 1024 * 1024;
    // Lists inside lists.
    static constexpr std::size_t kDepthCap = 16;
    // Values in one list, or after the name of one response.
    static constexpr std::size_t kItemsCap = 100000;
    // Values in one response, at every depth: a parsed value takes some 70
    // bytes where the server sent two ("1 "), so the bytes' cap alone would
    // let a response cost far more memory than it brought.
    static constexpr std::size_t kValuesCap = 250000;
    // Bytes of one response, its lines and literals together.
    static constexpr std::size_t kResponseCap = 16 * 1024 * 1024;

    // Hands over bytes as the network delivered them. Ignored once failed.
    void Feed(const char* data, std::size_t size);
    // Takes the next complete response; false when there is none yet.
    bool Take(SImapResponse& out);

    bool Failed() const { return failed_; }
    // Why the reader stopped; names the cap when one was passed.
    const std::string& FailReason() const { return reason_; }

    // Bytes were fed that are not taken yet: a response waiting in Take, or
    // part of one.
    bool Holding() const { return !ready_.empty() || !response_.empty() || literalLeft_ > 0; }

    // Forgets everything (a new connection).
    void Reset();

private:
    void LineDone();
    void Fail(std::string reason);

    bool failed_ = false;
    std::string reason_;
    // The response being framed, lines and literals as they came.
    std::string response_;
    std::size_t lineStart_ = 0;
    // Bytes of a literal still to come; while non-zero, bytes go there.
    std::size_t literalLeft_ = 0;
    std::deque<SImapResponse> ready_;
};

}  // namespace quillmere::imap
