#!/usr/bin/env bash
# The Debian package as an administrator installs it: makes it (./package, which runs
# lintian and desktop-file-validate), checks its file list, installs it with apt-get,
# starts the installed hotelemailing as an ordinary user without settings on a virtual
# screen (Xvfb) and checks that it keeps running and made its data folder with the four
# mailing folders, and wrote nothing into the package's folders; a screenshot goes to
# build-package/package-test/screenshot.png (the log files beside it). Then it fills in
# "Nastavení" of the running program as the user would, with xdotool's keys (the test
# database of ./test, EMAILING_TEST_DB_*, and an smtp-sink on 127.0.0.1:26990 moved by
# EMAILING_TEST_PORT_OFFSET), saves, checks that no file of the data folder holds the
# password, and sends a control e-mail with the installed mailer through the link of the
# mailing folder, which must reach the sink (screenshots settings.png and
# after-settings.png). Without the test database that step is left out. At
# the end the package is removed again, with the packages its installation brought and
# the user when this script made it, so that the machine is as before. The installation
# and the removal hold the lock /tmp/emailing-package-test.lock: two work trees never
# install the package at once.
# The installation needs root (apt-get, useradd): as another user the script ends after
# the checks of the package. ./test runs it after all the tests (EMAILING_PACKAGE_TEST=0
# leaves it out).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/lib.sh

started=$SECONDS
user=${EMAILING_PACKAGE_TEST_USER:-emailingtest}
pkgdir=$PACKAGE_BUILD_DIR
out=$pkgdir/package-test
fail() { echo "Package test: $*" >&2; exit 1; }

"$root"/package
deb=$(ls "$pkgdir"/emailing_*_"$(dpkg --print-architecture)".deb)
rm -rf "$out"
mkdir -p "$out"

say "Checking the package's files"
# Every file and link the package holds, and nothing else: the programs, the menu entry,
# the icon, the manual page and the documentation, all under /usr.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./|/|' | sort >"$out/files"
sort >"$out/expected" <<'LIST'
/usr/bin/hotelemailing
/usr/lib/emailing/emailing
/usr/lib/emailing/emailing-odhlaseni
/usr/lib/systemd/system/emailing-odhlaseni.service
/usr/share/applications/hotelemailing.desktop
/usr/share/doc/emailing/README.md
/usr/share/doc/emailing/changelog.gz
/usr/share/doc/emailing/copyright
/usr/share/icons/hicolor/scalable/apps/hotelemailing.svg
/usr/share/man/man1/hotelemailing.1.gz
LIST
if ! diff -u "$out/expected" "$out/files"; then
    fail "the package holds other files than expected (above: - missing, + unexpected)"
fi
if dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v -e '^\./$' -e '^\./usr/'; then
    fail "the package puts the folders above outside /usr"
fi
dpkg-deb -c "$deb" | awk '$6 ~ /^\.\/usr\/(bin|lib\/emailing)\/./ && $1 != "-rwxr-xr-x" { bad = 1 } END { exit bad }' ||
    fail "a program in the package is not -rwxr-xr-x"

if [ "$(id -u)" != 0 ]; then
    echo "Package test: made and checked; installing it needs root (apt-get, useradd), left out." >&2
    exit 0
fi
# One installation at a time on this machine (another work tree's test waits here); the
# lock is the descriptor's and ends with the script.
exec 9>/tmp/emailing-package-test.lock
if ! flock -w 900 9; then
    fail "another package test holds /tmp/emailing-package-test.lock for 15 minutes"
fi
if installed emailing && [ ! -f "$pkgdir/installed-by-package-test" ]; then
    fail "the package emailing is installed already; the test would replace it (remove it first)"
fi

