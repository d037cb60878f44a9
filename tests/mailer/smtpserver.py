"""A loopback SMTP server for the mailer's tests (aiosmtpd).

Stores each accepted message as <dir>/<n>.eml, preceded by the lines
"X-Rcpt: <address>" and "X-Session: <connection>". It can refuse recipients
for good (550), refuse them for a while (451), drop the connection at the
recipient of the first messages (before any data), store the first messages
and then drop the connection without answering, answer the data late, refuse every login, and
speak TLS (from the first byte, or after STARTTLS).
Prints READY once it listens; stops on SIGTERM.
"""
import argparse
import asyncio
import os
import signal
import ssl
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


class Handler:
    def __init__(self, args):
        self.dir = args.dir
        self.refuse = {a.lower() for a in args.refuse}
        self.tempfail = {}
        for item in args.tempfail:
            address, count = item.rsplit(":", 1)
            self.tempfail[address.lower()] = int(count)
        self.drop = args.drop
        self.drop_at_rcpt = args.drop_at_rcpt
        self.data_delay = args.data_delay
        self.count = 0
        self.lock = threading.Lock()

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.drop_at_rcpt > 0:
            self.drop_at_rcpt -= 1
            server.transport.close()
            return "250 2.1.5 lost"  # never reaches the client
        key = address.lower()
        if key in self.refuse:
            return "550 5.1.1 <%s>: Recipient address rejected: no such user" % address
        if self.tempfail.get(key, 0) > 0:
            self.tempfail[key] -= 1
            return "451 4.7.1 <%s>: try again later" % address
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.data_delay > 0:
            # A hidden marker tells the test that a message is in flight.
            open(os.path.join(self.dir, ".data-started"), "w").close()
            await asyncio.sleep(self.data_delay)
        with self.lock:
            self.count += 1
            n = self.count
        path = os.path.join(self.dir, "%05d.eml" % n)
        with open(path + ".part", "wb") as f:
            for rcpt in envelope.rcpt_tos:
                f.write(b"X-Rcpt: " + rcpt.encode() + b"\r\n")
            f.write(b"X-Session: %d\r\n" % id(session))
            f.write(envelope.original_content)
        os.rename(path + ".part", path)
        if self.drop > 0:
            # The message is taken, but the answer never reaches the client.
            self.drop -= 1
            server.transport.close()
            return "250 2.0.0 lost"
        return "250 2.0.0 Ok: queued as %d" % n


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--tempfail", action="append", default=[], help="address:count")
    parser.add_argument("--drop", type=int, default=0,
                        help="store the first messages, then close without answering")
    parser.add_argument("--drop-at-rcpt", type=int, default=0,
                        help="close the connection at the recipient of the first messages")
    parser.add_argument("--data-delay", type=float, default=0,
                        help="seconds to wait before answering the end of the data")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"),
                        help="TLS from the first byte (SMTPS)")
    parser.add_argument("--starttls", nargs=2, metavar=("CERT", "KEY"),
                        help="offer and require STARTTLS")
    parser.add_argument("--refuse-login", action="store_true",
                        help="offer AUTH without TLS and refuse every login")
    args = parser.parse_args()
    options = {}
    if args.refuse_login:
        def refuse(server, session, envelope, mechanism, auth_data):
            return AuthResult(success=False, handled=False)

        options = dict(auth_require_tls=False, auth_required=True, authenticator=refuse)
    for pair, key in ((args.tls, "ssl_context"), (args.starttls, "tls_context")):
        if pair:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(pair[0], pair[1])
            options[key] = context
    if args.starttls:
        options["require_starttls"] = True
    controller = Controller(Handler(args), hostname="127.0.0.1", port=args.port, **options)
    controller.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    print("READY", flush=True)
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
