#!/usr/bin/python3
"""A real HTTP server on loopback for the HTTP client tests, able to misbehave.

Listens on 127.0.0.1 at an ephemeral port and prints "PORT <n>" once it
accepts connections. Answers each request by its path from a JSON file of
routes (re-read for every request, so a test may change it between
exchanges); an unknown path gets 404. Every request is recorded byte for byte
in the output folder as NNNN.req; a multipart form body is also parsed with
Python's own mail parser into NNNN.form.json (name, filename, type, size,
md5 of each part). Files are written under a temporary name and renamed.

A route is an object with any of:
  status, reason        the status line (200 OK)
  body | body_size      the body as text, or that many bytes of a pattern
  mode                  "length" (Content-Length), "chunked" or "close"
  headers               further header lines
  close_after           send the headers, then only this many body bytes, then close
  raw                   send this text instead of a reply, then close
  silent                read the request, never answer (until the client leaves)
  trickle_ms            send the body in 64-byte pieces, one every trickle_ms
  endless               after the headers (no length; the close would end it),
                        send body bytes until the client leaves; with
                        trickle_ms in 64-byte pieces
A client that leaves before its reply was sent whole (or, for "silent", at
all) is noted as NNNN.left.
Ends when its standard input closes or on SIGTERM.
"""
import argparse
import email
import email.policy
import hashlib
import json
import os
import socket
import socketserver
import sys
import threading
import time


def pattern(n):
    return bytes((i * 7 + 3) % 256 for i in range(n))


class State:
    def __init__(self, routes, outdir):
        self.routes = routes
        self.outdir = outdir
        self.lock = threading.Lock()
        self.count = 0

    def next_name(self):
        with self.lock:
            self.count += 1
            return "%04d" % self.count

    def write(self, name, data):
        tmp = os.path.join(self.outdir, "." + name + ".tmp")
        with open(tmp, "wb") as f:
            f.write(data)
        os.rename(tmp, os.path.join(self.outdir, name))

    def route(self, path):
        try:
            with open(self.routes, "r", encoding="utf-8") as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        return routes.get(path)


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece:
            return data, None, {}
        data += piece
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    headers = {}
    for line in lines[1:]:
        k, _, v = line.partition(b":")
        headers[k.strip().lower().decode("latin-1")] = v.strip().decode("latin-1")
    length = int(headers.get("content-length", "0") or "0")
    while len(rest) < length:
        piece = conn.recv(min(1 << 20, length - len(rest)))
        if not piece:
            break
        rest += piece
    return head + b"\r\n\r\n" + rest, lines[0].decode("latin-1"), headers


def form_parts(headers, body):
    ctype = headers.get("content-type", "")
    if not ctype.startswith("multipart/"):
        return None
    raw = ("Content-Type: " + ctype + "\r\n\r\n").encode("latin-1") + body
    msg = email.message_from_bytes(raw, policy=email.policy.HTTP)
    parts = []
    for part in msg.iter_parts():
        payload = part.get_payload(decode=True) or b""
        parts.append({
            "name": part.get_param("name", header="content-disposition"),
            "filename": part.get_filename(),
            "type": part.get_content_type(),
            "size": len(payload),
            "md5": hashlib.md5(payload).hexdigest(),
        })
    return parts


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        state = self.server.state
        conn = self.request
        while True:
            data, request_line, headers = read_request(conn)
            if request_line is None:
                return
            name = state.next_name()
            state.write(name + ".req", data)
            body = data.partition(b"\r\n\r\n")[2]
            parts = form_parts(headers, body)
            if parts is not None:
                state.write(name + ".form.json", json.dumps(parts).encode())
            path = request_line.split(" ")[1] if " " in request_line else ""
            r = state.route(path)
            if r is None:
                r = {"status": 404, "body": "not found"}
            try:
                answered = self.answer(conn, r)
            except OSError:
                answered = False
                r = dict(r, left=True)
            if r.get("left"):
                # The client went away before the reply was complete.
                state.write(name + ".left", b"")
            if not answered:
                return
            if headers.get("connection", "").lower() == "close":
                return

    def answer(self, conn, r):
        """Sends the reply; False when the connection is to end."""
        if r.get("silent"):
            while conn.recv(65536):
                pass
            r["left"] = True
            return False
        if "raw" in r:
            conn.sendall(r["raw"].encode("utf-8"))
            return False
        status = r.get("status", 200)
        reason = r.get("reason", "OK" if status == 200 else "Status")
        body = pattern(r["body_size"]) if "body_size" in r else r.get("body", "").encode("utf-8")
        mode = "close" if r.get("endless") else r.get("mode", "length")
        head = ["HTTP/1.1 %d %s" % (status, reason)] + r.get("headers", [])
        if mode == "length":
            head.append("Content-Length: %d" % len(body))
        elif mode == "chunked":
            head.append("Transfer-Encoding: chunked")
        else:
            head.append("Connection: close")
        conn.sendall(("\r\n".join(head) + "\r\n\r\n").encode("latin-1"))
        if r.get("endless"):
            piece = pattern(64 if "trickle_ms" in r else 65536)
            while True:  # ends with the OSError of a client that left
                conn.sendall(piece)
                if "trickle_ms" in r:
                    time.sleep(r["trickle_ms"] / 1000.0)
        if "close_after" in r:
            conn.sendall(body[: r["close_after"]])
            conn.shutdown(socket.SHUT_RDWR)
            return False
        if mode == "chunked":
            for i in range(0, len(body), 1000):
                piece = body[i:i + 1000]
                conn.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
            conn.sendall(b"0\r\n\r\n")
        elif "trickle_ms" in r:
            for i in range(0, len(body), 64):
                conn.sendall(body[i:i + 64])
                time.sleep(r["trickle_ms"] / 1000.0)
        else:
            conn.sendall(body)
        if mode == "close":
            conn.shutdown(socket.SHUT_RDWR)
            return False
        return True


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--routes", required=True)
    ap.add_argument("--outdir", required=True)
    args = ap.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.state = State(args.routes, args.outdir)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        while sys.stdin.buffer.read(1):
            pass
    except KeyboardInterrupt:
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