# What was installed before, to remove exactly what the installation brings.
dpkg-query -W -f='${Package}\n' | sort >"$out/packages-before"
made_user=0 xvfbpid='' guipid='' runtime='' sinkpid=''
cleanup() {
    local rc=$?
    if [ -n "$guipid" ]; then kill "$guipid" 2>/dev/null || true; fi
    if [ -n "$sinkpid" ]; then kill "$sinkpid" 2>/dev/null || true; fi
    if [ -n "$xvfbpid" ]; then kill "$xvfbpid" 2>/dev/null || true; fi
    if installed emailing; then
        say "Removing the package again"
        env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -q emailing >"$out/remove.log" 2>&1 ||
            { cat "$out/remove.log" >&2; rc=1; }
    fi
    local brought
    brought=$(dpkg-query -W -f='${Package}\n' | sort | comm -13 "$out/packages-before" -)
    if [ -n "$brought" ]; then
        # shellcheck disable=SC2086
        env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -q $brought >>"$out/remove.log" 2>&1 ||
            { echo "Package test: could not remove $brought (see $out/remove.log)" >&2; rc=1; }
    fi
    rm -f "$pkgdir/installed-by-package-test"
    if [ $made_user = 1 ]; then userdel -r "$user" 2>/dev/null || true; fi
    if [ -n "$runtime" ]; then rm -rf "$runtime"; fi
    echo "Package test took $((SECONDS - started)) s." >&2
    exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

say "Installing ${deb#"$root"/} with apt-get"
touch "$pkgdir/installed-by-package-test"
env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q "$deb" >"$out/install.log" 2>&1 ||
    { cat "$out/install.log" >&2; fail "apt-get could not install the package"; }
[ "$(command -v hotelemailing)" = /usr/bin/hotelemailing ] || fail "hotelemailing is not on the PATH"
# The unsubscribe service is installed, runs, and is not enabled until its settings are there.
/usr/lib/emailing/emailing-odhlaseni --help >/dev/null || fail "emailing-odhlaseni does not run"
[ ! -e /etc/systemd/system/multi-user.target.wants/emailing-odhlaseni.service ] ||
    fail "the unit emailing-odhlaseni.service is enabled by the installation"

if ! id "$user" >/dev/null 2>&1; then
    useradd -m -s /bin/bash "$user"
    made_user=1
fi
home=$(getent passwd "$user" | cut -d: -f6)
data=$home/.local/share/emailing
rm -rf "$data"

say "Starting the installed hotelemailing as $user on a virtual screen"
exec 3>"$out/xvfb.display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -fbdir "$out" -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfbpid=$!
exec 3>&-
for _ in $(seq 1 100); do
    [ -s "$out/xvfb.display" ] && break
    sleep 0.1
done
[ -s "$out/xvfb.display" ] || fail "the virtual screen (Xvfb) did not start, see $out/xvfb.log"
touch "$out/started"
runtime=$(mktemp -d /tmp/emailing-package-test.XXXXXX)
chown "$user:" "$runtime"
chmod 700 "$runtime"
# The user's own environment (setpriv --reset-env), started from the user's home with
# nothing of this script's; setpriv and env replace themselves, so $! is the program.
(cd "$home" && exec setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups --reset-env \
    env DISPLAY=":$(head -n1 "$out/xvfb.display")" XDG_RUNTIME_DIR="$runtime" LANG=C.UTF-8 \
    hotelemailing) >"$out/hotelemailing.log" 2>&1 &
guipid=$!
for _ in $(seq 1 50); do
    [ -d "$data/monitor" ] && break
    kill -0 "$guipid" 2>/dev/null || break
    sleep 0.2
done
sleep 3
kill -0 "$guipid" 2>/dev/null || { cat "$out/hotelemailing.log" >&2; fail "hotelemailing ended at once"; }
cp "$out/Xvfb_screen0" "$out/screenshot.xwd"
"$root"/scripts/xwd2png.py "$out/screenshot.xwd" "$out/screenshot.png"
echo "Screenshot of the installed program: ${out#"$root"/}/screenshot.png" >&2

say "Checking the data folder $data"
mode() { stat -c '%a %U' "$1"; }
[ "$(mode "$data")" = "700 $user" ] || fail "$data is $(mode "$data" 2>&1), not 700 $user"
for type in emailing_hotel emailing_wellness emailing_ostatni emailing_ostatni2; do
    dir=$data/$type
    [ "$(mode "$dir")" = "700 $user" ] || fail "$dir is $(mode "$dir" 2>&1), not 700 $user"
    grep -q "^Typ=$type"$'\r'"\$" "$dir/emailing.ini" || fail "$dir/emailing.ini lacks Typ=$type"
    [ "$(readlink "$dir/emailing")" = /usr/lib/emailing/emailing ] ||
        fail "$dir/emailing is no link to the installed mailer"
done
[ -d "$data/monitor" ] || fail "the SQL trace folder $data/monitor is missing"
if dpkg -L emailing | xargs -d '\n' -n1 dirname | sort -u | xargs -d '\n' -I{} find {} -maxdepth 1 \
    -newer "$out/started" ! -type d | grep .; then
    fail "the program wrote into the folders of the package (above)"
fi

# ---- "Nastavení" filled in as the user would, and a control e-mail through the installed
# mailer. The keys go to the running program on the virtual screen (xdotool): the first
# start's notice, then the settings window, whose keyboard order is the form's from the
# database server on (Ctrl+Tab: the next page's first field).
screen() {
    cp "$out/Xvfb_screen0" "$out/$1.xwd"
    "$root"/scripts/xwd2png.py "$out/$1.xwd" "$out/$1.png"
}
# The window of that title, waited for (at most 10 s).
window() {
    local w=''
    for _ in $(seq 1 50); do
        w=$(xdotool search --name "^$1\$" 2>/dev/null | tail -n1) && [ -n "$w" ] && break
        sleep 0.2
    done
    [ -n "$w" ] || fail "no window \"$1\" on the screen (see $out/screenshot.png)"
    echo "$w"
}
if [ -z "${EMAILING_TEST_DB_PORT:-}" ]; then
    say "No test database (EMAILING_TEST_DB_PORT): Nastavení and the control e-mail left out"
else
    export DISPLAY=":$(head -n1 "$out/xvfb.display")"
    sinkport=$((26990 + ${EMAILING_TEST_PORT_OFFSET:-0}))
    mkdir -p "$out/sink"
    /usr/sbin/smtp-sink -u root -d "$out/sink/%H%M%S." "127.0.0.1:$sinkport" 10 \
        >"$out/smtp-sink.log" 2>&1 &
    sinkpid=$!
    say "Filling in Nastavení of the installed program (xdotool)"
    notice=$(window Emailing)
    xdotool windowfocus --sync "$notice" key Return
    settings=$(window 'Nastavení')
    xdotool windowfocus --sync "$settings"
    sleep 0.5
    keys() { xdotool type --delay 30 "$1"; }
    keys "$EMAILING_TEST_DB_HOST"; xdotool key Tab
    keys "$EMAILING_TEST_DB_PORT"; xdotool key Tab
    keys "$EMAILING_TEST_DB_USER"; xdotool key Tab
    keys "$EMAILING_TEST_DB_PASSWORD"
    xdotool key ctrl+Tab
    keys 127.0.0.1; xdotool key Tab
    keys "$sinkport"
    # Zabezpečení (none), CA, user, password, the clear-password switch: to the sender.
    xdotool key Tab Tab Tab Tab Tab Tab
    keys info@hotel.example
    sleep 0.5
    screen settings
    xdotool key Return
    # The box "Nastavení je uložené": a second window of that title.
    saved=''
    for _ in $(seq 1 50); do
        saved=$(xdotool search --name '^Nastavení$' 2>/dev/null | grep -vx "$settings" | tail -n1) &&
            [ -n "$saved" ] && break
        sleep 0.2
    done
    [ -n "$saved" ] || { screen unsaved; fail "Nastavení did not save (see $out/unsaved.png)"; }
    xdotool windowfocus --sync "$saved" key Return
    sleep 3
    screen after-settings
    echo "Screenshots: ${out#"$root"/}/settings.png, after-settings.png" >&2
    kill -0 "$guipid" 2>/dev/null || { cat "$out/hotelemailing.log" >&2; fail "hotelemailing ended"; }

    say "Checking the saved settings"
    ini=$data/emailing_hotel/emailing.ini
    grep -q "^Server=127.0.0.1"$'\r'"\$" "$ini" || fail "$ini lacks the SMTP server"
    grep -q "^IP=$EMAILING_TEST_DB_HOST"$'\r'"\$" "$data/hotelemailing.INI" ||
        fail "$data/hotelemailing.INI lacks the database server"
    # The password in no file of the data folder; the user's store of passwords 0600.
    if grep -rlF -- "$EMAILING_TEST_DB_PASSWORD" "$data"; then
        fail "the file above holds the database password"
    fi
    store=$home/.config/emailing/hesla
    [ "$(mode "$store")" = "600 $user" ] || fail "$store is $(mode "$store" 2>&1), not 600 $user"

    say "A control e-mail through the installed mailer"
    # What the mailing dialog writes before a control run: the subject, the picture, the link.
    # (a JPEG of one grey pixel)
    jpeg=ffd8ffe000104a46494600010100000100010000ffc0000b080001000101011100ffda000801010000003f0012ffd9
    printf '%b' "$(sed 's/../\\x&/g' <<<"$jpeg")" >"$data/emailing_hotel/obrazek.jpg"
    email='Predmet=Kontrola balicku\r\nPicture=obrazek.jpg\r\nProklik=https://hotel.example/'
    if grep -q '^\[Email\]'$'\r''$' "$ini"; then
        sed -i "s|^\[Email\]\r\$|[Email]\r\n$email\r|" "$ini"
    else
        printf '[Email]\r\n%b\r\n' "$email" >>"$ini"
    fi
    chown "$user:" "$data/emailing_hotel/obrazek.jpg"
    mariadb -h "$EMAILING_TEST_DB_HOST" -P "$EMAILING_TEST_DB_PORT" -u "$EMAILING_TEST_DB_USER" \
        -p"$EMAILING_TEST_DB_PASSWORD" -e 'create database if not exists hotel'
    rc=0
    (cd "$data/emailing_hotel" && exec setpriv --reuid="$user" --regid="$(id -g "$user")" \
        --init-groups --reset-env env HOME="$home" XDG_RUNTIME_DIR="$runtime" LANG=C.UTF-8 \
        ./emailing /EML=kontrola@example.cz) >"$out/mailer.log" 2>&1 || rc=$?
    [ $rc = 0 ] || { cat "$out/mailer.log" "$data/emailing_hotel/vysledek.ini" >&2; fail "the mailer ended with $rc"; }
    for _ in $(seq 1 25); do
        grep -lqs 'kontrola@example.cz' "$out"/sink/* && break
        sleep 0.2
    done
    grep -lqs 'kontrola@example.cz' "$out"/sink/* ||
        fail "the control e-mail did not reach the smtp-sink (see $out/mailer.log)"
    grep -q 'Subject: .*Kontrola' "$out"/sink/* || fail "the sink's e-mail has another subject"
fi

say "The installed package works (files, lintian, start as $user, data folder, Nastavení, a control e-mail)"
