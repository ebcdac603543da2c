#pragma once
// A local OAuth2 authorization server for the sign-in tests
// (scripts/oauth2_token_endpoint.py --authorize), and a small browser that
// follows a sign-in address to the program's loopback listener.
//
// The server runs for one test: started in SetUp (or by the test), on a
// port of 127.0.0.1 the system picks, over HTTPS with the test certificates
// (verified with the test authority, QM_TEST_CERTS/ca.pem) unless told to
// speak plain HTTP; it ends with the object, and by itself after a few
// minutes at most. It issues tokens for one user of the private Dovecot,
// into the folder the Dovecot's introspection endpoint reads
// (QM_DOVECOT_OAUTH_ISSUED_DIR), so the tokens it issues log in there until
// they expire or are revoked.

#include <string>
#include <vector>

struct SAuthorityLogEntry {
    std::string path;
    std::string grantType;
    double time = 0;
    std::string answer;
};

class COAuth2Authority {
public:
    struct SOptions {
        std::string user;
        std::string clientId = "qm-test-client";
        std::string clientSecret;   // "" for a public client
        int accessLifetime = 3600;
        bool tls = true;
    };

    ~COAuth2Authority();

    // The folder the Dovecot's introspection endpoint reads ("" when the
    // private Dovecot was started without one).
    static std::string IssuedDir();
    // The test authority's certificate ("" when unknown).
    static std::string CaFile();

    // False, with Error(), when it could not be started.
    bool Start(const SOptions& options);
    const std::string& Error() const { return error_; }
    // "https://127.0.0.1:PORT" (or http://).
    const std::string& Base() const { return base_; }

    // Test controls: the next redirect carries another state; every access
    // token issued so far stops being good; a token is revoked (RFC 7009).
    bool WrongStateNext();
    bool DropAccessTokens();
    bool Revoke(const std::string& token);
    // What was asked of it, in order.
    std::vector<SAuthorityLogEntry> Log();
    // The entries of the token endpoint with `grantType`.
    std::vector<SAuthorityLogEntry> TokenRequests(const std::string& grantType);

    void Stop();

private:
    bool Post(const std::string& path, const std::string& body = std::string());

    int pid_ = 0;
    std::string base_;
    std::string dir_;
    std::string error_;
    bool tls_ = true;
};

// A browser for a sign-in: GETs `url`, trusting the test authority, and
// follows redirects (to the program's listener on 127.0.0.1), as a user's
// browser would. Returns the HTTP status of the last page (0 when none came;
// `error` says why) and its body.
struct SBrowsed {
    long status = 0;
    std::string body;
    std::string lastUrl;
    std::string error;
};
SBrowsed Browse(const std::string& url, const std::string& caFile);

// quillmere-cli run in the background with its output on a pipe, for a
// command that prints an address and then waits (sign-in).
class CBackgroundCli {
public:
    // `env` entries "NAME=VALUE" are set in the child's environment (over
    // the test's); DISPLAY and WAYLAND_DISPLAY are always unset, so no
    // browser is started. `unset` names more variables to remove.
    bool Start(const std::string& dir, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {}, const std::vector<std::string>& unset = {});
    // Reads standard output until a line starting with `prefix` came, at most
    // `seconds`; the line, or "" (everything read so far stays in Out()).
    std::string WaitForLine(const std::string& prefix, int seconds);
    // Waits for the end (killing it after `seconds`) and reads the rest.
    int Wait(int seconds);
    const std::string& Out() const { return out_; }
    std::string Err() const;
    ~CBackgroundCli();

private:
    void ReadSome(int timeoutMs);
    int pid_ = 0;
    int fd_ = -1;
    std::string out_;
    std::string errPath_;
};
