"""Checks of the test repository server, run with: python3 -m unittest test_repo_server"""

import http.client
import io
import json
import os
import select
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
RELEASES = "/api/v1/repos/vorlek/{}/releases"
ARCHIVE = "/vorlek/{}/archive/main.zip"
TARN_IX_FILES = ["redevo.py", "start_tun.py", "crypt_enc.py", "crypt_dec.py", "match_hit.py",
                 "tun_ctl.py", "ti_app_config.py", "tovu-icons/48/wg_vpn.png",
                 "tovu-icons/32/download.png", "TK-Themes/water.tcl",
                 "TK-Themes/theme/light.tcl", "Tarn-Ix.desktop", "org.keyseal.policy",
                 "languages/de/redevo.mo"]
SHARED_LIBS_FILES = ["base_tools.py", "msg_dialog.py", "path_guard.py", "forge_api.py",
                     "__init__.py", "skriv_app_config.py", "skrivo.py", "languages/de/skrivo.mo"]
EXECUTABLES = {"redevo.py", "start_tun.py", "crypt_enc.py", "crypt_dec.py", "match_hit.py",
               "tun_ctl.py", "skrivo.py"}


class RunningServer:
    """repo_server.py in a child process; port is the one it announced."""

    def __init__(self, *arguments):
        self.process = subprocess.Popen(
            [sys.executable, str(HERE / "repo_server.py"), "--port", "0", *arguments],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.process.stdout], [], [], 10)
        line = self.process.stdout.readline() if ready else ""
        if not line.startswith("PORT "):
            self.process.kill()
            raise RuntimeError(f"server did not start: {line!r} {self.process.stderr.read()}")
        self.port = int(line.split()[1])

    def stop(self):
        """Sends SIGTERM; returns the exit status and standard error."""
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None, "did not stop on SIGTERM"
        error = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode, error


# The certificates made when the build was configured (TOVU_TEST_CERTS, as CTest passes it);
# a run by hand without it makes a set of its own.
CERTS_FOLDER = None if os.environ.get("TOVU_TEST_CERTS") else tempfile.TemporaryDirectory()
CERTS = Path(os.environ.get("TOVU_TEST_CERTS") or CERTS_FOLDER.name)


def setUpModule():
    if CERTS_FOLDER is not None:
        subprocess.run([str(HERE / "make_certs.sh"), str(CERTS)], check=True)


def tearDownModule():
    if CERTS_FOLDER is not None:
        CERTS_FOLDER.cleanup()


