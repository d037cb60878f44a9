#!/usr/bin/env bash
# Prints SpamAssassin's score of the demo e-mail as the mailer builds it (the hotel
# mailing folder of the demo, with a DKIM key of its own), and the rules that fire.
# Local tests only: the machine needs no network. Run ./run --no-gui once first.
#   scripts/spamscore.sh [mailing folder]     (default: build/bin/emailing_hotel)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
source_dir=${1:-$BUILD_DIR/bin/emailing_hotel}
if [ ! -f "$source_dir/emailing.ini" ] || [ ! -x "$source_dir/emailing" ]; then
    echo "No demo mailing folder at $source_dir: run ./run --no-gui first." >&2
    exit 1
fi
installed spamassassin || {
    say "Installing spamassassin"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends spamassassin
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/emailing_hotel"
cp -a "$source_dir"/. "$work/emailing_hotel/"
cp "$(dirname "$source_dir")/hotelemailing.INI" "$work/" 2>/dev/null || true
rm -rf "$work/emailing_hotel/test"
openssl genrsa -out "$work/dkim.pem" 2048 2>/dev/null
ini() { printf '%s\r\n' "$@" | iconv -f UTF-8 -t CP1250 >>"$work/emailing_hotel/emailing.ini"; }
ini "[DKIM]" "Domena=resort-demo.cz" "Selektor=demo" "Klic=$work/dkim.pem"
# The message as the guests get it: a subject and the demo picture.
sed -i 's/^Predmet=.*/Predmet=Zimní pobyty v resortu Demo/; s/^Picture=.*/Picture=pozvanka.jpg/' \
    "$work/emailing_hotel/emailing.ini"
(cd "$work/emailing_hotel" && ./emailing /EML=host@example.com /TEST >/dev/null)
message=$(ls "$work/emailing_hotel/test/"*.eml)
# As the receiving server hands it over (the envelope sender added).
{
    printf 'Return-Path: <info@resort-demo.cz>\r\n'
    cat "$message"
} >"$work/message.eml"
say "SpamAssassin $(spamassassin -V | head -1 | awk '{print $3}') on the demo e-mail (local tests, no network)"
spamassassin -t -L --cf='dns_available no' <"$work/message.eml" >"$work/scored.eml" 2>/dev/null || true
grep -m1 '^X-Spam-Status:' -A3 "$work/scored.eml" | sed 's/^/  /'
awk '/^Content analysis details:/,/^$/' "$work/scored.eml" | sed -n '1,40p'
sed -n '/^ pts rule name/,/^$/p' "$work/scored.eml"
