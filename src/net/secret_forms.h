#pragma once
// Every form a secret takes on its way to a server, so that whatever a
// server says back can be shown without it.
//
// A password goes out as it is (POP3's PASS, an IMAP literal), as an IMAP
// quoted string with its quotes and backslashes escaped, and inside the
// base64 of a SASL initial response (PLAIN); a token inside the base64 of
// XOAUTH2 or OAUTHBEARER. A server that repeats what it was sent ("NO
// [AUTHENTICATIONFAILED] bad password Se\"cr\\et9") may repeat any of
// these, so each of them is masked, not only the raw bytes.

#include <string>
#include <vector>

#include "net/layer.h"

namespace quillmere::net {

// The forms of `secret` sent for `user` to `host`:`port`, each once, the
// longest first (so that a longer form is masked whole before a shorter
// one inside it); empty for an empty secret.
std::vector<std::string> SecretForms(const std::string& user, const std::string& secret,
                                     const std::string& host, int port);

}  // namespace quillmere::net
