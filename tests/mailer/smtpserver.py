"""A loopback SMTP server for the mailer's tests (aiosmtpd).

Stores each accepted message as <dir>/<n>-<pid>.eml, preceded by the lines
"X-Rcpt: <address>" and "X-Session: <connection>". It can refuse recipients
for good (550), refuse them for a while (451), drop the connection at the
recipient of the first messages (before any data), drop it in the middle of
the data of the first messages (with a small receive buffer, so that the end
of the message never reaches this machine), store the first messages and
then drop the connection without answering, answer the data late, refuse
the data of some recipients at its end (and then, as some servers do, keep the
refused transaction open, answering the next MAIL with 503 until RSET), refuse
every login, greylist every recipient for its first seconds (451 4.7.1), speak TLS (from the first byte, or after STARTTLS), and run as
a supervisor that kills its server (SIGKILL) and starts it again on the same
port after every few messages.
Prints READY once it listens; stops on SIGTERM.
"""
import argparse
import asyncio
import os
import random
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult


class Handler:
    def __init__(self, args):
        self.dir = args.dir
        self.refuse = {a.lower() for a in args.refuse}
        self.refuse_policy = {a.lower() for a in args.refuse_policy}
        self.refuse_bare = {a.lower() for a in args.refuse_bare}
        self.tempfail = {}
        for item in args.tempfail:
            address, count = item.rsplit(":", 1)
            self.tempfail[address.lower()] = int(count)
        self.drop = args.drop
        self.drop_at_rcpt = args.drop_at_rcpt
        self.data_delay = args.data_delay
        self.refuse_data = {a.lower() for a in args.refuse_data}
        self.keep_refused = args.keep_refused_transaction
        self.stuck_at_start = args.stuck_at_start
        self.refuse_ehlo = args.refuse_ehlo
        self.greylist = args.greylist
        self.first_seen = {}
        self.drop_mid_data = args.drop_mid_data
        # Numbering goes on after the messages of a server that ran before.
        self.count = len([n for n in os.listdir(self.dir) if n.endswith(".eml")])
        self.lock = threading.Lock()

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.drop_at_rcpt > 0:
            self.drop_at_rcpt -= 1
            server.transport.close()
            return "250 2.1.5 lost"  # never reaches the client
        key = address.lower()
        if key in self.refuse:
            return "550 5.1.1 <%s>: Recipient address rejected: no such user" % address
        if key in self.refuse_policy:
            return "550 5.7.1 <%s>: Recipient address rejected: Access denied" % address
        if key in self.refuse_bare:
            return "550 Mailbox unavailable"
        if self.greylist > 0:
            first = self.first_seen.setdefault(key, time.monotonic())
            if time.monotonic() - first < self.greylist:
                with open(os.path.join(self.dir, ".greylisted"), "a") as f:
                    f.write(key + "\n")
                return "451 4.7.1 <%s>: Recipient address rejected: Greylisted, try again later" % address
        if self.tempfail.get(key, 0) > 0:
            self.tempfail[key] -= 1
            return "451 4.7.1 <%s>: try again later" % address
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 OK"

    async def handle_DATA(self, server, session, envelope):
        if any(r.lower() in self.refuse_data for r in envelope.rcpt_tos):
            if self.keep_refused:
                server.stuck = True
            return "550 5.7.1 Message content rejected"
        if self.data_delay > 0:
            # A hidden marker tells the test that a message is in flight.
            open(os.path.join(self.dir, ".data-started"), "w").close()
            await asyncio.sleep(self.data_delay)
        with self.lock:
            self.count += 1
            n = self.count
        path = os.path.join(self.dir, "%05d-%d.eml" % (n, os.getpid()))
        with open(path + ".part", "wb") as f:
            for rcpt in envelope.rcpt_tos:
                f.write(b"X-Rcpt: " + rcpt.encode() + b"\r\n")
            f.write(b"X-Session: %d\r\n" % id(session))
            f.write(b"X-Helo: " + (session.host_name or "").encode() + b"\r\n")
            f.write(envelope.original_content)
        os.rename(path + ".part", path)
        if self.drop > 0:
            # The message is taken, but the answer never reaches the client.
            self.drop -= 1
            server.transport.close()
            return "250 2.0.0 lost"
        return "250 2.0.0 Ok: queued as %d" % n


