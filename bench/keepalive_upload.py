#!/usr/bin/env python3
"""Reference for bench/many_files.sh: uploads a folder of files with the
requests `ztv upload-file FOLDER` makes, on kept-alive connections.

One folder (create_folder, then set_tags), then every file with WORKERS
threads (ztv sends four files at once): create_file, set_tags, the chunk's
upload-url, the PUT to the signed storage address with the headers it
prescribes, close_file. Each thread keeps one connection to the service and
one to the storage host for all its files.

usage: keepalive_upload.py SERVER CERT KEY FOLDER [WORKERS]
"""

import hashlib
import http.client
import json
import os
import ssl
import sys
import threading
import urllib.parse

server, cert, key, folder = sys.argv[1:5]
workers = int(sys.argv[5]) if len(sys.argv) > 5 else 4
context = ssl.create_default_context(cafile=cert)
api_headers = {
    "User-Agent": "Zentrova CLI/2.12.0 (linux/amd64)",
    "Authorization": "Key " + key,
    "Content-Type": "application/json",
}


class Connections:
    """One kept-alive connection per host, opened again when the server
    closed it."""

    def __init__(self):
        self.open = {}

    def request(self, method, url, body=None, headers=None):
        parts = urllib.parse.urlsplit(url)
        target = parts.path + ("?" + parts.query if parts.query else "")
        for attempt in (1, 2):
            conn = self.open.get(parts.netloc)
            if conn is None:
                conn = http.client.HTTPSConnection(parts.netloc, context=context)
                self.open[parts.netloc] = conn
            try:
                conn.request(method, target, body=body, headers=headers or {})
                reply = conn.getresponse()
                data = reply.read()
            except (OSError, http.client.HTTPException):
                # The server closed a connection (after its 1,000th request,
                # or idle): once more on a new one.
                conn.close()
                del self.open[parts.netloc]
                if attempt == 2:
                    raise
                continue
            if reply.status // 100 != 2:
                raise RuntimeError(f"{method} {target}: {reply.status} {data[:200]!r}")
            return data
        return b""

    def api(self, method, path, payload=None):
        body = None if payload is None else json.dumps(payload)
        return json.loads(self.request(method, "https://" + server + path, body, api_headers) or b"null")


def upload(conns, path, folder_id):
    data = open(path, "rb").read()
    md5 = hashlib.md5(data).hexdigest()
    created = conns.api("POST", "/api/create_file", {
        "name": os.path.basename(path), "description": "", "folder_id": folder_id,
        "scope": "", "parent_type": "", "parent_id": ""})
    uid = created["id"]
    conns.api("POST", "/api/set_tags", {"taggable_uid": uid, "tags": "CLI_created"})
    signed = conns.api("GET", f"/api/v2/files/{uid}/upload-url?index=1&md5={md5}&size={len(data)}")
    conns.request("PUT", signed["url"], data, signed.get("headers") or {})
    conns.api("POST", "/api/close_file", {"id": uid})


def main():
    top = Connections()
    made = top.api("POST", "/api/files/create_folder", {"name": os.path.basename(folder.rstrip("/"))})
    folder_id = str(made.get("id") or made.get("folder_id"))
    top.api("POST", "/api/set_tags", {"taggable_folder_id": folder_id, "tags": "CLI_created"})
    paths = sorted(os.path.join(folder, name) for name in os.listdir(folder))
    lock = threading.Lock()
    failures = []

    def work():
        conns = Connections()
        while True:
            with lock:
                if not paths:
                    return
                path = paths.pop()
            try:
                upload(conns, path, folder_id)
            except Exception as e:  # reported, the others go on, as ztv does
                with lock:
                    failures.append(f"{path}: {e}")

    threads = [threading.Thread(target=work) for _ in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for f in failures:
        print(f, file=sys.stderr)
    print(folder_id)
    sys.exit(1 if failures else 0)


main()
