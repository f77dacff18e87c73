"""What the suite's install and uninstall scripts leave on a Debian system.

A small in-memory file tree that each operation changes the way its script's tables say, so
the expected state of the machine is a function of the operations run so far and of what the
repository server answered to each of them. tools/lib/soak-inside compares it with the
sandbox's upper folder after every operation.

Only the paths the scripts and the soak itself touch are in the tree; every other path of the
system must stay as it was.
"""

import hashlib
import os
from dataclasses import dataclass, field

DEST = "/usr/lib/python3/dist-packages/shared_libs"  # the Debian shared-library folder
BIN = "/usr/local/bin"
SSL_DIR = "/usr/local/etc/ssl"
KEY = SSL_DIR + "/tkey.pem"
THEMES = "/usr/share/TK-Themes"
ICONS = "/usr/share/icons/tovu-icons"
LOCALE = "/usr/share/locale/de/LC_MESSAGES"
APPLICATIONS = "/usr/share/applications"
POLICIES = "/usr/share/polkit-1/actions"
REDEVO_WORK = "/tmp/redevo_install"
SKRIVO_WORK = "/tmp/skrivo_install"

VPN_EXECUTABLES = ("redevo.py", "start_tun.py", "crypt_enc.py", "crypt_dec.py", "match_hit.py",
                   "tun_ctl.py")
SHARED_FILES = ("base_tools.py", "msg_dialog.py", "path_guard.py", "forge_api.py", "__init__.py",
                "skriv_app_config.py")
# What either uninstall script removes from the shared-library folder when the other application
# is absent, in this order; msg_dialog.py is not among them, so the folder stays.
UNINSTALL_SHARED = ("base_tools.py", "path_guard.py", "forge_api.py", "__init__.py",
                    "skriv_app_config.py", "skrivo.py")

# Repositories on the server and the archive routes the scripts download.
TARN_IX = "Tarn-Ix"
SHARED_LIBS = "shared_libs"
ARCHIVE_ROUTE = {repo: f"/vorlek/{repo}/archive/main.zip" for repo in (TARN_IX, SHARED_LIBS)}

# The per-user files the soak lays down for a user: the two settings folders and log files the
# uninstall scripts remove, and a log of another program that must stay.
USER_FILES = {
    ".config/rede_vo/settings.conf": "interface = wg0\n",
    ".config/skrivo/viewer.conf": "follow = true\n",
    ".local/share/tovulogs/redevo.log": "tunnel up\n",
    ".local/share/tovulogs/skrivo.log": "viewer started\n",
    ".local/share/tovulogs/other.log": "not the suite's\n",
}
EXTRA_SSL_FILE = SSL_DIR + "/soak-extra.pem"
EXTRA_SSL_CONTENT = "-----BEGIN CERTIFICATE-----\nnot the suite's\n-----END CERTIFICATE-----\n"


def digest(data):
    return hashlib.sha256(data).hexdigest()


@dataclass(frozen=True)
class Dir:
    def __str__(self):
        return "folder"


@dataclass(frozen=True)
class File:
    content: object  # a sha256 hex digest, or ("key", n) for the n-th generated private key
    mode: object = None  # permission bits the scripts set, or None where they set none

    def __str__(self):
        mode = "" if self.mode is None else f" mode {self.mode:o}"
        content = self.content if isinstance(self.content, str) else "%s #%d" % self.content
        return f"file {content}{mode}"


@dataclass(frozen=True)
class Link:
    target: str

    def __str__(self):
        return f"link -> {self.target}"


class ModelError(Exception):
    """The model met a case its tables do not cover: the soak itself is wrong."""


def parent(path):
    return os.path.dirname(path)


