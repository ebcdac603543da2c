#!/usr/bin/env python3
"""A tiny OAuth2 token introspection endpoint (RFC 7662) for the private test
Dovecot, and a small OAuth2 authorization server for the sign-in tests.

Introspection (what scripts/dovecot-ctl starts beside Dovecot):

    oauth2_token_endpoint.py --user NAME --token TOKEN --port-file FILE
                            [--issued-dir DIR] [--pid-file FILE] [--max-seconds N]

It listens on 127.0.0.1 on a port the system picks and writes that port to
--port-file once it accepts connections (written to a temporary name, then
renamed, so a reader never sees half a number). The token may come as the
form field "token" of a POST body (introspection_mode = post), as the query
parameter "token" or "access_token" (get) or as "Authorization: Bearer"
(auth). The answer is {"active": true, "username": NAME} for the known token
and {"active": true, "username": USER} for a token an authorization server
below issued for USER into --issued-dir that has neither expired nor been
revoked; {"active": false} for any other.

Authorization server (what the sign-in tests start, one per test):

    oauth2_token_endpoint.py --authorize --issued-dir DIR --user NAME
                            --client-id ID [--client-secret SECRET]
                            [--access-lifetime SECONDS] [--cert FILE --key FILE]
                            --port-file FILE [--pid-file FILE] [--max-seconds N]

Over HTTPS with --cert and --key (the test certificates of
scripts/make-test-certs), else plain HTTP, on 127.0.0.1. It issues tokens for
NAME only, and checks what a provider checks:
  GET  /authorize  response_type=code, the client id, a loopback redirect_uri,
                   code_challenge_method=S256 and a challenge; then redirects
                   (302) to redirect_uri with the code and the state given
  POST /token      the client id and, when it has one, the client secret;
                   authorization_code: the code once, the same redirect_uri,
                   the code_verifier whose S256 is the challenge;
                   refresh_token: a refresh token not revoked (a new one is
                   given each time, the old one stays good);
                   the device code: authorization_pending, then slow_down,
                   then tokens
  POST /device     a device code (interval 1 second, expires in 120)
  POST /revoke     RFC 7009: the token (and, for a refresh token, every access
                   token issued with it) is no longer good
and, for the tests only:
  POST /test/wrong-state   the next redirect carries another state
  POST /test/drop-access   every access token issued so far is no longer good
  GET  /test/log           what was asked, as JSON: one entry per request
                           ({"path", "grant_type", "time", "answer"})
Each access token is written to --issued-dir as a file named by the SHA-256
of the token, holding {"user": NAME, "expires_at": SECONDS}; the
introspection endpoint reads them.

Either ends by itself after --max-seconds, and on SIGTERM or SIGINT
(scripts/dovecot-ctl stop sends SIGTERM to the pid in --pid-file).
"""

import argparse
import base64
import hashlib
import hmac
import ipaddress
import json
import os
import secrets
import signal
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer, ThreadingHTTPServer

# Dovecot sends a token of a few kilobytes at most; anything far beyond that
# is not a token of ours and is not read.
MAX_BODY = 64 * 1024


def write_atomically(path, text):
    tmp = f"{path}.tmp{os.getpid()}"
    with open(tmp, "w", encoding="ascii") as f:
        f.write(text)
    os.replace(tmp, path)


def token_file(issued_dir, token):
    return os.path.join(issued_dir, hashlib.sha256(token.encode()).hexdigest())


def issued_user(issued_dir, token):
    """The user an authorization server issued `token` for, while it is
    good; else None."""
    if not issued_dir or not token:
        return None
    try:
        with open(token_file(issued_dir, token), encoding="utf-8") as f:
            entry = json.load(f)
    except (OSError, ValueError):
        return None
    if not isinstance(entry, dict) or entry.get("expires_at", 0) <= time.time():
        return None
    return entry.get("user") or None


def make_handler(user, token, issued_dir=None):
    class Handler(BaseHTTPRequestHandler):
        # Each request gets its own connection's worth of patience only.
        timeout = 10

        def offered_tokens(self):
            tokens = []
            parsed = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(parsed.query)
            tokens += query.get("token", []) + query.get("access_token", [])
            auth = self.headers.get("Authorization", "")
            if auth.lower().startswith("bearer "):
                tokens.append(auth[7:].strip())
            if self.command == "POST":
                try:
                    length = int(self.headers.get("Content-Length", "0"))
                except ValueError:
                    length = 0
                if 0 < length <= MAX_BODY:
                    body = self.rfile.read(length).decode("utf-8", "replace")
                    tokens += urllib.parse.parse_qs(body).get("token", [])
            return tokens

        def answer(self):
            offered = self.offered_tokens()
            known = any(hmac.compare_digest(t.encode(), token.encode()) for t in offered)
            issued = next((u for u in (issued_user(issued_dir, t) for t in offered) if u), None)
            if known:
                reply = {"active": True, "username": user}
            elif issued:
                reply = {"active": True, "username": issued}
            else:
                reply = {"active": False}
            data = json.dumps(reply).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        do_GET = answer
        do_POST = answer

        def log_message(self, fmt, *args):
            sys.stderr.write("oauth2-introspection: " + (fmt % args) + "\n")

    return Handler


