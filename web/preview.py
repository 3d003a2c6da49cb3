#!/usr/bin/env python3
"""Serves a built web page (a static folder) on 127.0.0.1, for trying it in a browser.

  web/preview.py SITE [PORT] [--request-timeout SECONDS]

PORT 0 takes any free port; the port really bound is printed. Only files inside SITE are
served, whatever links inside it point to; a folder gives its index.html and is never
listed. A client that has not sent a whole request head within the timeout (10 s) is cut
off, so that a half request holds no connection.

exit status: 0 stopped, 1 usage, 2 the port is taken or cannot be bound, 3 no site folder
"""
import argparse
import errno
import http.server
import os
import socket
import sys
import threading
import urllib.parse

TYPES = {
    ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".mjs": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8", ".wasm": "application/wasm", ".png": "image/png", ".svg": "image/svg+xml",
    ".json": "application/json", ".wav": "audio/wav",
}


def site_file(root, url_path):
    """The file a URL path names inside root, links resolved, or None."""
    path = urllib.parse.unquote(urllib.parse.urlsplit(url_path).path)
    if "\0" in path:
        return None
    candidate = os.path.realpath(os.path.join(root, path.lstrip("/")))
    if os.path.isdir(candidate):
        candidate = os.path.realpath(os.path.join(candidate, "index.html"))
    if os.path.commonpath([root, candidate]) != root or not os.path.isfile(candidate):
        return None
    return candidate


class SiteHandler(http.server.BaseHTTPRequestHandler):
    root = ""
    head_timeout = 10.0
    protocol_version = "HTTP/1.1"
    server_version = "mireline-preview"

    def handle_one_request(self):
        # One deadline for the whole request head: a socket timeout alone lets a client
        # that sends a byte now and then keep the connection for ever.
        self.head_read = False
        timer = threading.Timer(self.head_timeout, self.cut_off)
        timer.start()
        try:
            super().handle_one_request()
        finally:
            timer.cancel()

    def cut_off(self):
        if not self.head_read:
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def parse_request(self):
        ok = super().parse_request()
        self.head_read = True
        return ok

    def do_GET(self):
        self.send_file(with_body=True)

    def do_HEAD(self):
        self.send_file(with_body=False)

    def send_file(self, with_body):
        file = site_file(self.root, self.path)
        if file is None:
            self.send_error(404, "Not here")
            return
        try:
            with open(file, "rb") as f:
                size = os.fstat(f.fileno()).st_size
                self.send_response(200)
                self.send_header("Content-Type", TYPES.get(os.path.splitext(file)[1].lower(), "application/octet-stream"))
                self.send_header("Content-Length", str(size))
                self.send_header("Cache-Control", "no-cache")
                self.end_headers()
                if with_body:
                    while chunk := f.read(1 << 16):
                        self.wfile.write(chunk)
        except OSError as error:
            self.log_error("cannot read %s: %s", file, error.strerror)
            self.close_connection = True


class Parser(argparse.ArgumentParser):
    """argparse's own usage errors exit with 2, which here means a port taken: usage is 1."""

    def error(self, message):
        self.print_usage(sys.stderr)
        print(f"{self.prog}: {message}", file=sys.stderr)
        sys.exit(1)


def main():
    parser = Parser(prog="preview", description="Serves a built web page on 127.0.0.1.")
    parser.add_argument("site", help="the built page's folder")
    parser.add_argument("port", nargs="?", type=int, default=8024, help="the port (0: any free one); default 8024")
    parser.add_argument("--request-timeout", type=float, default=10.0, metavar="SECONDS",
                        help="time a client has to send a whole request head (default 10)")
    args = parser.parse_args()
    if not 0 <= args.port <= 65535 or not args.request_timeout > 0:
        parser.error("the port must be 0 to 65535 and the timeout above 0")
    root = os.path.realpath(args.site)
    if not os.path.isdir(root):
        print(f"preview: {args.site} is not a folder (build the page first: web/build)", file=sys.stderr)
        return 3
    handler = type("Handler", (SiteHandler,), {"root": root, "head_timeout": args.request_timeout})
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    except OSError as error:
        if error.errno == errno.EADDRINUSE:
            print(f"preview: port {args.port} is taken: something else listens there. Stop it, or give another port "
                  "(0 for any free one).", file=sys.stderr)
        else:
            print(f"preview: cannot listen on 127.0.0.1 port {args.port}: {error.strerror}", file=sys.stderr)
        return 2
    server.daemon_threads = True
    print(f"serving {root} on http://127.0.0.1:{server.server_address[1]}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