class Tree:
    """Absolute path -> Dir, File or Link; a path's parent folders are in it too."""

    def __init__(self):
        self.entries = {}

    def get(self, path):
        return self.entries.get(path)

    def below(self, path):
        prefix = path + "/"
        return sorted(p for p in self.entries if p.startswith(prefix))

    def is_empty_dir(self, path):
        return isinstance(self.get(path), Dir) and not self.below(path)

    def mkdir_p(self, path):
        while path != "/":
            node = self.get(path)
            if isinstance(node, Dir):
                return
            if node is not None:
                raise ModelError(f"mkdir -p over {node} at {path}")
            self.entries[path] = Dir()
            path = parent(path)

    def mkdir(self, path):
        if path in self.entries:
            raise ModelError(f"mkdir over an existing {path}")
        self.mkdir_p(path)

    def put(self, path, node):
        """Writes a file or link whose parent folder the operation made sure of."""
        self.mkdir_p(parent(path))
        if isinstance(self.get(path), Dir):
            raise ModelError(f"a file written over the folder {path}")
        self.entries[path] = node

    def copy_file(self, source, destination, mode=None):
        """cp -f: an existing file keeps its permission bits; chmod sets them when given."""
        old = self.get(destination)
        kept = old.mode if isinstance(old, File) else None
        self.put(destination, File(source.content, mode if mode is not None else kept))

    def remove(self, path):
        """rm -f"""
        if isinstance(self.get(path), Dir):
            raise ModelError(f"rm -f on the folder {path}")
        self.entries.pop(path, None)

    def remove_tree(self, path):
        """rm -rf"""
        for p in self.below(path):
            del self.entries[p]
        self.entries.pop(path, None)

    def rmdir_if_empty(self, path):
        """rmdir PATH 2>/dev/null || true"""
        if self.is_empty_dir(path):
            del self.entries[path]

    def resolve(self, path):
        """The node at path with symbolic links followed, or None (missing or a loop)."""
        for _ in range(40):
            node = self.get(path)
            if not isinstance(node, Link):
                return node
            path = node.target
        return None


@dataclass(frozen=True)
class Archive:
    """A repository's archive as the server sends it: its bytes and what unzip makes of them."""
    data_digest: str
    top: str
    tree: dict  # path relative to the top folder -> Dir or File

    @staticmethod
    def from_repository(folder, top, data):
        tree = {}
        for here, subfolders, files in os.walk(folder):
            relative = os.path.relpath(here, folder)
            for name in subfolders:
                tree[os.path.normpath(os.path.join(relative, name))] = Dir()
            for name in files:
                with open(os.path.join(here, name), "rb") as source:
                    tree[os.path.normpath(os.path.join(relative, name))] = File(
                        digest(source.read()))
        return Archive(digest(data), top, tree)


@dataclass
class Answers:
    """How the server answers the archive downloads of one operation.

    archives: (repository, top folder) -> Archive. fault: None, or (repository, kind) with kind
    "500" (the archive answers 500), "truncated" (200 with the first half of the bytes, which
    unzip refuses) or "flaky" (the connection closes mid-body; wget retries and gets it whole).
    truncated_digest: repository -> digest of those first-half bytes.
    """
    archives: dict
    truncated_digest: dict
    fault: object = None
    tarn_ix_top: str = "tarn-ix"


class ScriptEnded(Exception):
    """set -e ended the script at a failing command."""


@dataclass
class Outcome:
    result: str  # "ok", "failed" (the script ended early) or "refused" (not installed)
    downloads: list = field(default_factory=list)  # (repository, fault kind or None) in order
    new_key: bool = False

    def __str__(self):
        return self.result


