#!/usr/bin/env python3
"""Takes the newest message that the demo SMTP sink stored and writes its HTML body and
its pictures into a folder, the pictures' cid: references replaced by their file names,
so that the body can be shown as a mail program shows it.

    lastmail.py <mail dir> <out dir>

Prints three lines: the sender, the recipient and the subject, as decoded for display.
"""
import email
import email.policy
import pathlib
import sys


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    maildir, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    files = [p for p in maildir.rglob("*") if p.is_file()]
    if not files:
        print(f"no message under {maildir}", file=sys.stderr)
        return 1
    newest = max(files, key=lambda p: p.stat().st_mtime)
    with newest.open("rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    out.mkdir(parents=True, exist_ok=True)
    html = message.get_body(preferencelist=("html",))
    if html is None:
        print(f"{newest} has no HTML body", file=sys.stderr)
        return 1
    text = html.get_content()
    for n, part in enumerate(message.walk()):
        cid = part.get("Content-ID")
        if not cid or part.get_content_maintype() != "image":
            continue
        name = f"obrazek{n}.{part.get_content_subtype()}"
        (out / name).write_bytes(part.get_content())
        text = text.replace("cid:" + cid.strip("<>"), name)
    (out / "email.html").write_text(text, encoding="utf-8")
    for header in ("From", "To", "Subject"):
        print(str(message.get(header, "")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