class Authority:
    """What the authorization server knows: codes, refresh tokens, access
    tokens, device codes, and the log the tests read."""

    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.codes = {}        # code -> (challenge, redirect_uri)
        self.refresh = set()   # refresh tokens still good
        self.access = {}       # access token -> the refresh token it came with
        self.devices = {}      # device code -> polls answered
        self.wrong_state = False
        self.log = []

    def note(self, path, grant_type, answer):
        self.log.append({"path": path, "grant_type": grant_type, "time": time.time(),
                         "answer": answer})

    def issue(self, refresh_token=None):
        access = "at-" + secrets.token_urlsafe(24)
        refresh = refresh_token or ("rt-" + secrets.token_urlsafe(24))
        expires_at = time.time() + self.args.access_lifetime
        write_atomically(token_file(self.args.issued_dir, access),
                         json.dumps({"user": self.args.user, "expires_at": expires_at}))
        self.access[access] = refresh
        self.refresh.add(refresh)
        return {"access_token": access, "token_type": "Bearer",
                "expires_in": self.args.access_lifetime, "refresh_token": refresh,
                "scope": "mail"}

    def drop_access(self, access):
        self.access.pop(access, None)
        try:
            os.unlink(token_file(self.args.issued_dir, access))
        except OSError:
            pass

    def revoke(self, token):
        if token in self.refresh:
            self.refresh.discard(token)
            for access, refresh in list(self.access.items()):
                if refresh == token:
                    self.drop_access(access)
        elif token in self.access:
            self.drop_access(token)


def loopback_redirect(uri):
    parts = urllib.parse.urlsplit(uri)
    if parts.scheme != "http" or not parts.hostname or not parts.port:
        return False
    try:
        return ipaddress.ip_address(parts.hostname).is_loopback
    except ValueError:
        return False


def s256(verifier):
    digest = hashlib.sha256(verifier.encode()).digest()
    return base64.urlsafe_b64encode(digest).decode().rstrip("=")


