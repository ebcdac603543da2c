#pragma once
// The SASL log-in of POP3 (the AUTH command): the client's responses for
// PLAIN (a password), XOAUTH2 and OAUTHBEARER (an OAuth2 access token), the
// mechanisms a server offers in its CAPA reply, and the server's
// continuation lines ("+ " and base64).
//
// A log-in runs:
//   C: AUTH XOAUTH2 <initial response>        (AuthLines: one line, or the
//   S: + <base64 error>                        command alone and the response
//   C: <empty line>                            after the server's "+ ")
//   S: -ERR ...
// When a token is refused, XOAUTH2 and OAUTHBEARER servers send a base64
// JSON error as a continuation; the client answers it with an empty line
// (kErrorAcknowledgement) and the server then ends with -ERR.
// Lines here carry no line ending; the session adds CRLF.

#include <string>
#include <string_view>
#include <vector>
#include "net/layer.h"

namespace quillmere::net {

// The line or lines that start an AUTH exchange.
struct SSaslAuthLines {
    // "AUTH <mechanism>" with the initial response when it fits.
    std::string command;
    // The initial response to send after the server's first "+ " reply;
    // empty when `command` already carries it.
    std::string response;
};

class CSasl {
public:
    // Standard base64 (with padding, no line breaks).
    static std::string Base64Encode(std::string_view bytes);
    // Strict: a multiple of 4 characters of the standard alphabet, "=" only
    // as the last one or two. False, `bytes` empty, on anything else.
    static bool Base64Decode(std::string_view text, std::string& bytes);

    // The base64 initial responses. False, `response` empty, when a field
    // holds a byte the mechanism cannot carry (a zero byte anywhere; 0x01 in
    // the OAuth2 fields, where it separates them).
    //   PLAIN:        "\0" user "\0" password (no authorisation identity)
    //   XOAUTH2:      "user=" user "\1auth=Bearer " token "\1\1"
    //   OAUTHBEARER:  "n,a=" user ",\1host=" host "\1port=" port "\1auth=Bearer " token "\1\1"
    //                 (in the user name "," is sent as "=2C" and "=" as "=3D")
    static bool PlainResponse(const std::string& user, const std::string& password, std::string& response);
    static bool XOAuth2Response(const std::string& user, const std::string& token, std::string& response);
    static bool OAuthBearerResponse(const std::string& user, const std::string& host, int port,
                                    const std::string& token, std::string& response);

    // "AUTH <mechanism> <response>" when it fits the 255 bytes (with CRLF) a
    // POP3 AUTH command may have, else the command alone with the response
    // to follow. An empty initial response is sent as "=".
    static SSaslAuthLines AuthLines(std::string_view mechanism, const std::string& initialResponse);

    // The mechanisms of a CAPA reply's "SASL" line ("SASL PLAIN XOAUTH2"),
    // in upper case, in the server's order, without repeats; names that are
    // not valid SASL names are skipped. False when `line` is not a SASL line.
    static bool ParseSaslCapability(std::string_view line, std::vector<std::string>& mechanisms);
    // Whether `mechanisms` holds `name` (compared without regard to case).
    static bool HasMechanism(const std::vector<std::string>& mechanisms, std::string_view name);

    // The bytes of a continuation line "+ <base64>" (also "+" or "+ " alone,
    // which decode to nothing). False when `line` is not a continuation or
    // its text is not base64.
    static bool DecodeChallenge(std::string_view line, std::string& decoded);
    // A decoded challenge (an OAuth2 error such as
    // {"status":"401","schemes":"bearer","scope":"..."}) made fit for a
    // message: printable ASCII kept, control bytes shown as spaces and the
    // rest as "?", at most 300 characters.
    static std::string ChallengeText(std::string_view decoded);

    // The client's answer to an error challenge, and the line that abandons
    // an exchange at any "+ ".
    static constexpr const char* kErrorAcknowledgement = "";
    static constexpr const char* kCancel = "*";
    // The longest AUTH command line, line ending included.
    static constexpr std::size_t kMaxAuthLine = 255;
};

}  // namespace quillmere::net
