#!/usr/bin/env python3
"""A tiny OAuth2 token introspection endpoint (RFC 7662) for the private test
Dovecot: it knows one token, which belongs to one user.

    oauth2_token_endpoint.py --user NAME --token TOKEN --port-file FILE
                            [--pid-file FILE] [--max-seconds N]

It listens on 127.0.0.1 on a port the system picks and writes that port to
--port-file once it accepts connections (written to a temporary name, then
renamed, so a reader never sees half a number). The token may come as the
form field "token" of a POST body (introspection_mode = post), as the query
parameter "token" or "access_token" (get) or as "Authorization: Bearer"
(auth). The answer is {"active": true, "username": NAME} for the known token
and {"active": false} for any other.

It ends by itself after --max-seconds, and on SIGTERM or SIGINT
(scripts/dovecot-ctl stop sends SIGTERM to the pid in --pid-file).
"""

import argparse
import hmac
import json
import os
import signal
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer

# Dovecot sends a token of a few kilobytes at most; anything far beyond that
# is not a token of ours and is not read.
MAX_BODY = 64 * 1024


def write_atomically(path, text):
    tmp = f"{path}.tmp{os.getpid()}"
    with open(tmp, "w", encoding="ascii") as f:
        f.write(text)
    os.replace(tmp, path)


def make_handler(user, token):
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
            known = any(hmac.compare_digest(t.encode(), token.encode())
                        for t in self.offered_tokens())
            reply = {"active": True, "username": user} if known else {"active": False}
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--user", required=True)
    parser.add_argument("--token", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--pid-file")
    parser.add_argument("--max-seconds", type=float, default=3600)
    args = parser.parse_args()
    if not args.token or args.max_seconds <= 0:
        parser.error("the token must not be empty and --max-seconds must be positive")

    server = HTTPServer(("127.0.0.1", 0), make_handler(args.user, args.token))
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