def make_authority_handler(authority):
    args = authority.args

    class Handler(BaseHTTPRequestHandler):
        timeout = 10

        def send_json(self, status, body):
            data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(data)

        def send_text(self, status, text):
            data = text.encode()
            self.send_response(status)
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def form(self):
            try:
                length = int(self.headers.get("Content-Length", "0"))
            except ValueError:
                length = 0
            if not 0 < length <= MAX_BODY:
                return {}
            body = self.rfile.read(length).decode("utf-8", "replace")
            return {k: v[0] for k, v in urllib.parse.parse_qs(body).items()}

        def do_GET(self):
            parts = urllib.parse.urlsplit(self.path)
            query = {k: v[0] for k, v in urllib.parse.parse_qs(parts.query).items()}
            with authority.lock:
                if parts.path == "/test/log":
                    self.send_json(200, authority.log)
                    return
                if parts.path != "/authorize":
                    self.send_text(404, "not found")
                    return
                problem = None
                if query.get("response_type") != "code":
                    problem = "response_type must be code"
                elif query.get("client_id") != args.client_id:
                    problem = "unknown client_id"
                elif not loopback_redirect(query.get("redirect_uri", "")):
                    problem = "redirect_uri must be http:// to a loopback address with a port"
                elif query.get("code_challenge_method") != "S256" or \
                        len(query.get("code_challenge", "")) != 43:
                    problem = "PKCE with S256 is required"
                elif not query.get("state"):
                    problem = "state is required"
                if problem:
                    authority.note("/authorize", None, problem)
                    self.send_text(400, problem)
                    return
                code = "code-" + secrets.token_urlsafe(16)
                authority.codes[code] = (query["code_challenge"], query["redirect_uri"])
                state = query["state"]
                if authority.wrong_state:
                    authority.wrong_state = False
                    state = "not-" + state
                authority.note("/authorize", None, "redirect")
                target = query["redirect_uri"] + "?" + urllib.parse.urlencode(
                    {"code": code, "state": state})
                self.send_response(302)
                self.send_header("Location", target)
                self.send_header("Content-Length", "0")
                self.end_headers()

        def client_refused(self, form):
            if form.get("client_id") != args.client_id:
                return "unknown client_id"
            if args.client_secret is not None and \
                    not hmac.compare_digest(form.get("client_secret", "").encode(),
                                            args.client_secret.encode()):
                return "wrong client_secret"
            return None

        def do_POST(self):
            path = urllib.parse.urlsplit(self.path).path
            form = self.form()
            with authority.lock:
                if path == "/test/wrong-state":
                    authority.wrong_state = True
                    self.send_json(200, {})
                    return
                if path == "/test/drop-access":
                    for access in list(authority.access):
                        authority.drop_access(access)
                    self.send_json(200, {})
                    return
                if path == "/revoke":
                    authority.revoke(form.get("token", ""))
                    authority.note(path, None, "revoked")
                    self.send_json(200, {})
                    return
                if path == "/device":
                    refused = self.client_refused({**form, "client_secret":
                                                   args.client_secret or ""})
                    if refused:
                        authority.note(path, None, refused)
                        self.send_json(401, {"error": "invalid_client"})
                        return
                    device = "dc-" + secrets.token_urlsafe(16)
                    authority.devices[device] = 0
                    authority.note(path, None, "device")
                    host = self.headers.get("Host", "127.0.0.1")
                    self.send_json(200, {"device_code": device, "user_code": "QMTEST-1234",
                                         "verification_uri": f"https://{host}/device-login",
                                         "expires_in": 120, "interval": 1})
                    return
                if path != "/token":
                    self.send_text(404, "not found")
                    return
                grant = form.get("grant_type")
                refused = self.client_refused(form)
                if refused:
                    authority.note(path, grant, refused)
                    self.send_json(401, {"error": "invalid_client", "error_description": refused})
                    return
                if grant == "authorization_code":
                    kept = authority.codes.pop(form.get("code", ""), None)
                    if not kept:
                        answer = "unknown code"
                    elif form.get("redirect_uri") != kept[1]:
                        answer = "redirect_uri differs"
                    elif s256(form.get("code_verifier", "")) != kept[0]:
                        answer = "code_verifier does not match"
                    else:
                        answer = None
                    if answer:
                        authority.note(path, grant, answer)
                        self.send_json(400, {"error": "invalid_grant", "error_description": answer})
                        return
                    authority.note(path, grant, "tokens")
                    self.send_json(200, authority.issue())
                    return
                if grant == "refresh_token":
                    old = form.get("refresh_token", "")
                    if old not in authority.refresh:
                        authority.note(path, grant, "revoked")
                        self.send_json(400, {"error": "invalid_grant",
                                             "error_description": "the refresh token was revoked"})
                        return
                    authority.note(path, grant, "tokens")
                    self.send_json(200, authority.issue())
                    return
                if grant == "urn:ietf:params:oauth:grant-type:device_code":
                    device = form.get("device_code", "")
                    if device not in authority.devices:
                        authority.note(path, grant, "unknown device code")
                        self.send_json(400, {"error": "invalid_grant"})
                        return
                    polls = authority.devices[device]
                    authority.devices[device] = polls + 1
                    if polls == 0:
                        authority.note(path, grant, "authorization_pending")
                        self.send_json(400, {"error": "authorization_pending"})
                    elif polls == 1:
                        authority.note(path, grant, "slow_down")
                        self.send_json(400, {"error": "slow_down"})
                    else:
                        del authority.devices[device]
                        authority.note(path, grant, "tokens")
                        self.send_json(200, authority.issue())
                    return
                authority.note(path, grant, "unsupported")
                self.send_json(400, {"error": "unsupported_grant_type"})

        def log_message(self, fmt, *args_):
            sys.stderr.write("oauth2-authority: " + (fmt % args_) + "\n")

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--user", required=True)
    parser.add_argument("--token")
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--pid-file")
    parser.add_argument("--max-seconds", type=float, default=3600)
    parser.add_argument("--issued-dir")
    parser.add_argument("--authorize", action="store_true")
    parser.add_argument("--client-id")
    parser.add_argument("--client-secret")
    parser.add_argument("--access-lifetime", type=int, default=3600)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    if args.max_seconds <= 0:
        parser.error("--max-seconds must be positive")
    if args.authorize:
        if not args.issued_dir or not args.client_id or args.access_lifetime <= 0:
            parser.error("--authorize needs --issued-dir, --client-id and a positive lifetime")
        os.makedirs(args.issued_dir, exist_ok=True)
        server = ThreadingHTTPServer(("127.0.0.1", 0), make_authority_handler(Authority(args)))
        server.daemon_threads = True
        if args.cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.cert, args.key)
            server.socket = context.wrap_socket(server.socket, server_side=True)
    else:
        if not args.token:
            parser.error("the token must not be empty")
        if args.issued_dir:
            os.makedirs(args.issued_dir, exist_ok=True)
        server = HTTPServer(("127.0.0.1", 0), make_handler(args.user, args.token, args.issued_dir))
    stop = threading.Event()

    def end(*_):
        stop.set()

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    if args.pid_file:
        write_atomically(args.pid_file, f"{os.getpid()}\n")
    worker = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                              daemon=True)
    worker.start()
    write_atomically(args.port_file, f"{server.server_address[1]}\n")
    stop.wait(args.max_seconds)
    server.shutdown()
    server.server_close()
    if args.pid_file:
        try:
            with open(args.pid_file, encoding="ascii") as f:
                if f.read().strip() == str(os.getpid()):
                    os.unlink(args.pid_file)
        except OSError:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
