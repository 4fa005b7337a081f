#!/usr/bin/env python3
"""A randomized fault campaign against ztv and its emulator.

From a seed, each run draws an operation (uploads of one file, of standard
input, of a folder or of several paths; downloads of one file, in ranges, by
wildcard, of a folder by id or by name; cat; rm of several names; mkdir -p),
a set of the emulator's fault rules placed at random points of that run, and
sometimes a signal at a random moment followed by the same command again.
After every run it checks, from the emulator's state and the local disk and
never from ztv's own words:

  1. exit 0 means done: uploads closed with exactly the local bytes,
     downloads with exactly the service's bytes, a file skipped only when its
     target was there before and -overwrite true was not given;
  2. a failed run leaves no wrong file: a target holds its old content or
     the whole new file, nothing outside the targets is touched;
  3. no temporary file is left in the output folder or the temporary folder
     once ztv has ended by itself or by SIGINT/SIGTERM (after SIGKILL, once
     the next run of the same command has ended);
  4. a killed upload of a single file of two chunks or more is finished by
     the same command run again, and the service then holds one closed copy;
  5. the key appears in no output, in no file but the configuration file,
     and in no request to the storage host;
  6. every run ends by itself within its bound.

Retry waits are recorded through ztv's test hook instead of slept, the stall
limit and the smallest chunk size are lowered through two more, so a run
takes about a second. Each run has its own emulator and folders; run K of
seed S is drawn from "S:K" alone, so `--only K` replays it (a signal's
moment is a time, so a replay of a killed run is close, not exact).

Usage: campaign.py --ztv PATH --emulator PATH --seed S --runs N -j J
Ends with the line "N passed, M failed"; exit status 1 when a run failed.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

MiB = 1 << 20
CHUNK_MIN = 256 * 1024        # the lowered smallest chunk size
STALL_LIMIT_SECONDS = 1        # the lowered stall limit
RUN_BOUND_SECONDS = 60         # a run that takes longer than this is a fault


class Emulator:
    """One emulator process with its own data folder, and its control routes."""

    def __init__(self, binary, folder, key):
        self.data = os.path.join(folder, "data")
        self.proc = subprocess.Popen(
            [binary, "--port", "0", "--data", self.data, "--key", key, "--threads", "16"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline().split()
        if len(line) < 6:
            self.proc.kill()
            raise RuntimeError("the emulator did not start")
        self.server, self.cert = line[3], line[5]
        self.ctx = ssl.create_default_context(cafile=self.cert)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def call(self, method, path, body=None, query=None, raw=False):
        url = "https://" + self.server + path
        if query:
            url += "?" + urllib.parse.urlencode(query)
        data = body if isinstance(body, bytes) or body is None else json.dumps(body).encode()
        req = urllib.request.Request(url, data=data, method=method)
        if data is not None and not isinstance(body, bytes):
            req.add_header("Content-Type", "application/json")
        with urllib.request.urlopen(req, context=self.ctx, timeout=30) as r:
            text = r.read()
        return text if raw else json.loads(text or b"null")

    def add_folder(self, parent, name):
        return self.call("POST", "/__emulator/folders", {"scope": "private", "parentId": parent, "name": name})["id"]

    def add_file(self, parent, name, content):
        return self.call("POST", "/__emulator/files", content,
                         {"scope": "private", "parentId": parent, "name": name})["uid"]

    def faults(self, rules):
        self.call("DELETE", "/__emulator/faults", raw=True)
        if rules:
            self.call("POST", "/__emulator/faults", rules)

    def journal(self):
        return self.call("GET", "/__emulator/journal")

    def nodes(self):
        return self.call("GET", "/__emulator/state")["nodes"]

    def content(self, uid):
        """The stored bytes of a closed file, read from its data folder."""
        place = os.path.join(self.data, "blobs", uid)
        if os.path.isfile(place):
            with open(place, "rb") as f:
                return f.read()
        with open(os.path.join(place, "manifest.json")) as f:
            parts = json.load(f)["parts"]
        out = b""
        for p in parts:
            with open(os.path.join(place, p["name"]), "rb") as f:
                out += f.read()
        return out


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


def snapshot(folder):
    """Every file under folder, by path relative to it, with its bytes."""
    out = {}
    for top, dirs, files in os.walk(folder):
        dirs.sort()
        for name in files:
            full = os.path.join(top, name)
            if os.path.islink(full):
                out[os.path.relpath(full, folder)] = b"<link>"
            else:
                out[os.path.relpath(full, folder)] = read(full)
    return out


def lines_of(content):
    """What cat prints of a text: each line ended by one \\n, a \\r before it dropped."""
    lines = content.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return b"".join((line[:-1] if line.endswith(b"\r") else line) + b"\n" for line in lines)


def random_bytes(rng, size):
    return rng.getrandbits(8 * size).to_bytes(size, "little") if size else b""


class Run:
    """One drawn run: its operation, faults and signal, its checks."""

    def __init__(self, args, seed, index):
        self.args = args
        self.seed = seed
        self.index = index
        self.rng = random.Random(f"{seed}:{index}")
        self.key = "campaign-" + "%032x" % self.rng.getrandbits(128)
        self.problems = []
        self.notes = []
        self.outputs = []

    # ---- set-up -------------------------------------------------------
    def env(self):
        e = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_STATE_HOME": os.path.join(self.root, "state"),
            "TMPDIR": self.tmp,
            "SSL_CERT_FILE": self.emu.cert,
            "LANG": "C.UTF-8",
            "ZTV_TEST_RETRY_WAITS": os.path.join(self.root, "waits"),
            "ZTV_TEST_MIN_CHUNK_SIZE": str(CHUNK_MIN),
            "ZTV_TEST_STALL_LIMIT_SECONDS": str(STALL_LIMIT_SECONDS),
            "ZTV_TEST_RANGED_DOWNLOAD_MIN": str(self.ranged_min),
            "ZTV_TEST_RESUMABLE_DOWNLOAD_MIN": str(self.resumable_min),
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"):
            if name in os.environ:
                e[name] = os.environ[name]
        return e

    def ztv(self, argv, stdin=None, kill=None):
        """Runs ztv in the work folder; kill is (signal, seconds) or None.

        Standard input is a pipe only for an upload of standard input, and
        /dev/null otherwise: a pipe there is a source of its own."""
        started = time.monotonic()
        proc = subprocess.Popen([self.args.ztv] + argv, cwd=self.work, env=self.env(),
                                stdin=subprocess.DEVNULL if stdin is None else subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        sent = None
        if kill is not None:
            try:
                proc.wait(kill[1])
            except subprocess.TimeoutExpired:
                proc.send_signal(kill[0])
                sent = kill[0]
        try:
            out, err = proc.communicate(stdin, timeout=RUN_BOUND_SECONDS)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            self.problem(f"did not end within {RUN_BOUND_SECONDS} s: {' '.join(argv)}")
        result = {"argv": argv, "status": proc.returncode, "out": out, "err": err, "signal": sent,
                  "seconds": round(time.monotonic() - started, 2)}
        self.outputs.append(result)
        return result

    def problem(self, text):
        self.problems.append(text)

    # ---- faults -------------------------------------------------------
    def draw_faults(self, routes):
        """0 to 3 rules over the routes this operation uses, at random points."""
        rules = []
        for _ in range(self.rng.choice([0, 1, 1, 2, 2, 3])):
            method, prefix = self.rng.choice(routes)
            kind = self.rng.choice(["status", "status", "cut", "drop", "stall", "lost", "corrupt"])
            rule = {"method": method, "pathPrefix": prefix, "skip": self.rng.choice([0, 0, 1, 2, 3]),
                    "times": self.rng.choice([1, 1, 2, 3, -1] if kind == "status" else [1, 1, 2])}
            if kind == "status":
                rule["status"] = self.rng.choice([500, 502, 503, 429])
                after = self.rng.choice([None, None, "1", "2"])
                if after:
                    rule["retryAfter"] = after
            elif kind == "cut":
                rule["drop"] = True
                if method == "PUT":
                    rule["dropAfterRequestBytes"] = self.rng.randint(1, CHUNK_MIN)
                else:
                    rule["dropAfterBytes"] = self.rng.randint(1, 200000)
            elif kind == "drop":
                rule["drop"] = True
            elif kind == "stall":
                rule["stallMs"] = 1000 * STALL_LIMIT_SECONDS + 1500
                if method == "GET" and prefix.startswith("/storage/"):
                    rule["dropAfterBytes"] = self.rng.randint(1, 100000)
            elif kind == "lost":
                rule["dropReply"] = True
            elif kind == "corrupt":
                if method != "PUT":
                    rule["drop"] = True
                else:
                    rule["corruptBody"] = True
            rules.append(rule)
        return rules

    def draw_kill(self):
        """Sometimes a signal at a random moment; a slow request makes room for it."""
        if self.rng.random() >= 0.3:
            return None, []
        sig = self.rng.choice([signal.SIGINT, signal.SIGTERM, signal.SIGKILL])
        slow = [{"pathPrefix": self.rng.choice(["/storage/", "/api/"]), "delayMs": 300,
                 "times": self.rng.randint(1, 3), "skip": self.rng.randint(0, 2)}]
        if self.rng.random() < 0.5:
            # Or a download that goes silent part of the way through its body.
            slow = [{"method": "GET", "pathPrefix": "/storage/download/", "stallMs": 700,
                     "dropAfterBytes": self.rng.randint(1, 2 * MiB), "times": self.rng.randint(1, 2)}]
        return (sig, self.rng.uniform(0.05, 0.9)), slow

    # ---- operations ---------------------------------------------------
    def draw_operation(self):
        op = self.rng.choice([
            self.op_upload_file, self.op_upload_file, self.op_upload_stdin, self.op_upload_folder,
            self.op_upload_paths, self.op_download, self.op_download_ranged, self.op_download_batch,
            self.op_download_recursive, self.op_cat, self.op_rm, self.op_mkdir])
        self.kind = op.__name__[len("op_"):].replace("_", " ")
        return op

    UPLOAD_ROUTES = [("POST", "/api/create_file"), ("GET", "/api/v2/files/"), ("PUT", "/storage/upload/"),
                     ("POST", "/api/close_file"), ("PATCH", "/api/v2/files/")]
    DOWNLOAD_ROUTES = [("GET", "/api/v2/cli/files/"), ("GET", "/storage/download/"), ("GET", "/storage/download/"),
                       ("GET", "/api/files/cli"), ("POST", "/api/v2/cli/nodes"), ("POST", "/api/files/bulk_download")]

    def local_file(self, name, chunks, chunk):
        size = (chunks - 1) * chunk + self.rng.randint(1, chunk)
        path = os.path.join(self.work, name)
        write(path, random_bytes(self.rng, size))
        return path

    def upload_flags(self):
        chunk = self.rng.choice([CHUNK_MIN, 2 * CHUNK_MIN])
        return chunk, ["-chunksize", str(chunk), "-threads", str(self.rng.randint(1, 4))]

    def op_upload_file(self):
        chunk, flags = self.upload_flags()
        chunks = self.rng.randint(1, 6)
        self.local_file("data.bin", chunks, chunk)
        self.resumable = self.continues = chunks >= 2
        return "upload of one file of %d chunk(s)" % chunks, ["upload-file", "data.bin"] + flags, \
            self.UPLOAD_ROUTES, {"data.bin": read(os.path.join(self.work, "data.bin"))}

    def op_upload_stdin(self):
        chunk, flags = self.upload_flags()
        self.stdin = random_bytes(self.rng, self.rng.randint(1, 3 * chunk))
        return "upload of standard input", ["upload-file", "-name", "piped.bin"] + flags, \
            self.UPLOAD_ROUTES, {"piped.bin": self.stdin}

    def tree(self, folder, depth):
        files = {}
        for i in range(self.rng.randint(1, 3)):
            name = "f%d.bin" % i
            content = random_bytes(self.rng, self.rng.choice([1, 100, 5000, CHUNK_MIN + 7]))
            write(os.path.join(folder, name), content)
            files[name] = content
        if depth < 2:
            for i in range(self.rng.randint(0, 2)):
                for rel, content in self.tree(os.path.join(folder, "d%d" % i), depth + 1).items():
                    files["d%d/%s" % (i, rel)] = content
        return files

    def op_upload_folder(self):
        _, flags = self.upload_flags()
        files = self.tree(os.path.join(self.work, "tree"), 0)
        expected = {"tree/" + rel: content for rel, content in files.items()}
        self.continues = self.args.folders_continue
        return "folder upload of %d files" % len(files), ["upload-file", "tree"] + flags, \
            self.UPLOAD_ROUTES + [("POST", "/api/files/create_folder")], expected

    def op_upload_paths(self):
        chunk, flags = self.upload_flags()
        names = ["p%d.bin" % i for i in range(self.rng.randint(2, 4))]
        expected = {n: read(self.local_file(n, self.rng.randint(1, 3), chunk)) for n in names}
        self.continues = self.args.folders_continue
        return "upload of %d paths" % len(names), ["upload-file"] + names + flags, self.UPLOAD_ROUTES, expected

    def seed_remote(self, parent, name, size):
        content = random_bytes(self.rng, size)
        return self.emu.add_file(parent, name, content), content

    def maybe_old_target(self, rel):
        """Sometimes a target is there before the run, with other bytes."""
        if self.rng.random() < 0.3:
            write(os.path.join(self.out, rel), b"old content of " + rel.encode())

    def overwrite_flags(self):
        self.overwrite = self.rng.random() < 0.5
        return ["-overwrite", "true"] if self.overwrite else []

    def op_download(self, ranged=False):
        size = self.rng.randint(2 * MiB, 5 * MiB) if ranged else self.rng.choice([1, 1000, 300000, 3 * MiB])
        uid, content = self.seed_remote(0, "remote.bin", size)
        self.maybe_old_target("remote.bin")
        self.downloads = {"remote.bin": content}
        self.single = True
        # Files of 1 MiB or more keep their part file when a run ends early.
        self.resumable_min = MiB
        return ("ranged download" if ranged else "download"), \
            ["download", uid, "-output", "out/"] + self.overwrite_flags(), self.DOWNLOAD_ROUTES, None

    def op_download_ranged(self):
        self.ranged_min = MiB
        return self.op_download(ranged=True)

    def op_download_batch(self):
        folder = self.emu.add_folder(0, "batch")
        self.downloads = {}
        for i in range(self.rng.randint(2, 5)):
            uid, content = self.seed_remote(folder, "b%d.bin" % i, self.rng.choice([10, 20000, 700000]))
            self.downloads["b%d.bin" % i] = content
            self.maybe_old_target("b%d.bin" % i)
        self.emu.add_file(folder, "other.txt", b"not matched")
        return "batch download of %d files" % len(self.downloads), \
            ["download", "b*.bin", "-folder-id", str(folder), "-output", "out/"] + self.overwrite_flags(), \
            self.DOWNLOAD_ROUTES, None

    def op_download_recursive(self):
        top = self.emu.add_folder(0, "rtree")
        self.downloads = {}

        def fill(folder, prefix, depth):
            for i in range(self.rng.randint(1, 3)):
                _, content = self.seed_remote(folder, "r%d.bin" % i, self.rng.choice([5, 4096, 300000]))
                self.downloads[prefix + "r%d.bin" % i] = content
            if depth < 2:
                for i in range(self.rng.randint(0, 2)):
                    sub = self.emu.add_folder(folder, "s%d" % i)
                    fill(sub, prefix + "s%d/" % i, depth + 1)

        by_name = self.rng.random() < 0.5
        fill(top, "rtree/" if by_name else "", 0)
        for rel in list(self.downloads)[:1]:
            self.maybe_old_target(rel)
        argv = ["download", "rtree", "-recursive"] if by_name else ["download", "-folder-id", str(top), "-recursive"]
        return "recursive download by %s of %d files" % ("name" if by_name else "id", len(self.downloads)), \
            argv + ["-output", "out/"] + self.overwrite_flags(), self.DOWNLOAD_ROUTES, None

    def op_cat(self):
        words = [b"alpha", b"beta\r", b"", b"\xc3\x85ngstr\xc3\xb6m", b"x" * 300]
        self.cat = b"\n".join(self.rng.choice(words) for _ in range(self.rng.choice([1, 50, 5000])))
        if self.rng.random() < 0.5:
            self.cat += b"\n"
        uid = self.emu.add_file(0, "shown.txt", self.cat)
        return "cat", ["cat", uid], self.DOWNLOAD_ROUTES, None

    def op_rm(self):
        names = ["gone%d.txt" % i for i in range(self.rng.randint(2, 4))]
        for n in names + ["kept.txt"]:
            self.emu.add_file(0, n, n.encode())
        self.removed = set(names)
        return "rm of %d names" % len(names), ["rm"] + names, \
            [("POST", "/api/v2/cli/nodes"), ("DELETE", "/api/v2/cli/nodes"), ("GET", "/api/files/cli")], None

    def op_mkdir(self):
        self.made = ["m%d" % i for i in range(self.rng.randint(1, 3))]
        if self.rng.random() < 0.5:
            self.emu.add_folder(0, self.made[0])
        return "mkdir -p of %d levels" % len(self.made), ["mkdir", "/".join(self.made), "-p"], \
            [("POST", "/api/files/create_folder"), ("GET", "/api/files/cli"), ("POST", "/api/v2/cli/nodes")], None

    # ---- checks -------------------------------------------------------
    def children(self, nodes, parent):
        return [n for n in nodes if n["parentId"] == parent and n["scope"] == "private"]

    def remote_tree(self, nodes, parent, prefix=""):
        """Closed files under a folder as {path: [uids]}, and open ones as a list."""
        closed, open_files = {}, []
        for n in self.children(nodes, parent):
            path = prefix + n["name"]
            if n["type"] == "Folder":
                c, o = self.remote_tree(nodes, n["id"], path + "/")
                for k, v in c.items():
                    closed.setdefault(k, []).extend(v)
                open_files += o
            elif n["state"] == "closed":
                closed.setdefault(path, []).append(n["uid"])
            else:
                open_files.append(path)
        return closed, open_files

    def check_upload(self, result, expected, first_close_seen):
        nodes = self.emu.nodes()
        closed, open_files = self.remote_tree(nodes, 0)
        for path, uids in closed.items():
            want = expected.get(path)
            if want is None:
                continue
            for uid in uids:
                if self.emu.content(uid) != want:
                    self.problem(f"{path} is closed on the service with other bytes than the local file ({uid})")
        if result["status"] == 0:
            for path in expected:
                if path not in closed:
                    self.problem(f"exit 0 but {path} is not closed on the service")
        if self.resumable and result is not self.outputs[0] and not first_close_seen:
            if len(closed.get("data.bin", [])) > 1:
                self.problem("the continued upload left %d closed copies" % len(closed["data.bin"]))
        if open_files:
            self.notes.append("open on the service: " + ", ".join(sorted(open_files)))
            # A continued upload leaves nothing open, but the file a lost
            # create_file reply made (the fault table in docs/TESTING.md documents that one).
            lost_create = any(r["pathPrefix"] == "/api/create_file" and (r.get("dropReply") or r.get("drop"))
                              for r in self.rules)
            if (self.args.strict_open and self.continues and result is not self.outputs[0] and result["status"] == 0
                    and not lost_create):
                self.problem("open on the service after the upload was continued: " + ", ".join(sorted(open_files)))

    def check_download(self, result, before):
        now = snapshot(self.out)
        for rel, content in self.downloads.items():
            old = before.get(rel)
            have = now.get(rel)
            if have not in (None, content, old):
                self.problem(f"out/{rel} holds neither its old content nor the whole file ({len(have)} bytes)")
            if result["status"] == 0:
                if old is not None and not self.overwrite:
                    if have != old and not (self.single and result is not self.outputs[0]):
                        self.problem(f"out/{rel} existed and -overwrite was not given, but it changed")
                elif have != content:
                    self.problem(f"exit 0 but out/{rel} does not hold the service's bytes")
        return now

    def check_debris(self, result, finished):
        """No temporary files once ztv has ended by itself or SIGINT/SIGTERM.

        A single download of the lowered resumable size keeps its part file
        when it ends early; the same command run again uses or removes it."""
        if result["signal"] == signal.SIGKILL and not finished:
            return
        kept = lambda rel: (not finished and self.single and result["status"] != 0 and rel.startswith(".remote.bin.")
                            and rel.endswith(".partial"))
        for folder, allowed in ((self.out, set(self.downloads or {}) | {"keep.txt"}), (self.tmp, set())):
            for rel in snapshot(folder):
                if rel not in allowed and not kept(rel):
                    self.problem(f"left behind: {os.path.relpath(os.path.join(folder, rel), self.root)}")

    def check_key(self):
        needle = self.key.encode()
        for r in self.outputs:
            if needle in r["out"] or needle in r["err"]:
                self.problem("the key appears in the output of " + " ".join(r["argv"]))
        config = os.path.join(self.home, ".ztv_config")
        for top, _, files in os.walk(self.root):
            if top.startswith(self.emu.data):
                continue
            for name in files:
                full = os.path.join(top, name)
                if full != config and not os.path.islink(full) and needle in read(full):
                    self.problem("the key is in " + os.path.relpath(full, self.root))
        for e in self.emu.journal():
            if e["path"].startswith("/storage/") and "authorization" in e["headers"]:
                self.problem("a storage request carried the key: " + e["method"] + " " + e["path"])

    def check_signal_status(self, result):
        # 128 + the signal, or ended by the signal itself (what a shell reports
        # the same way), or ztv's own status when it was ending anyway.
        sig = result["signal"]
        if sig is not None and result["status"] not in (128 + sig, -sig, 0, 1):
            self.problem(f"status {result['status']} after {signal.Signals(result['signal']).name}")

    def check(self, result, expected, before, finished, first_close_seen):
        self.check_signal_status(result)
        quiet = not self.rules and result["signal"] is None and (result is not self.outputs[0] or not self.kill)
        refused = self.single and self.downloads and before.get("remote.bin") is not None and not self.overwrite
        if quiet and result["status"] != 0 and not refused and result is self.outputs[0]:
            self.problem(f"status {result['status']} without any fault")
        if expected is not None:
            self.check_upload(result, expected, first_close_seen)
            for rel, content in expected.items():
                local = os.path.join(self.work, rel)
                if os.path.exists(local) and read(local) != content:
                    self.problem(f"the local file {rel} changed")
        if self.downloads is not None:
            self.check_download(result, before)
        if self.cat is not None and result["status"] == 0 and result["out"] != lines_of(self.cat):
            self.problem("exit 0 but cat printed other bytes than the file holds")
        if self.removed is not None:
            names = {n["name"] for n in self.children(self.emu.nodes(), 0)}
            if "kept.txt" not in names:
                self.problem("rm removed a file it was not given")
            if result["status"] == 0 and names & self.removed:
                self.problem("exit 0 but not removed: " + ", ".join(sorted(names & self.removed)))
        if self.made is not None:
            self.check_mkdir(result)
        if read(os.path.join(self.out, "keep.txt")) != b"the user's own file":
            self.problem("a file of the user's beside the targets changed")
        self.check_debris(result, finished)

    def check_mkdir(self, result):
        nodes = self.emu.nodes()
        parent = 0
        for name in self.made:
            same = [n for n in self.children(nodes, parent) if n["name"] == name]
            if len(same) > 1:
                self.problem(f"mkdir -p made {len(same)} folders named {name}")
            if not same:
                if result["status"] == 0:
                    self.problem(f"exit 0 but folder {name} is missing")
                return
            parent = same[0]["id"]

    # ---- the run ------------------------------------------------------
    def execute(self):
        self.root = tempfile.mkdtemp(prefix="ztv-campaign-", dir=self.args.workdir)
        self.home, self.work, self.tmp = (os.path.join(self.root, d) for d in ("home", "work", "tmp"))
        self.out = os.path.join(self.work, "out")
        for d in (self.home, self.tmp, self.out):
            os.makedirs(d)
        write(os.path.join(self.out, "keep.txt"), b"the user's own file")
        self.ranged_min = 256 * MiB
        self.resumable_min = 64 * MiB
        self.stdin = None
        self.resumable = self.continues = False
        self.downloads = self.cat = self.removed = self.made = None
        self.overwrite = self.single = False
        self.emu = Emulator(self.args.emulator, self.root, self.key)
        try:
            with open(os.path.join(self.home, ".ztv_config"), "w") as f:
                json.dump({"key": self.key, "server": self.emu.server, "scope": "private"}, f)
            os.chmod(os.path.join(self.home, ".ztv_config"), 0o600)
            self.label, argv, routes, expected = self.draw_operation()()
            self.rules = self.draw_faults(routes)
            self.kill, slow = self.draw_kill()
            self.emu.faults(self.rules + slow)
            before = snapshot(self.out)
            first = self.ztv(argv, self.stdin, self.kill)
            closes = [e for e in self.emu.journal() if "close" in e["path"] and e["status"] in (0, 200)]
            # A download that failed is run again too: what it kept must be
            # used or removed.
            ends_early = first["signal"] is not None or (self.single and first["status"] != 0)
            self.check(first, expected, before, not ends_early, bool(closes))
            if ends_early:
                self.emu.faults([])
                # An upload whose files were all closed before the signal took
                # effect (even one ended by it on its way out) is finished:
                # the same command again is a new upload (its folder then
                # exists). Only an unfinished one must be finished by it.
                finished_before = expected is not None and set(expected) <= set(self.remote_tree(self.emu.nodes(), 0)[0])
                again = self.ztv(argv, self.stdin)
                if self.continues and first["status"] != 0 and not finished_before and again["status"] != 0:
                    self.problem(f"the same upload run again after the signal ended with status {again['status']}")
                self.check(again, expected, before, True, bool(closes))
            self.check_key()
        finally:
            self.emu.stop()
        return not self.problems

    def describe(self):
        lines = [f"run {self.index} of seed {self.seed}: {self.label}",
                 "  faults: " + json.dumps(self.rules)]
        if self.kill:
            lines.append(f"  signal: {signal.Signals(self.kill[0]).name} after {self.kill[1]:.2f} s")
        for r in self.outputs:
            lines.append(f"  ztv {' '.join(r['argv'])} -> status {r['status']} in {r['seconds']} s")
            for text in (r["out"][-600:], r["err"][-600:]):
                if text.strip():
                    lines.append("    | " + text.decode(errors="replace").strip().replace("\n", "\n    | "))
        lines += ["  PROBLEM: " + p for p in self.problems]
        lines.append(f"  again: {sys.executable} {os.path.abspath(__file__)} --ztv {self.args.ztv} "
                     f"--emulator {self.args.emulator} --seed {self.seed} --only {self.index} --keep")
        return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--ztv", required=True)
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--seed", default=None, help="a number or text; random when not given")
    parser.add_argument("--runs", type=int, default=100)
    parser.add_argument("-j", type=int, default=2, dest="jobs")
    parser.add_argument("--only", type=int, default=None, help="replay this run of the seed alone")
    parser.add_argument("--keep", action="store_true", help="keep the folders of failed runs")
    parser.add_argument("--workdir", default=None)
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--strict-open", action="store_true",
                        help="fail a continued upload that leaves any file open on the service")
    parser.add_argument("--folders-continue", action="store_true",
                        help="also expect an interrupted folder or several-path upload to be finished by a second run")
    args = parser.parse_args()
    args.ztv, args.emulator = os.path.abspath(args.ztv), os.path.abspath(args.emulator)
    seed = args.seed if args.seed is not None else str(random.SystemRandom().randrange(1 << 32))
    indexes = [args.only] if args.only is not None else list(range(args.runs))
    print(f"seed {seed}, {len(indexes)} run(s), {args.jobs} at a time", flush=True)

    def one(index):
        run = Run(args, seed, index)
        try:
            ok = run.execute()
        except Exception as e:  # a broken run is a failed run, with its reason
            run.problems.append(f"the run itself failed: {e!r}")
            run.label = getattr(run, "label", "?")
            run.rules = getattr(run, "rules", [])
            run.kill = getattr(run, "kill", None)
            ok = False
        if hasattr(run, "root") and (ok or not args.keep):
            shutil.rmtree(run.root, ignore_errors=True)
        elif hasattr(run, "root"):
            run.problems.append("its folders are kept in " + run.root)
        return run, ok

    passed = failed = faulted = killed = 0
    kinds = {}
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for run, ok in pool.map(one, indexes):
            kind = getattr(run, "kind", "?")
            kinds.setdefault(kind, [0, 0])[0 if ok else 1] += 1
            faulted += bool(run.rules)
            killed += run.kill is not None
            if ok:
                passed += 1
                if args.verbose:
                    print(run.describe(), flush=True)
            else:
                failed += 1
                print(run.describe(), flush=True)
    total = passed + failed
    print(f"{total} runs in {time.monotonic() - started:.0f} s: {faulted} with faults, {killed} with a signal")
    for kind, (ok, bad) in sorted(kinds.items()):
        print(f"  {kind}: {ok} passed" + (f", {bad} failed" if bad else ""))
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
