"""The normal answers of the test repository server, built from the fixture folders.

fixtures/releases/<repo>.json is the releases list of a repository (newest first) and
fixtures/repos/<repo>/ its content, which is served as a ZIP archive the way Gitea
does: every entry sits below one top folder, by default the repository name in lower case.
"""

import io
import json
import os
import re
import zipfile
from dataclasses import dataclass, field
from pathlib import Path

OWNER = "vorlek"
RELEASES_PATH = re.compile(r"^/api/v1/repos/" + OWNER + r"/([^/]+)/releases$")
ARCHIVE_PATH = re.compile(r"^/" + OWNER + r"/([^/]+)/archive/main\.zip$")

INDEX_PAGE = b"""<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Tovu test repositories</title></head>
<body><h1>Tovu test repositories</h1>
<ul><li><a href="/vorlek/Tarn-Ix">vorlek/Tarn-Ix</a></li>
<li><a href="/vorlek/shared_libs">vorlek/shared_libs</a></li></ul></body></html>
"""


@dataclass
class Answer:
    status: int
    content_type: str
    body: bytes
    headers: dict = field(default_factory=dict)


def json_answer(status, value):
    return Answer(status, "application/json;charset=utf-8", json.dumps(value).encode())


def not_found(path):
    # Gitea's API error shape.
    return json_answer(404, {"errors": None, "message": "The target couldn't be found.",
                             "url": path})


class RepoContent:
    def __init__(self, fixtures_dir, top_folders):
        self.repos_dir = Path(fixtures_dir) / "repos"
        self.releases_dir = Path(fixtures_dir) / "releases"
        self.top_folders = dict(top_folders)

    def answer(self, path, top_folder_overrides=None):
        """The answer for a request path (without query), as a healthy server gives it."""
        if path == "/":
            return Answer(200, "text/html;charset=utf-8", INDEX_PAGE)
        match = RELEASES_PATH.match(path)
        if match:
            return self._releases(match.group(1), path)
        match = ARCHIVE_PATH.match(path)
        if match:
            repo = match.group(1)
            if not self._is_repo(repo):
                return not_found(path)
            top = {**self.top_folders, **(top_folder_overrides or {})}.get(repo, repo.lower())
            headers = {"Content-Disposition": f'attachment; filename="{repo.lower()}-main.zip"'}
            return Answer(200, "application/zip", self.archive(repo, top), headers)
        return not_found(path)

    def _is_repo(self, repo):
        return repo not in (".", "..") and (self.repos_dir / repo).is_dir()

    def _releases(self, repo, path):
        if repo in (".", ".."):
            return not_found(path)
        releases_file = self.releases_dir / f"{repo}.json"
        if releases_file.is_file():
            return Answer(200, "application/json;charset=utf-8", releases_file.read_bytes())
        if self._is_repo(repo):
            return json_answer(200, [])  # a repository without releases
        return not_found(path)

    def archive(self, repo, top_folder):
        """ZIP of repos/<repo>/ below top_folder/, with folder entries and unix modes."""
        root = self.repos_dir / repo
        entries = [(top_folder + "/", root)]
        for folder, subfolders, files in os.walk(root):
            relative = (Path(top_folder) / Path(folder).relative_to(root)).as_posix()
            entries += [(f"{relative}/{name}/", Path(folder) / name) for name in subfolders]
            entries += [(f"{relative}/{name}", Path(folder) / name) for name in files]
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
            for arcname, source in sorted(entries):
                data = b"" if source.is_dir() else source.read_bytes()
                archive.writestr(self._entry(source, arcname), data)
        return buffer.getvalue()

    @staticmethod
    def _entry(source, arcname):
        # from_file keeps the mode bits (and the folder flag) in the external attributes.
        info = zipfile.ZipInfo.from_file(source, arcname)
        info.compress_type = zipfile.ZIP_STORED if info.is_dir() else zipfile.ZIP_DEFLATED
        return info