class DroppingSMTP(SMTP):
    """Closes the connection after the first bytes of the data of the first messages;
    after a refusal at the end of the data, may keep the transaction until RSET."""

    stuck = False

    def __init__(self, handler, *args, **kwargs):
        super().__init__(handler, *args, **kwargs)
        self.stuck = handler.stuck_at_start
        self.refuse_ehlo = handler.refuse_ehlo

    async def smtp_EHLO(self, hostname):
        if self.refuse_ehlo:
            # An old server: the client falls back to HELO.
            await self.push("502 5.5.2 Error: command not recognized")
            return
        return await super().smtp_EHLO(hostname)

    async def smtp_MAIL(self, arg):
        if self.stuck:
            await self.push("503 5.5.1 Error: nested MAIL command")
            return
        return await super().smtp_MAIL(arg)

    async def smtp_RSET(self, arg):
        self.stuck = False
        return await super().smtp_RSET(arg)

    async def smtp_DATA(self, arg):
        handler = self.event_handler
        if handler.drop_mid_data > 0 and self.envelope.rcpt_tos:
            handler.drop_mid_data -= 1
            await self.push("354 End data with <CR><LF>.<CR><LF>")
            await self._reader.read(2048)
            self.transport.abort()
            return
        return await super().smtp_DATA(arg)


class TestController(Controller):
    def __init__(self, handler, rcvbuf=0, **kwargs):
        super().__init__(handler, **kwargs)
        self.rcvbuf = rcvbuf

    def factory(self):
        return DroppingSMTP(self.handler, **self.SMTP_kwargs)

    def _create_server(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if self.rcvbuf:
            # Inherited by every accepted connection: the client cannot send far ahead.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.rcvbuf)
        sock.bind((self.hostname, self.port))
        sock.setblocking(False)
        return self.loop.create_server(self._factory_invoker, sock=sock, ssl=self.ssl_context)


def supervise(args):
    """Runs the server as a child, kills it after every `restart_after` stored messages
    (at a random moment a little later) and starts it again, `restarts` times."""
    argv = [a for a in sys.argv[1:]]
    for option in ("--restart-after", "--restarts"):
        while option in argv:
            i = argv.index(option)
            del argv[i:i + 2]
    command = [sys.executable, os.path.abspath(__file__)] + argv
    # A plain flag: an Event set from a signal handler can deadlock with its own wait.
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))

    def start():
        child = subprocess.Popen(command, stdout=subprocess.PIPE)
        child.stdout.readline()  # READY
        return child

    def stored():
        return len([n for n in os.listdir(args.dir) if n.endswith(".eml")])

    child = start()
    print("READY", flush=True)
    restarts = 0
    while not stop:
        if restarts < args.restarts and stored() >= (restarts + 1) * args.restart_after:
            time.sleep(random.uniform(0, 0.03))
            child.kill()
            child.wait()
            restarts += 1
            with open(os.path.join(args.dir, ".restarts"), "w") as f:
                f.write(str(restarts))
            time.sleep(0.3)
            child = start()
        time.sleep(0.002)
    child.terminate()
    child.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--refuse-policy", action="append", default=[],
                        help="refuse this recipient by policy (550 5.7.1)")
    parser.add_argument("--refuse-bare", action="append", default=[],
                        help="refuse this recipient with a bare 550, no enhanced code")
    parser.add_argument("--tempfail", action="append", default=[], help="address:count")
    parser.add_argument("--drop", type=int, default=0,
                        help="store the first messages, then close without answering")
    parser.add_argument("--drop-at-rcpt", type=int, default=0,
                        help="close the connection at the recipient of the first messages")
    parser.add_argument("--drop-mid-data", type=int, default=0,
                        help="close the connection after 2 KB of the data of the first messages")
    parser.add_argument("--rcvbuf", type=int, default=0,
                        help="receive buffer of each connection, bytes (0: the system's)")
    parser.add_argument("--restart-after", type=int, default=0,
                        help="kill and restart the server after every N stored messages")
    parser.add_argument("--restarts", type=int, default=0, help="how many times to restart")
    parser.add_argument("--data-delay", type=float, default=0,
                        help="seconds to wait before answering the end of the data")
    parser.add_argument("--refuse-data", action="append", default=[],
                        help="refuse the message to this address at the end of its data (550 5.7.1)")
    parser.add_argument("--keep-refused-transaction", action="store_true",
                        help="after refusing the data, answer MAIL with 503 until RSET")
    parser.add_argument("--stuck-at-start", action="store_true",
                        help="answer the first MAIL of each connection with 503 until RSET")
    parser.add_argument("--refuse-ehlo", action="store_true",
                        help="answer EHLO with 502, as a server that knows only HELO")
    parser.add_argument("--greylist", type=float, default=0,
                        help="answer 451 to each recipient for this many seconds after its first try")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"),
                        help="TLS from the first byte (SMTPS)")
    parser.add_argument("--starttls", nargs=2, metavar=("CERT", "KEY"),
                        help="offer and require STARTTLS")
    parser.add_argument("--refuse-login", action="store_true",
                        help="offer AUTH without TLS and refuse every login")
    args = parser.parse_args()
    if args.restart_after > 0:
        supervise(args)
        return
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
    controller = TestController(Handler(args), rcvbuf=args.rcvbuf, hostname="127.0.0.1",
                                port=args.port, **options)
    controller.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    print("READY", flush=True)
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