class ServerTestCase(unittest.TestCase):
    """Starts one server per class, with its own control file and request log."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        work = Path(cls.folder.name)
        cls.trusting = ssl.create_default_context(cafile=str(CERTS / "ca.pem"))
        cls.control = work / "control.json"
        cls.log = work / "requests.log"
        cls.server = cls.start("--control", str(cls.control), "--log", str(cls.log))

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.folder.cleanup()

    def tearDown(self):
        self.control.unlink(missing_ok=True)

    @classmethod
    def start(cls, *arguments):
        return RunningServer("--certs", str(CERTS), *arguments)

    def set_control(self, value):
        temporary = self.control.with_suffix(".tmp")
        temporary.write_text(json.dumps(value))
        temporary.replace(self.control)

    def get(self, path, port=None, timeout=5):
        """(status, headers, body) of a GET to the shared server or the one on port."""
        connection = http.client.HTTPSConnection("127.0.0.1", port or self.server.port,
                                                 timeout=timeout, context=self.trusting)
        try:
            connection.request("GET", path)
            response = connection.getresponse()
            return response.status, response.headers, response.read()
        finally:
            connection.close()

    def archive(self, repo, port=None):
        status, headers, body = self.get(ARCHIVE.format(repo), port)
        self.assertEqual((status, headers["Content-Type"]), (200, "application/zip"))
        return zipfile.ZipFile(io.BytesIO(body))


class ContentTest(ServerTestCase):
    def test_releases_are_served_newest_first(self):
        for repo, tags in [("Tarn-Ix", ["v2.4.1", "v2.3.0"]),
                           ("shared_libs", ["v1.3.0", "v1.2.0"])]:
            with self.subTest(repo=repo):
                status, headers, body = self.get(RELEASES.format(repo))
                self.assertEqual(status, 200)
                self.assertTrue(headers["Content-Type"].startswith("application/json"))
                releases = json.loads(body.decode("utf-8"))
                self.assertEqual([release["tag_name"] for release in releases], tags)
                self.assertTrue(all({"id", "name", "created_at"} <= set(r) for r in releases))
        self.assertIn(f"GET {RELEASES.format('Tarn-Ix')} 200", self.log.read_text())

    def test_archive_holds_the_repository_below_its_lower_case_name(self):
        for repo, top, files in [("Tarn-Ix", "tarn-ix", TARN_IX_FILES),
                                 ("shared_libs", "shared_libs", SHARED_LIBS_FILES)]:
            with self.subTest(repo=repo):
                archive = self.archive(repo)
                names = archive.namelist()
                self.assertTrue(all(name.startswith(top + "/") for name in names), names)
                self.assertLessEqual({f"{top}/{name}" for name in files}, set(names))
                self.assertIn(f"{top}/languages/de/", names)  # folder entries are included
                self.assertIsNone(archive.testzip())
                for info in archive.infolist():
                    name = info.filename.rsplit("/", 1)[-1]
                    if name.endswith((".py", ".png", ".mo")):
                        mode = (info.external_attr >> 16) & 0o777
                        self.assertEqual(mode, 0o755 if name in EXECUTABLES else 0o644, name)

        config = self.archive("Tarn-Ix").read("tarn-ix/ti_app_config.py").decode()
        self.assertIn('VERSION = "v. 2.4.1"', config.splitlines())

    def test_top_folder_can_be_overridden(self):
        other = self.start("--top-folder", "Tarn-Ix=Tarn-Ix")
        try:
            names = self.archive("Tarn-Ix", other.port).namelist()
            self.assertIn("Tarn-Ix/redevo.py", names)
            self.assertEqual(self.archive("shared_libs", other.port).namelist()[0],
                             "shared_libs/")
        finally:
            other.stop()
        self.set_control({"top_folders": {"shared_libs": "Gitea-Shared"}})
        self.assertIn("Gitea-Shared/skrivo.py", self.archive("shared_libs").namelist())

    def test_unknown_paths_answer_404(self):
        for path in [RELEASES.format("Nowhere"), ARCHIVE.format("Nowhere"),
                     ARCHIVE.format(".."), "/vorlek/Tarn-Ix/archive/v2.4.1.zip",
                     "/api/v1/repos/other/Tarn-Ix/releases", "/favicon.ico"]:
            with self.subTest(path=path):
                status, _, body = self.get(path)
                self.assertEqual(status, 404)
                self.assertIn("message", json.loads(body))
        status, _, body = self.get("/")
        self.assertEqual(status, 200)
        self.assertIn(b"<html", body)


class FaultTest(ServerTestCase):
    def test_faults_switch_through_the_control_file(self):
        releases = RELEASES.format("Tarn-Ix")
        self.set_control({"routes": {releases: {"status": 500, "body": "down"}}})
        self.assertEqual(self.get(releases)[::2], (500, b"down"))
        self.assertEqual(self.get(RELEASES.format("shared_libs"))[0], 200)

        self.set_control({"all": {"location": "{base}/next"},
                          "routes": {"/next": {"json": None, "status": 200}}})
        status, headers, _ = self.get(releases)
        self.assertEqual((status, headers["Location"]),
                         (302, f"https://127.0.0.1:{self.server.port}/next"))
        self.assertEqual(self.get("/next")[::2], (200, b"null"))

        self.set_control({"routes": {releases: {"mode": "close"}}})
        with self.assertRaises(http.client.RemoteDisconnected):
            self.get(releases)

        self.control.unlink()
        self.assertEqual(self.get(releases)[0], 200)

    def test_stalled_answer_blocks_nobody_else(self):
        releases = RELEASES.format("Tarn-Ix")
        self.set_control({"routes": {releases: {"mode": "stall_headers"}}})
        with self.assertRaises(TimeoutError):
            self.get(releases, timeout=0.5)  # headers came, the body never does
        self.assertEqual(self.get("/")[0], 200)

    def test_tls_stall_accepts_without_handshake(self):
        self.set_control({"tls_stall": True})
        with self.assertRaises(TimeoutError):
            self.get("/", timeout=0.5)
        self.control.unlink()
        self.assertEqual(self.get("/")[0], 200)

    def test_huge_body_is_one_valid_array(self):
        self.set_control({"all": {"mode": "huge", "size_mib": 2}})
        status, headers, body = self.get(RELEASES.format("Tarn-Ix"))
        self.assertEqual((status, int(headers["Content-Length"])), (200, len(body)))
        self.assertGreater(len(body), 1024 * 1024)
        self.assertEqual(json.loads(body)[0]["tag_name"], "v9.9.9")

    def test_sigterm_ends_the_server_quietly_during_a_stall(self):
        server = self.start("--control", str(self.control))
        self.set_control({"all": {"mode": "stall_body"}})
        stalled = threading.Thread(target=self.get_ignoring_errors, args=(server.port,),
                                   daemon=True)
        stalled.start()
        time.sleep(0.3)
        self.assertEqual(server.stop(), (0, ""))

    def get_ignoring_errors(self, port):
        try:
            self.get("/", port, timeout=10)
        except (OSError, http.client.HTTPException):
            pass


class CertificateTest(ServerTestCase):
    def test_faulty_certificates_fail_verification(self):
        for kind in ["wrongname", "expired", "untrusted"]:
            with self.subTest(kind=kind):
                server = self.start("--cert-kind", kind)
                try:
                    with self.assertRaises(ssl.SSLCertVerificationError):
                        self.get("/", server.port)
                finally:
                    server.stop()


class PlainListenerTest(unittest.TestCase):
    def test_plain_listener_accepts_and_closes(self):
        listener = RunningServer("--plain-listener")
        try:
            with socket.create_connection(("127.0.0.1", listener.port), timeout=5) as client:
                self.assertEqual(client.recv(16), b"")
        finally:
            self.assertEqual(listener.stop(), (0, ""))


if __name__ == "__main__":
    unittest.main()
