#!/usr/bin/env bash
# Private MariaDB server for tests and the demo: own data folder, own port on
# 127.0.0.1, own socket; never the system's service.
#   scripts/dbctl.sh start DIR PORT PASSWORD   (prints nothing on success)
#   scripts/dbctl.sh stop DIR
#   scripts/dbctl.sh socket DIR                (prints the server's socket path)
# EMAILING_DB_BUFFER_POOL (e.g. 1G) sizes the server's page cache; the server's own
# default (128 MB) otherwise. EMAILING_DB_TLS_DIR, a folder with ca.pem, server.pem and
# server-key.pem, gives the server TLS with that certificate (tests of TLS connections).
set -euo pipefail
cmd=${1:?start|stop}
dir=$(realpath -m "${2:?data folder}")
pidfile="$dir/mariadbd.pid"
# A socket path may hold only about 100 characters, and a clone may lie deep: the
# socket lives in the temporary folder under a name derived from the data folder.
sock="${TMPDIR:-/tmp}/emailing-db-$(printf '%s' "$dir" | md5sum | cut -c1-16).sock"

# The server runs as the calling user (mariadbd insists on --user when root).
me=$(id -un)

running() { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }

case "$cmd" in
socket)
    echo "$sock"
    ;;
start)
    port=${3:?port}
    password=${4:?password}
    if running; then exit 0; fi
    mkdir -p "$dir"
    fresh=0
    if [ ! -d "$dir/data/mysql" ]; then
        rm -rf "$dir/data"
        mariadb-install-db --no-defaults --user="$me" --datadir="$dir/data" \
            --auth-root-authentication-method=socket >"$dir/install.log" 2>&1
        fresh=1
    fi
    if ss -ltn 2>/dev/null | awk '{print $4}' | grep -q ":$port\$"; then
        echo "dbctl: port $port is already in use" >&2
        exit 1
    fi
    # Its temporary files in a folder of its own: a clean-up of /tmp by other work
    # must not take them away in the middle of a statement.
    mkdir -p "$dir/tmp"
    nohup mariadbd --no-defaults --user="$me" --datadir="$dir/data" --tmpdir="$dir/tmp" \
        --bind-address=127.0.0.1 --port="$port" --socket="$sock" --pid-file="$pidfile" \
        --max-allowed-packet=64M --log-error="$dir/error.log" \
        ${EMAILING_DB_BUFFER_POOL:+--innodb-buffer-pool-size="$EMAILING_DB_BUFFER_POOL"} \
        ${EMAILING_DB_TLS_DIR:+--ssl-ca="$EMAILING_DB_TLS_DIR/ca.pem"} \
        ${EMAILING_DB_TLS_DIR:+--ssl-cert="$EMAILING_DB_TLS_DIR/server.pem"} \
        ${EMAILING_DB_TLS_DIR:+--ssl-key="$EMAILING_DB_TLS_DIR/server-key.pem"} \
        >/dev/null 2>&1 </dev/null &
    for _ in $(seq 1 300); do
        if mariadb-admin --no-defaults --socket="$sock" -u"$me" ping >/dev/null 2>&1; then
            break
        fi
        sleep 0.1
    done
    if ! mariadb-admin --no-defaults --socket="$sock" -u"$me" ping >/dev/null 2>&1; then
        echo "dbctl: server did not start, see $dir/error.log" >&2
        exit 1
    fi
    if [ "$fresh" = 1 ]; then
        mariadb --no-defaults --socket="$sock" -u"$me" <<SQL
CREATE OR REPLACE USER root@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO root@'127.0.0.1' WITH GRANT OPTION;
CREATE OR REPLACE USER root@'localhost' IDENTIFIED VIA unix_socket OR mysql_native_password USING PASSWORD('$password');
GRANT ALL PRIVILEGES ON *.* TO root@'localhost' WITH GRANT OPTION;
FLUSH PRIVILEGES;
SQL
    fi
    ;;
stop)
    if running; then
        pid=$(cat "$pidfile")
        kill "$pid"
        for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        if kill -0 "$pid" 2>/dev/null; then
            echo "dbctl: server $pid did not stop in 30 s, killing it" >&2
            kill -9 "$pid" 2>/dev/null || true
        fi
    fi
    ;;
*)
    echo "usage: $0 start DIR PORT PASSWORD | stop DIR" >&2
    exit 2
    ;;
esac
