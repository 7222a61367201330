#!/usr/bin/env python3
"""A mail server on 127.0.0.1 for the report mail tests.

Listens on a free port, writes that port to --port-file once it accepts
connections, and saves every message it accepts in --maildir as
msg-N.eml (the bytes as received) and msg-N.txt (what a mail reader would
show: envelope, header fields with encoded words decoded, and the body in
its charset, all as UTF-8).  Optionally requires AUTH LOGIN with one login
and password, and offers STARTTLS or speaks TLS from the first byte with
the given certificate.  Runs until SIGTERM.

With --split-mbox FILE it serves nothing: it writes each message of the
mailbox FILE (as another mail server delivered it) to --maildir the same
way, taking the envelope from the Return-path and Envelope-to fields, and
ends.
"""
import argparse
import asyncio
import mailbox
import os
import signal
import ssl
from email import message_from_bytes
from email.header import decode_header, make_header

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def save(maildir, number, raw, mail_from, rcpt_tos):
    """Writes msg-N.eml (`raw`) and msg-N.txt (as a mail reader shows it)."""
    base = os.path.join(maildir, "msg-%d" % number)
    message = message_from_bytes(raw)
    charset = message.get_content_charset() or "ascii"
    lines = [
        "envelope-from: %s" % mail_from,
        "envelope-to: %s" % ",".join(rcpt_tos),
    ]
    for field in ("From", "To", "Reply-To", "Subject", "Content-Type"):
        value = message.get(field)
        if value is not None:
            value = str(make_header(decode_header(value)))
        lines.append("%s: %s" % (field.lower(), value))
    body = message.get_payload(decode=True).decode(charset)
    summary = "\n".join(lines) + "\n\n" + body
    # Written under temporary names first so that a reader never sees
    # half a message.
    write(base + ".eml", raw)
    write(base + ".txt", summary.encode("utf-8"))


class Mailbox:
    def __init__(self, maildir):
        self.maildir = maildir
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        raw = envelope.original_content or envelope.content
        save(self.maildir, self.count, raw, envelope.mail_from,
             envelope.rcpt_tos)
        return "250 2.0.0 Ok: saved as msg-%d" % self.count


def split_mbox(path, maildir):
    if not os.path.exists(path):
        return  # nothing was delivered
    box = mailbox.mbox(path, create=False)
    for number, key in enumerate(box.keys(), start=1):
        # As it went over the wire: the mailbox keeps LF line ends.
        raw = box.get_bytes(key).replace(b"\n", b"\r\n")
        message = message_from_bytes(raw)
        save(maildir, number, raw,
             message.get("Return-path", "").strip("<>"),
             [message.get("Envelope-to", "")])


def write(path, data):
    with open(path + ".part", "wb") as file:
        file.write(data)
    os.rename(path + ".part", path)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port-file")
    parser.add_argument("--maildir", required=True)
    parser.add_argument("--split-mbox")
    parser.add_argument("--tls", choices=("none", "starttls", "smtps"),
                        default="none")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--login")
    parser.add_argument("--password")
    options = parser.parse_args()
    if options.split_mbox:
        split_mbox(options.split_mbox, options.maildir)
        return

    context = None
    if options.tls != "none":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(options.cert, options.key)

    def authenticate(server, session, envelope, mechanism, auth_data):
        good = (isinstance(auth_data, LoginPassword)
                and auth_data.login == options.login.encode()
                and auth_data.password == options.password.encode())
        # handled=False: the server itself answers a failure with 535.
        return AuthResult(success=good, handled=False)

    mailbox = Mailbox(options.maildir)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def connection():
        # A fixed host name: the default would ask the resolver.
        return SMTP(
            mailbox,
            hostname="mail.test",
            tls_context=context if options.tls == "starttls" else None,
            require_starttls=options.tls == "starttls",
            auth_required=options.login is not None,
            # Over implicit TLS the server does not know it is encrypted.
            auth_require_tls=options.tls == "starttls",
            authenticator=authenticate if options.login is not None else None,
            loop=loop)

    server = loop.run_until_complete(loop.create_server(
        connection, host="127.0.0.1", port=0,
        ssl=context if options.tls == "smtps" else None))
    port = server.sockets[0].getsockname()[1]
    write(options.port_file, b"%d\n" % port)
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.add_signal_handler(signal.SIGINT, loop.stop)
    try:
        loop.run_forever()
    finally:
        server.close()
        loop.run_until_complete(server.wait_closed())
        loop.close()


if __name__ == "__main__":
    main()
