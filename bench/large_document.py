#!/usr/bin/env python3
"""Times tavrik on single very large model files.

Three measurements, each against the real binary:

- `check`: one file of N models (default 8,000), each with a foreign key to
  an unknown table, so every model gives one finding; the wall time of
  `tavrik check` on the folder.
- `check` on chains: one file of N models for each N of a list (default
  8,000, 16,000 and 32,000), each with a foreign key to the model declared
  after it, so every key is looked up by a class that lies further down the
  same file; no finding. The time should grow in proportion to N.
- the language server: one document of about S MiB (default 20) opened with
  didOpen; the time from sending didOpen to its publishDiagnostics, then the
  time of a `references` request on the model that every other model points
  at (one location per model).

Python 3 standard library only. Usage:

    python3 bench/large_document.py --binary build/tavrik [--models N] [--chains N,N,...] [--mib S]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HEADER = (
    "from sqlalchemy import ForeignKey\n"
    "from sqlalchemy.orm import DeclarativeBase, Mapped, mapped_column, relationship\n"
    "\n"
    "\n"
    "class Base(DeclarativeBase):\n"
    "    pass\n"
    "\n"
    "\n"
    "class Hub(Base):\n"
    '    __tablename__ = "hub"\n'
    "    id: Mapped[int] = mapped_column(primary_key=True)\n"
)


def model_text(i):
    return (
        "\n\n"
        f"class Model{i}(Base):\n"
        f'    __tablename__ = "model_{i}"\n'
        "    id: Mapped[int] = mapped_column(primary_key=True)\n"
        '    hub_id: Mapped[int] = mapped_column(ForeignKey("hub.id"))\n'
        f'    other_id: Mapped[int] = mapped_column(ForeignKey("missing_{i}.id"))\n'
        f'    label: Mapped[str] = mapped_column(comment="caf\u00e9 \U0001f600 {i}")\n'
    )


def chained_model_text(i, count):
    target = f"model_{i + 1}" if i + 1 < count else "hub"
    return (
        "\n\n"
        f"class Model{i}(Base):\n"
        f'    __tablename__ = "model_{i}"\n'
        "    id: Mapped[int] = mapped_column(primary_key=True)\n"
        f'    next_id: Mapped[int] = mapped_column(ForeignKey("{target}.id"))\n'
    )


def chained_models_file(count):
    return HEADER + "".join(chained_model_text(i, count) for i in range(count))


def models_file(count=None, size=None):
    parts = [HEADER]
    total = len(HEADER)
    i = 0
    while (count is not None and i < count) or (size is not None and total < size):
        model = model_text(i)
        parts.append(model)
        total += len(model.encode("utf-8"))
        i += 1
    return "".join(parts), i


def time_check(binary, text):
    folder = tempfile.mkdtemp(prefix="tavrik-large-check-")
    try:
        os.mkdir(os.path.join(folder, ".git"))
        with open(os.path.join(folder, "models.py"), "w", encoding="utf-8") as f:
            f.write(text)
        start = time.monotonic()
        done = subprocess.run([binary, "check", folder, "--exit-zero"], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, check=True)
        elapsed = time.monotonic() - start
        last = done.stdout.decode("utf-8", "replace").strip().splitlines()[-1]
        return elapsed, last
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class Server:
    def __init__(self, binary, root):
        env = dict(os.environ)
        env.pop("TAVRIK_LOG", None)
        self.process = subprocess.Popen([binary, "lsp"], cwd=root, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self.next_id = 1
        self.messages = []
        self.arrived = threading.Condition()
        self.reader = threading.Thread(target=self.read_all, daemon=True)
        self.reader.start()

    def read_all(self):
        out = self.process.stdout
        while True:
            length = None
            while True:
                line = out.readline()
                if not line:
                    return
                line = line.strip()
                if not line:
                    break
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":")[1])
            body = json.loads(out.read(length))
            stamp = time.monotonic()
            with self.arrived:
                self.messages.append((stamp, body))
                self.arrived.notify_all()

    def send(self, body):
        data = json.dumps(body).encode("utf-8")
        self.process.stdin.write(b"Content-Length: %d\r\n\r\n" % len(data) + data)
        self.process.stdin.flush()

    def request(self, method, params):
        ident = self.next_id
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": ident, "method": method, "params": params})
        return ident

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def wait_for(self, accept, patience):
        deadline = time.monotonic() + patience
        with self.arrived:
            seen = 0
            while True:
                for stamp, body in self.messages[seen:]:
                    if "id" in body and "method" in body:
                        self.send({"jsonrpc": "2.0", "id": body["id"], "result": None})
                    if accept(body):
                        return stamp, body
                seen = len(self.messages)
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no answer in %d s" % patience)
                self.arrived.wait(left)

    def stop(self):
        try:
            self.request("shutdown", None)
            self.notify("exit", None)
            self.process.wait(timeout=10)
        except Exception:
            self.process.kill()
            self.process.wait()


def time_server(binary, mib, patience):
    """Prints each figure as soon as it is measured."""
    folder = tempfile.mkdtemp(prefix="tavrik-large-lsp-")
    server = None
    try:
        os.mkdir(os.path.join(folder, ".git"))
        text, models = models_file(size=mib * 1024 * 1024)
        path = os.path.join(folder, "big.py")
        uri = "file://" + path
        print(f"server, one document of {len(text.encode('utf-8')) / 1048576:.1f} MiB ({models} models):", flush=True)
        server = Server(binary, folder)
        init = server.request("initialize", {"processId": None, "rootUri": "file://" + folder,
                                             "capabilities": {}})
        server.wait_for(lambda m: m.get("id") == init, patience)
        server.notify("initialized", {})
        start = time.monotonic()
        server.notify("textDocument/didOpen", {"textDocument": {
            "uri": uri, "languageId": "python", "version": 1, "text": text}})
        stamp, body = server.wait_for(
            lambda m: m.get("method") == "textDocument/publishDiagnostics"
            and m["params"]["uri"] == uri and m["params"]["diagnostics"], patience)
        count = len(body["params"]["diagnostics"])
        print(f"  didOpen to publishDiagnostics: {stamp - start:.2f} s ({count} diagnostics)", flush=True)

        hub_line = text.split("\n").index("class Hub(Base):")
        start = time.monotonic()
        ident = server.request("textDocument/references", {
            "textDocument": {"uri": uri}, "position": {"line": hub_line, "character": 7},
            "context": {"includeDeclaration": True}})
        stamp, body = server.wait_for(lambda m: m.get("id") == ident and "method" not in m, patience)
        found = len(body.get("result") or [])
        print(f"  references on the shared model: {stamp - start:.2f} s ({found} locations)", flush=True)
    finally:
        if server:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--models", type=int, default=8000)
    parser.add_argument("--chains", default="8000,16000,32000",
                        help="comma-separated model counts of the chained files; empty for none")
    parser.add_argument("--mib", type=int, default=20, help="0 skips the server")
    parser.add_argument("--patience", type=int, default=900, help="seconds to wait for one answer")
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)

    text, _ = models_file(count=args.models)
    elapsed, last = time_check(args.binary, text)
    print(f"check, one file of {args.models} models: {elapsed:.2f} s ({last})", flush=True)
    for count in (int(c) for c in args.chains.split(",") if c.strip()):
        elapsed, last = time_check(args.binary, chained_models_file(count))
        print(f"check, one file of {count} chained models: {elapsed:.2f} s ({last})", flush=True)
    if args.mib > 0:
        time_server(args.binary, args.mib, args.patience)
    return 0


if __name__ == "__main__":
    sys.exit(main())
