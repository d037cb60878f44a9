#!/usr/bin/env bash
# Runs a test program with a keyring of its own: a private session bus with
# gnome-keyring's Secret Service, unlocked with a throwaway password; the user's own
# keyring is never touched. Exits 77 (skipped) when they cannot be started here.
set -uo pipefail
test_program=${1:?test program}
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
    echo "keyring-test: dbus-run-session or gnome-keyring-daemon missing, skipped" >&2
    exit 77
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
env HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home" \
    dbus-run-session -- bash -c '
        printf "zkouska" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 77
        for _ in $(seq 1 50); do
            dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
                org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
                grep -q "boolean true" && break
            sleep 0.1
        done
        EMAILING_KEYRING_TEST=1 QT_QPA_PLATFORM=offscreen "$0"
    ' "$test_program" 2>&1 | grep -v "Failed to set fd limit"
exit "${PIPESTATUS[0]}"
