#!/usr/bin/python3
"""A real SMTP server on loopback for the mail tests (aiosmtpd).

Listens on 127.0.0.1 at an ephemeral port and prints "PORT <n>" once it
accepts connections. Every message it accepts is parsed back with Python's
own mail parser and written to the output folder as one file of
"key<TAB>value" lines (values escape backslash, tab, CR and LF), written
under a temporary name and renamed, so a reader never sees half a file.
Ends when its standard input closes (the test ended or died) or on SIGTERM.
"""
import argparse
import asyncio
import email
import logging
import email.policy
import os
import ssl
import sys
import threading
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def escape(text):
    return (text.replace("\\", "\\\\").replace("\t", "\\t")
            .replace("\r", "\\r").replace("\n", "\\n"))


class Recorder:
    def __init__(self, outdir, refuse):
        self.outdir = outdir
        self.refuse = refuse
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.refuse == "rcpt":
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.refuse == "data":
            return "554 5.7.1 Message refused"
        raw = envelope.original_content or envelope.content
        parsed = email.message_from_bytes(raw, policy=email.policy.default)
        plain = email.message_from_bytes(raw, policy=email.policy.compat32)
        lines = [("mail_from", envelope.mail_from)]
        lines += [("rcpt", r) for r in envelope.rcpt_tos]
        lines.append(("tls", "1" if session.ssl else "0"))
        login = ""
        if isinstance(session.auth_data, LoginPassword):
            login = session.auth_data.login.decode("utf-8", "replace")
        lines.append(("auth_login", login))
        lines.append(("subject", str(parsed["subject"] or "")))
        lines.append(("from", str(parsed["from"] or "")))
        lines.append(("to", str(parsed["to"] or "")))
        lines += [("header", name) for name in plain.keys()]
        lines.append(("content_type", parsed.get_content_type()))
        lines.append(("charset", str(parsed.get_content_charset() or "")))
        lines.append(("body", parsed.get_content()))
        lines.append(("raw", raw.decode("utf-8", "replace")))
        self.count += 1
        name = os.path.join(self.outdir, "mail-%05d" % self.count)
        with open(name + ".tmp", "w", encoding="utf-8") as f:
            for key, value in lines:
                f.write(key + "\t" + escape(value) + "\n")
        os.rename(name + ".tmp", name + ".txt")
        return "250 OK"


async def refuse_everything(reader, writer):
    writer.write(b"554 5.3.2 No service here\r\n")
    await writer.drain()
    writer.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--outdir", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--require-starttls", action="store_true")
    ap.add_argument("--user")
    ap.add_argument("--password")
    ap.add_argument("--auth-require-tls", action="store_true")
    ap.add_argument("--refuse", choices=["none", "greeting", "rcpt", "data"], default="none")
    args = ap.parse_args()
    # The tests provoke failures on purpose; the server's own log of them is noise.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.CRITICAL + 1)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    if args.refuse == "greeting":
        server = loop.run_until_complete(
            asyncio.start_server(refuse_everything, "127.0.0.1", 0))
    else:
        tls = None
        if args.cert:
            tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            tls.load_cert_chain(args.cert, args.key)
        authenticator = None
        if args.user is not None:
            def authenticator(server, session, envelope, mechanism, auth_data):
                ok = (isinstance(auth_data, LoginPassword)
                      and auth_data.login == args.user.encode()
                      and auth_data.password == args.password.encode())
                # Not handled: the server answers a refusal with 535 itself.
                return AuthResult(success=ok, handled=False,
                                  auth_data=auth_data if ok else None)
        recorder = Recorder(args.outdir, args.refuse)

        def factory():
            return SMTP(recorder, hostname="localhost", ident="quillon-test-smtpd",
                        tls_context=tls, require_starttls=args.require_starttls,
                        authenticator=authenticator,
                        auth_require_tls=args.auth_require_tls,
                        auth_required=args.user is not None, loop=loop)

        server = loop.run_until_complete(loop.create_server(factory, "127.0.0.1", 0))

    port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)

    def watch_stdin():
        sys.stdin.buffer.read()
        loop.call_soon_threadsafe(loop.stop)

    threading.Thread(target=watch_stdin, daemon=True).start()
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    main()
