"""What a sandbox run changed on the system, read from its overlay upper folder, and how that
differs from the modelled state (tools/lib/soak-model.py).

The upper folder holds every file, link and folder the run created or changed, a whiteout (a
0:0 character device) for each file of the real system it removed, and the real system's
folders that merely contain such changes. Those containers are no change of their own: a folder
is one when the real system (the overlay's lower layer, seen read-only at LOWER) has a folder
at the same path and the upper one is not opaque (opaque means the run removed the real folder
and made a new one).
"""

import hashlib
import importlib
import os
import stat
from dataclasses import dataclass

model = importlib.import_module("soak-model")


@dataclass(frozen=True)
class Whiteout:
    def __str__(self):
        return "removed (a file of the real system)"


@dataclass(frozen=True)
class OpaqueDir:
    def __str__(self):
        return "folder that replaced the real system's folder"


@dataclass(frozen=True)
class Other:
    kind: str

    def __str__(self):
        return self.kind


def _lower_is_dir(lower, path):
    try:
        return stat.S_ISDIR(os.lstat(lower + path).st_mode)
    except FileNotFoundError:
        return False


def _opaque(full):
    try:
        return os.getxattr(full, "trusted.overlay.opaque", follow_symlinks=False) == b"y"
    except OSError:
        return False


def _file_digest(full):
    sha = hashlib.sha256()
    with open(full, "rb") as source:
        for block in iter(lambda: source.read(1 << 16), b""):
            sha.update(block)
    return sha.hexdigest()


def read_changes(upper, lower):
    """Path on the system -> Dir, File (with its mode), Link, Whiteout, OpaqueDir or Other."""
    changes = {}
    for here, folders, files in os.walk(upper):
        for name in folders + files:
            full = os.path.join(here, name)
            path = "/" + os.path.relpath(full, upper)
            info = os.lstat(full)
            if stat.S_ISDIR(info.st_mode):
                if _opaque(full) and _lower_is_dir(lower, path):
                    changes[path] = OpaqueDir()
                elif not _lower_is_dir(lower, path):
                    changes[path] = model.Dir()
            elif stat.S_ISLNK(info.st_mode):
                changes[path] = model.Link(os.readlink(full))
            elif stat.S_ISREG(info.st_mode):
                changes[path] = model.File(_file_digest(full), stat.S_IMODE(info.st_mode))
            elif stat.S_ISCHR(info.st_mode) and info.st_rdev == 0:
                changes[path] = Whiteout()
            else:
                changes[path] = Other(f"special file (mode {info.st_mode:o})")
    return changes


def expected_changes(tree, lower):
    """The modelled entries that are changes: not the folders the real system already has."""
    return {
        path: node
        for path, node in tree.entries.items()
        if not (isinstance(node, model.Dir) and _lower_is_dir(lower, path))
    }


class KeyBook:
    """Ties each modelled key ("key", n) to the digest of the file that run made for it."""

    def __init__(self, validate):
        self.digests = {}
        self.validate = validate  # path in the upper folder -> error text or None

    def matches(self, content, found, full_path):
        if content not in self.digests:
            if found in self.digests.values():
                return "an earlier key came back instead of a new one"
            problem = self.validate(full_path)
            if problem:
                return problem
            self.digests[content] = found
            return None
        if self.digests[content] != found:
            return "the key changed (its checksum differs from the one made first)"
        return None


def _node_difference(want, got, keys, full_path):
    if type(want) is not type(got):
        return f"expected {want}, found {got}"
    if isinstance(want, model.Link) and want.target != got.target:
        return f"expected {want}, found {got}"
    if isinstance(want, model.File):
        if want.mode is not None and want.mode != got.mode:
            return f"expected mode {want.mode:o}, found {got.mode:o}"
        if isinstance(want.content, tuple):
            problem = keys.matches(want.content, got.content, full_path)
            if problem:
                return f"{problem} ({got.content[:16]}...)"
        elif want.content != got.content:
            return f"expected content {want.content[:16]}..., found {got.content[:16]}..."
    return None


def differences(tree, upper, lower, keys):
    """Lines describing every way the upper folder differs from the modelled tree."""
    want = expected_changes(tree, lower)
    got = read_changes(upper, lower)
    lines = []
    for path in sorted(set(want) | set(got)):
        if path not in got:
            lines.append(f"missing     {path}: {want[path]}")
        elif path not in want:
            lines.append(f"left over   {path}: {got[path]}")
        else:
            problem = _node_difference(want[path], got[path], keys, upper + path)
            if problem:
                lines.append(f"different   {path}: {problem}")
    return lines


def stamps(upper, folder):
    """Inode, modification and change time of everything below FOLDER in the upper folder."""
    result = {}
    root = upper + folder
    for here, _, files in os.walk(root):
        for full in [here] + [os.path.join(here, name) for name in files]:
            info = os.lstat(full)
            result["/" + os.path.relpath(full, upper)] = (info.st_ino, info.st_mtime_ns,
                                                          info.st_ctime_ns)
    return result
