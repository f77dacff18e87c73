#!/usr/bin/python3
"""HTTPS stand-in for the suite's Gitea server, on loopback, for tests, benchmarks and the demo.

It serves the releases API and the main-branch ZIP archives of the fixture repositories and
can misbehave on request (see faults.py and README.md). Once listening it prints one line
"PORT <n>" and serves until SIGTERM or SIGINT.
"""

import argparse
import socket
import signal
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from socketserver import TCPServer

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from faults import FaultError, load_control, serve  # noqa: E402
from repo_content import RepoContent  # noqa: E402

CERT_NAMES = {"good": "server", "wrongname": "wrongname", "expired": "expired",
              "untrusted": "untrusted", "ecdsa": "ecdsa"}
# What the server accepts of a handshake: "any" is the ssl module's default (TLS 1.2 and 1.3),
# "tls1.3" TLS 1.3 alone; the others hold it to TLS 1.2 and one family of cipher suites
# (OpenSSL's names).
TLS_PROFILES = {"any": None,
                "tls1.3": None,
                "tls1.2-aes-gcm": "ECDHE+AESGCM",
                "tls1.2-chacha20": "ECDHE+CHACHA20",
                "tls1.2-aes-cbc": "ECDHE+AES+SHA256:ECDHE+AES+SHA384:!AESGCM"}
HANDSHAKE_TIMEOUT_SECONDS = 30


class RequestLog:
    """Appends one line per request to a file, if one was named."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, line):
        if self.path is None:
            return
        with self.lock, open(self.path, "a", encoding="utf-8") as log:
            log.write(line + "\n")


class RepoRequestHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "GiteaTest/1.0"

    def do_GET(self):
        self._answer(send_body=True)

    def do_HEAD(self):
        self._answer(send_body=False)

    def _answer(self, send_body):
        server = self.server
        control = load_control(server.control_path)
        path = self.path.split("?", 1)[0]
        answer = server.content.answer(path, control.top_folders)
        fault = control.fault_for(self.path)

        def note(status):
            server.log.write(f"{self.command} {self.path} {status}")

        try:
            serve(self, answer, fault, server.stopping, server.base_url, send_body, note)
        except FaultError as error:
            message = f"bad fault for {self.path}: {error}"
            print(f"repo_server: {message}", file=sys.stderr, flush=True)
            self.send_error(500, "Bad fault in the control file", message)
            note("500 bad-fault")

    def log_message(self, format, *args):
        pass  # the --log file is the request log


class RepoServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, tls_context, content, control_path, log):
        self.address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        self.tls_context = tls_context
        self.content = content
        self.control_path = control_path
        self.log = log
        self.stopping = threading.Event()
        super().__init__(address, RepoRequestHandler)
        host = f"[{address[0]}]" if ":" in address[0] else address[0]
        self.base_url = f"https://{host}:{self.server_port}"

    def server_bind(self):
        # HTTPServer.server_bind would look up the host's name; loopback needs no lookup.
        TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def finish_request(self, request, client_address):
        # Runs in the connection's own thread, so a slow handshake blocks nobody else.
        if load_control(self.control_path).tls_stall:
            self.log.write("- - tls_stall")
            self.stopping.wait()
            return
        request.settimeout(HANDSHAKE_TIMEOUT_SECONDS)
        try:
            connection = self.tls_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return  # the client refused the certificate or went away
        try:
            connection.settimeout(None)
            self.RequestHandlerClass(connection, client_address, self)
        finally:
            connection.close()

    def handle_error(self, request, client_address):
        # Clients that hang up in the middle of a fault are expected.
        if isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError, TimeoutError)):
            return
        super().handle_error(request, client_address)


def parse_top_folder(text):
    repo, separator, name = text.partition("=")
    if not separator or not repo or not name:
        raise argparse.ArgumentTypeError(f"expected REPO=NAME, got {text!r}")
    return repo, name


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--certs", help="folder made by make_certs.sh (not needed with "
                        "--plain-listener)")
    parser.add_argument("--cert-kind", choices=sorted(CERT_NAMES), default="good")
    parser.add_argument("--tls", choices=sorted(TLS_PROFILES), default="any")
    parser.add_argument("--fixtures", default=str(HERE.parent / "fixtures"),
                        help="folder with repos/ and releases/")
    parser.add_argument("--top-folder", type=parse_top_folder, action="append", default=[],
                        metavar="REPO=NAME", help="top folder of REPO's archive")
    parser.add_argument("--control", help="JSON control file, read on every request")
    parser.add_argument("--log", help="append one line per request to this file")
    parser.add_argument("--plain-listener", action="store_true",
                        help="only accept TCP connections and close them")
    arguments = parser.parse_args(argv)
    if not arguments.plain_listener and not arguments.certs:
        parser.error("--certs is required unless --plain-listener is given")
    return arguments


def make_tls_context(certs_dir, kind, profile="any"):
    name = CERT_NAMES[kind]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if profile == "tls1.3":
        context.minimum_version = ssl.TLSVersion.TLSv1_3
    elif TLS_PROFILES[profile] is not None:
        context.maximum_version = ssl.TLSVersion.TLSv1_2
        context.set_ciphers(TLS_PROFILES[profile])
    try:
        context.load_cert_chain(Path(certs_dir) / f"{name}.pem", Path(certs_dir) / f"{name}.key")
    except OSError as error:
        sys.exit(f"repo_server: cannot load the {kind} certificate from {certs_dir}: {error}")
    return context


def announce(port):
    print(f"PORT {port}", flush=True)


def run_plain_listener(arguments, log):
    family = socket.AF_INET6 if ":" in arguments.host else socket.AF_INET
    with socket.create_server((arguments.host, arguments.port), family=family) as listener:
        announce(listener.getsockname()[1])
        while True:
            connection, _ = listener.accept()
            connection.close()
            log.write("TCP - accepted")


def run_repo_server(arguments, log):
    context = make_tls_context(arguments.certs, arguments.cert_kind, arguments.tls)
    content = RepoContent(arguments.fixtures, dict(arguments.top_folder))
    server = RepoServer((arguments.host, arguments.port), context, content, arguments.control,
                        log)
    try:
        announce(server.server_port)
        server.serve_forever(poll_interval=0.2)
    finally:
        server.stopping.set()
        server.server_close()


def stop(signum, frame):
    raise SystemExit(0)


def main(argv=None):
    arguments = parse_arguments(argv)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    log = RequestLog(arguments.log)
    if arguments.plain_listener:
        run_plain_listener(arguments, log)
    else:
        run_repo_server(arguments, log)


if __name__ == "__main__":
    main()
