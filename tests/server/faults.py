"""Fault modes of the test repository server, switched through a JSON control file.

The control file is read again for every connection and request, so a running test can
change how the server misbehaves. Its format is described in README.md next to this file.
A fault changes the normal answer for a path; whatever it does not set comes from there.
"""

import base64
import json
import sys
from dataclasses import dataclass, field
from pathlib import Path

from repo_content import Answer

LONG_STALL_SECONDS = 3600.0
MODES = ("respond", "close", "stall_headers", "stall_body", "trickle", "huge")
CHUNK_ELEMENTS = 64


class FaultError(ValueError):
    """A fault entry of the control file that cannot be served."""


@dataclass
class Control:
    routes: dict = field(default_factory=dict)
    all: dict = None
    tls_stall: bool = False
    top_folders: dict = field(default_factory=dict)

    def fault_for(self, target):
        """The fault for a request target: its exact entry, that of its path without the
        query, else the one for all paths (None means answer normally)."""
        path = target.split("?", 1)[0]
        for key in (target, path):
            if key in self.routes:
                return self.routes[key]
        return self.all


def load_control(path):
    """The control file's content; a missing, empty or broken file means no faults."""
    if path is None:
        return Control()
    try:
        text = Path(path).read_text(encoding="utf-8")
        if not text.strip():
            return Control()
        data = json.loads(text)
        if not isinstance(data, dict):
            raise ValueError("the top level must be an object")
        control = Control(routes=data.get("routes") or {}, all=data.get("all"),
                          tls_stall=bool(data.get("tls_stall", False)),
                          top_folders=data.get("top_folders") or {})
        if not isinstance(control.routes, dict) or not isinstance(control.top_folders, dict):
            raise ValueError('"routes" and "top_folders" must be objects')
        return control
    except FileNotFoundError:
        return Control()
    except (OSError, ValueError) as error:
        print(f"repo_server: ignoring control file {path}: {error}", file=sys.stderr, flush=True)
        return Control()


def _number(fault, key, default):
    value = fault.get(key, default)
    if isinstance(value, bool) or not isinstance(value, (int, float)) or value < 0:
        raise FaultError(f"{key} must be a non-negative number, not {value!r}")
    return float(value)


def _status(value):
    if isinstance(value, bool) or not isinstance(value, int) or not 100 <= value <= 999:
        raise FaultError(f"status must be a number from 100 to 999, not {value!r}")
    return value


def _body_of(fault, default):
    if "json" in fault:
        return json.dumps(fault["json"]).encode()
    if "body_base64" in fault:
        try:
            return base64.b64decode(fault["body_base64"], validate=True)
        except (TypeError, ValueError) as error:
            raise FaultError(f"body_base64 is not base64: {error}") from None
    if "body" in fault:
        return str(fault["body"]).encode()
    return default


def apply_fault(answer, fault, base_url):
    """The answer with the fault's status, body, content type and headers put in."""
    headers = dict(answer.headers)
    status = fault.get("status", answer.status)
    body = answer.body
    content_type = answer.content_type
    if "location" in fault:
        headers = {"Location": str(fault["location"]).replace("{base}", base_url)}
        status = fault.get("status", 302)
        body = b""
        content_type = "text/html;charset=utf-8"
    body = _body_of(fault, body)
    content_type = str(fault.get("content_type", content_type))
    headers.update(_headers_of(fault))
    return Answer(_status(status), content_type, body, headers)


def _headers_of(fault):
    headers = fault.get("headers") or {}
    if not isinstance(headers, dict):
        raise FaultError("headers must be an object")
    return {str(name): str(value) for name, value in headers.items()}