class System:
    """The modelled state and the operations that change it."""

    def __init__(self):
        self.tree = Tree()
        self.keys_made = 0

    # ---- what the soak itself lays down

    def write_user_files(self, user):
        """The user's settings and logs; missing ones are made, present ones stay."""
        made = []
        for relative, content in USER_FILES.items():
            path = f"/home/{user}/{relative}"
            if self.tree.get(path) is None:
                self.tree.put(path, File(digest(content.encode())))
                made.append((path, content))
        return made

    def put_extra_ssl_file(self):
        self.tree.mkdir_p(SSL_DIR)
        self.tree.put(EXTRA_SSL_FILE, File(digest(EXTRA_SSL_CONTENT.encode())))

    def remove_extra_ssl_file(self):
        self.tree.remove(EXTRA_SSL_FILE)

    def put_file(self, path, content):
        self.tree.put(path, File(digest(content.encode())))

    # ---- the registry's installed-state rules

    def is_installed(self, key):
        if key == "redevo":
            return (isinstance(self.tree.get(BIN + "/redevo"), Link)
                    and self.tree.resolve(BIN + "/redevo") is not None)
        if key == "skrivo":
            executable = self.tree.resolve(DEST + "/skrivo.py")
            if self.tree.resolve(BIN + "/skrivo") is None or executable is None:
                return False
            if not isinstance(executable, File) or executable.mode is None:
                raise ModelError("the log viewer's executable has no known mode")
            return bool(executable.mode & 0o100)
        raise ModelError(f"unknown project {key}")

    def other_app_absent(self, link):
        """[ ! -f LINK ] || [ ! -L LINK ]"""
        return not (isinstance(self.tree.get(link), Link)
                    and isinstance(self.tree.resolve(link), File))

    # ---- downloads inside a script's work folder

    def _download(self, answers, repository, work, zip_name, outcome):
        """wget -q URL -O ZIP; unzip -q ZIP. Returns the top folder's archive tree."""
        kind = answers.fault[1] if answers.fault and answers.fault[0] == repository else None
        outcome.downloads.append((repository, kind))
        top = answers.tarn_ix_top if repository == TARN_IX else SHARED_LIBS
        archive = answers.archives[(repository, top)]
        zip_path = f"{work}/{zip_name}"
        if kind == "500":
            self.tree.put(zip_path, File(digest(b"")))  # wget -O opens the file first
            raise ScriptEnded
        if kind == "truncated":
            self.tree.put(zip_path, File(answers.truncated_digest[repository]))
            raise ScriptEnded  # unzip finds no central directory and extracts nothing
        self.tree.put(zip_path, File(archive.data_digest))
        self.tree.mkdir(f"{work}/{archive.top}")
        for relative, node in sorted(archive.tree.items()):
            if isinstance(node, Dir):
                self.tree.mkdir_p(f"{work}/{archive.top}/{relative}")
            else:
                self.tree.put(f"{work}/{archive.top}/{relative}", node)
        return archive

    @staticmethod
    def _found(archive, wanted):
        """DIR=$(find . -name WANTED -type d | head -1): the top folder, when it has that name."""
        return archive.tree if archive.top == wanted else None

    def _copy_contents(self, folder, prefix, destination):
        """cp -rf "$DIR/PREFIX"/* DESTINATION/"""
        for relative, node in sorted(folder.items()):
            if not relative.startswith(prefix + "/"):
                continue
            target = destination + relative[len(prefix):]
            if isinstance(node, Dir):
                self.tree.mkdir_p(target)
            else:
                self.tree.copy_file(node, target)

    def _copy_if_file(self, folder, relative, destination, mode=None):
        """if [ -f "$DIR/RELATIVE" ]; then cp -f ... DESTINATION; [chmod MODE]; fi"""
        if folder is not None and isinstance(folder.get(relative), File):
            self.tree.copy_file(folder[relative], destination, mode)

    def _copy_mo_files(self, folder):
        if folder is None or not isinstance(folder.get("languages/de"), Dir):
            return
        for relative, node in sorted(folder.items()):
            if (isinstance(node, File) and parent(relative) == "languages/de"
                    and relative.endswith(".mo")):
                self.tree.copy_file(node, f"{LOCALE}/{os.path.basename(relative)}")

    def _shared_library(self, shared):
        for name in SHARED_FILES:
            self._copy_if_file(shared, name, f"{DEST}/{name}")
        self._copy_if_file(shared, "skrivo.py", f"{DEST}/skrivo.py", mode=0o755)

    # ---- the install scripts

    def install_redevo(self, answers):
        outcome = Outcome("ok")
        t = self.tree
        try:
            for folder in (DEST, ICONS, LOCALE, APPLICATIONS, SSL_DIR, POLICIES, THEMES):
                t.mkdir_p(folder)
            t.remove_tree(REDEVO_WORK)
            t.mkdir(REDEVO_WORK)
            vpn = self._found(self._download(answers, TARN_IX, REDEVO_WORK, "redevo.zip", outcome),
                              "tarn-ix")
            shared = self._found(
                self._download(answers, SHARED_LIBS, REDEVO_WORK, "shared.zip", outcome),
                "shared_libs")
            for name in VPN_EXECUTABLES:
                self._copy_if_file(vpn, name, f"{BIN}/{name}", mode=0o755)
            self._copy_if_file(vpn, "ti_app_config.py", f"{DEST}/ti_app_config.py")
            self._shared_library(shared)
            if vpn is not None and isinstance(vpn.get("tovu-icons"), Dir):
                self._copy_contents(vpn, "tovu-icons", ICONS)
            if vpn is not None and isinstance(vpn.get("TK-Themes"), Dir):
                self._copy_contents(vpn, "TK-Themes", THEMES)
            self._copy_if_file(vpn, "Tarn-Ix.desktop", f"{APPLICATIONS}/Tarn-Ix.desktop")
            self._copy_mo_files(vpn)
            self._copy_if_file(vpn, "org.keyseal.policy", f"{POLICIES}/org.keyseal.policy")
            t.put(BIN + "/redevo", Link(BIN + "/redevo.py"))
            t.put(BIN + "/skrivo", Link(DEST + "/skrivo.py"))
            self._copy_mo_files(shared)
            if not isinstance(t.resolve(KEY), File):
                self.keys_made += 1
                t.put(KEY, File(("key", self.keys_made), 0o600))
                outcome.new_key = True
            t.remove_tree(REDEVO_WORK)
        except ScriptEnded:
            outcome.result = "failed"
        return outcome

    def install_skrivo(self, answers):
        outcome = Outcome("ok")
        t = self.tree
        try:
            for folder in (DEST, ICONS, LOCALE, APPLICATIONS, THEMES):
                t.mkdir_p(folder)
            t.remove_tree(SKRIVO_WORK)
            t.mkdir(SKRIVO_WORK)
            shared = self._found(
                self._download(answers, SHARED_LIBS, SKRIVO_WORK, "shared.zip", outcome),
                "shared_libs")
            if t.is_empty_dir(THEMES):  # the theme fallback
                vpn = self._found(
                    self._download(answers, TARN_IX, SKRIVO_WORK, "redevo.zip", outcome),
                    "Tarn-Ix")
                if vpn is not None and isinstance(vpn.get("TK-Themes"), Dir):
                    self._copy_contents(vpn, "TK-Themes", THEMES)
                if (vpn is not None and isinstance(vpn.get("tovu-icons"), Dir)
                        and (not isinstance(t.get(ICONS), Dir) or t.is_empty_dir(ICONS))):
                    self._copy_contents(vpn, "tovu-icons", ICONS)
            self._shared_library(shared)
            t.put(BIN + "/skrivo", Link(DEST + "/skrivo.py"))
            self._copy_mo_files(shared)
            t.remove_tree(SKRIVO_WORK)
        except ScriptEnded:
            outcome.result = "failed"
        return outcome

    # ---- the uninstall scripts (user: the name the installer runs for)

    def _remove_shared_resources(self):
        self.tree.remove_tree(ICONS)
        self.tree.remove_tree(THEMES)
        for name in UNINSTALL_SHARED:
            self.tree.remove(f"{DEST}/{name}")
        self.tree.rmdir_if_empty(DEST)

    def uninstall_redevo(self, user):
        if not self.is_installed("redevo"):
            return Outcome("refused")
        t = self.tree
        home = f"/home/{user}"
        for name in VPN_EXECUTABLES:
            t.remove(f"{BIN}/{name}")
        t.remove(BIN + "/redevo")
        t.remove(DEST + "/ti_app_config.py")
        t.remove(APPLICATIONS + "/Tarn-Ix.desktop")
        t.remove(POLICIES + "/org.keyseal.policy")
        t.remove(LOCALE + "/redevo.mo")
        if isinstance(t.get(home + "/.config/rede_vo"), Dir):
            t.remove_tree(home + "/.config/rede_vo")
        t.remove(KEY)
        t.rmdir_if_empty(SSL_DIR)
        t.remove(home + "/.local/share/tovulogs/redevo.log")
        if self.other_app_absent(BIN + "/skrivo"):
            self._remove_shared_resources()
        return Outcome("ok")

    def uninstall_skrivo(self, user):
        if not self.is_installed("skrivo"):
            return Outcome("refused")
        t = self.tree
        home = f"/home/{user}"
        t.remove(BIN + "/skrivo")
        t.remove(LOCALE + "/skrivo.mo")
        if isinstance(t.get(home + "/.config/skrivo"), Dir):
            t.remove_tree(home + "/.config/skrivo")
        t.remove(home + "/.local/share/tovulogs/skrivo.log")
        if self.other_app_absent(BIN + "/redevo"):
            self._remove_shared_resources()
        else:
            t.remove(DEST + "/skriv_app_config.py")
            t.remove(DEST + "/skrivo.py")
        return Outcome("ok")
