#!/usr/bin/env bash
# The Debian package as an administrator installs it: makes it (./package, which runs
# lintian and desktop-file-validate), checks its file list, installs it with apt-get,
# starts the installed hotelemailing as an ordinary user without settings on a virtual
# screen (Xvfb) and checks that it keeps running and made its data folder with the four
# mailing folders, and wrote nothing into the package's folders; a screenshot goes to
# build-package/package-test/screenshot.png (the log files beside it). At
# the end the package is removed again, with the packages its installation brought and
# the user when this script made it, so that the machine is as before.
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
if installed emailing && [ ! -f "$pkgdir/installed-by-package-test" ]; then
    fail "the package emailing is installed already; the test would replace it (remove it first)"
fi

# What was installed before, to remove exactly what the installation brings.
dpkg-query -W -f='${Package}\n' | sort >"$out/packages-before"
made_user=0 xvfbpid='' guipid='' runtime=''
cleanup() {
    local rc=$?
    if [ -n "$guipid" ]; then kill "$guipid" 2>/dev/null || true; fi
    if [ -n "$xvfbpid" ]; then kill "$xvfbpid" 2>/dev/null || true; fi
    if installed emailing; then
        say "Removing the package again"
        env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q emailing >"$out/remove.log" 2>&1 ||
            { cat "$out/remove.log" >&2; rc=1; }
    fi
    local brought
    brought=$(dpkg-query -W -f='${Package}\n' | sort | comm -13 "$out/packages-before" -)
    if [ -n "$brought" ]; then
        # shellcheck disable=SC2086
        env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q $brought >>"$out/remove.log" 2>&1 ||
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
env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$out/install.log" 2>&1 ||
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

# ---- Next step (to come): the settings window "Nastavení" filled in with the test
# database ($EMAILING_TEST_DB_HOST:$EMAILING_TEST_DB_PORT under ./test) and the tests' SMTP
# server, then a control e-mail sent through the installed mailer
# (/usr/lib/emailing/emailing through the link in $data/emailing_hotel/) and checked where
# the SMTP server received it. ----

say "The installed package works (files, lintian, start as $user, data folder)"