def send_head(handler, answer, content_length):
    """Status line and headers; the fault's own headers replace standard ones by name."""
    standard = {"Content-Type": answer.content_type, "Connection": "close"}
    if content_length is not None:
        standard["Content-Length"] = str(content_length)
    own = {name.lower() for name in answer.headers}
    handler.send_response(answer.status)
    for name, value in standard.items():
        if name.lower() not in own:
            handler.send_header(name, value)
    for name, value in answer.headers.items():
        handler.send_header(name, value)
    handler.end_headers()
    handler.close_connection = True


def serve(handler, answer, fault, stopping, base_url, send_body, note):
    """Writes the answer to handler.wfile as the fault says.

    note(text) is called once the outcome is known (after the headers, before any stall) with
    the status and, for a fault mode other than respond, the mode's name. Stalls end early when
    the event stopping is set.
    """
    fault = fault if fault is not None else {}
    if not isinstance(fault, dict):
        raise FaultError(f"a fault must be an object, not {fault!r}")
    mode = fault.get("mode", "respond")
    if mode not in MODES:
        raise FaultError(f"unknown mode {mode!r}; known: {', '.join(MODES)}")

    if mode == "close":
        note("- close")
        handler.close_connection = True
        return
    if mode == "huge":
        _send_huge(handler, answer, fault, send_body, note)
        return

    answer = apply_fault(answer, fault, base_url)
    body = answer.body
    seconds = _number(fault, "seconds", LONG_STALL_SECONDS)
    interval = _number(fault, "interval_ms", 200) / 1000.0
    suffix = "" if mode == "respond" else " " + mode

    if mode == "trickle" and fault.get("forever", False):
        send_head(handler, answer, None)
    else:
        send_head(handler, answer, len(body))
    note(f"{answer.status}{suffix}")
    if not send_body:
        return

    if mode == "respond":
        handler.wfile.write(body)
    elif mode == "stall_headers":
        stopping.wait(seconds)
    elif mode == "stall_body":
        handler.wfile.write(body[: len(body) // 2])
        handler.wfile.flush()
        stopping.wait(seconds)
    elif mode == "trickle":
        chunk = max(1, int(_number(fault, "chunk", 1)))
        _trickle(handler, body, interval, chunk, bool(fault.get("forever", False)), stopping)


def _trickle(handler, body, interval, chunk, forever, stopping):
    # Forever needs something to repeat; a counted body is sent exactly.
    pattern = (body or b" ") if forever else body
    position = 0
    while not stopping.is_set():
        if position == len(pattern):
            if not forever:
                return
            position = 0
        piece = pattern[position : position + chunk]
        handler.wfile.write(piece)
        handler.wfile.flush()
        position += len(piece)
        stopping.wait(interval)


def _send_huge(handler, answer, fault, send_body, note):
    """A valid JSON array of about size_mib MiB of release objects, streamed in chunks."""
    size = int(_number(fault, "size_mib", 64) * 1024 * 1024)
    tag = str(fault.get("tag", "v9.9.9"))
    element = json.dumps({"id": 1, "tag_name": tag, "name": tag, "draft": False,
                          "prerelease": False, "created_at": "2024-11-18T09:12:44+01:00",
                          "body": "x" * 800}).encode()
    count = max(1, size // (len(element) + 1))
    length = 2 + count * len(element) + (count - 1)
    head = Answer(_status(fault.get("status", 200)),
                  str(fault.get("content_type", answer.content_type)), b"", _headers_of(fault))
    if "content_type" not in fault and not head.content_type.startswith("application/json"):
        head.content_type = "application/json;charset=utf-8"
    send_head(handler, head, length)
    note(f"{head.status} huge")
    if not send_body:
        return
    handler.wfile.write(b"[")
    chunk = b",".join([element] * CHUNK_ELEMENTS)
    sent = 0
    while sent < count:
        batch = min(CHUNK_ELEMENTS, count - sent)
        if sent:
            handler.wfile.write(b",")
        handler.wfile.write(chunk if batch == CHUNK_ELEMENTS else b",".join([element] * batch))
        sent += batch
    handler.wfile.write(b"]")
