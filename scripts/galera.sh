#!/usr/bin/env bash
# A three-node Galera cluster on 127.0.0.1 for the cluster tests: three MariaDB
# servers, each with its own folder, client port, socket and replication ports.
#   scripts/galera.sh start DIR BASEPORT PASSWORD  (nodes on BASEPORT, +1, +2)
#   scripts/galera.sh stop DIR
#   scripts/galera.sh restart DIR N                (starts node N again after it stopped or was killed)
#   scripts/galera.sh socket DIR N                 (prints node N's socket path, N = 1..3)
# Node n listens for clients on BASEPORT+n-1; its group communication on
# BASEPORT+10+n, incremental transfer on BASEPORT+20+n, state transfer on BASEPORT+30+n.
# The first node starts a new cluster (--wsrep-new-cluster) on a fresh data folder; the
# two others join it and get its data by mariabackup (rsync's daemon drops to the user
# nobody, who cannot write under a folder of root's). A fresh start takes about 15 s on two
# processors; EMAILING_GALERA_SST=1 makes the two joiners start empty and take the whole
# state transfer (the donor's mariabackup): about 26 s.
set -euo pipefail
cmd=${1:?start|stop|restart|socket}
dir=$(realpath -m "${2:?cluster folder}")
me=$(id -un)
nodes=(1 2 3)

sock_of() { echo "${TMPDIR:-/tmp}/emailing-galera-$(printf '%s' "$dir/node$1" | md5sum | cut -c1-16).sock"; }
pid_of() { echo "$dir/node$1/mariadbd.pid"; }
running() { local p; p=$(pid_of "$1"); [ -f "$p" ] && kill -0 "$(cat "$p")" 2>/dev/null; }
ping_node() { mariadb-admin --no-defaults --socket="$(sock_of "$1")" -u"$me" ping >/dev/null 2>&1; }
sql_node() { mariadb --no-defaults --socket="$(sock_of "$1")" -u"$me" -N -B -e "$2" 2>/dev/null; }
synced() { [ "$(sql_node "$1" "select variable_value from information_schema.global_status where variable_name = 'wsrep_local_state_comment'")" = Synced ]; }

write_config() {
    local n=$1 base=$2 members=$3 d="$dir/node$1"
    mkdir -p "$d/tmp"
    cat >"$d/my.cnf" <<CNF
[mysqld]
user=$me
datadir=$d/data
tmpdir=$d/tmp
socket=$(sock_of "$n")
pid-file=$(pid_of "$n")
log-error=$d/error.log
bind-address=127.0.0.1
port=$((base + n - 1))
max-allowed-packet=64M
innodb-buffer-pool-size=32M
innodb-log-file-size=16M
binlog-format=ROW
default-storage-engine=InnoDB
innodb-autoinc-lock-mode=2
wsrep-on=ON
wsrep-provider=/usr/lib/galera/libgalera_smm.so
wsrep-cluster-name=emailing-test
wsrep-cluster-address=gcomm://$members
wsrep-node-name=node$n
wsrep-node-address=127.0.0.1:$((base + 10 + n))
wsrep-provider-options=gmcast.listen_addr=tcp://127.0.0.1:$((base + 10 + n));ist.recv_addr=127.0.0.1:$((base + 20 + n));gcache.size=32M;evs.suspect_timeout=PT5S;evs.inactive_timeout=PT10S;pc.wait_prim_timeout=PT30S
wsrep-sst-method=mariabackup
wsrep-sst-receive-address=127.0.0.1:$((base + 30 + n))
wsrep-sst-auth=$me:
[sst]
sockopt=,reuseaddr
CNF
}

start_node() {
    local n=$1 d="$dir/node$1"
    shift
    nohup mariadbd --defaults-file="$d/my.cnf" "$@" >/dev/null 2>&1 </dev/null &
    local pid=$!
    for _ in $(seq 1 1200); do
        if ping_node "$n" && synced "$n"; then return 0; fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "galera: node $n did not start or join, see $d/error.log" >&2
    return 1
}

stop_node() {
    local n=$1 pid
    running "$n" || return 0
    pid=$(cat "$(pid_of "$n")")
    kill "$pid"
    for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
    echo "galera: node $n ($pid) did not stop in 30 s, killing it" >&2
    kill -9 "$pid" 2>/dev/null || true
}

case "$cmd" in
socket)
    sock_of "${3:?node number}"
    ;;
start)
    base=${3:?base port}
    password=${4:?password}
    running 1 && running 2 && running 3 && exit 0
    for n in "${nodes[@]}"; do
        for port in $((base + n - 1)) $((base + 10 + n)) $((base + 20 + n)) $((base + 30 + n)); do
            if ss -Hltn "sport = :$port" 2>/dev/null | grep -q .; then
                echo "galera: port $port is already in use" >&2
                exit 1
            fi
        done
    done
    rm -rf "$dir"
    mkdir -p "$dir"
    members="127.0.0.1:$((base + 11)),127.0.0.1:$((base + 12)),127.0.0.1:$((base + 13))"
    for n in "${nodes[@]}"; do write_config "$n" "$base" "$members"; done
    mariadb-install-db --defaults-file="$dir/node1/my.cnf" --user="$me" --datadir="$dir/node1/data" \
        --auth-root-authentication-method=socket --skip-test-db >"$dir/node1/install.log" 2>&1
    start_node 1 --wsrep-new-cluster
    # The users are made on the first node and reach the others with their state transfer.
    mariadb --no-defaults --socket="$(sock_of 1)" -u"$me" <<SQL
CREATE OR REPLACE USER root@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO root@'127.0.0.1' WITH GRANT OPTION;
CREATE OR REPLACE USER root@'localhost' IDENTIFIED VIA unix_socket OR mysql_native_password USING PASSWORD('$password');
GRANT ALL PRIVILEGES ON *.* TO root@'localhost' WITH GRANT OPTION;
FLUSH PRIVILEGES;
SQL
    if [ "${EMAILING_GALERA_SST:-0}" = 1 ]; then
        # The joiners start empty and get everything by mariabackup: the donor waits 10 s
        # before each transfer, one joiner after the other.
        for n in 2 3; do
            mkdir -p "$dir/node$n/data"
            start_node "$n"
        done
    else
        # Quicker: the first node, stopped cleanly, lends copies of its data
        # folder to the others, whose saved position then equals the cluster's, so that they
        # join with nothing to transfer; mariabackup stays the way a node behind gets the data.
        stop_node 1
        for n in 2 3; do
            cp -a "$dir/node1/data" "$dir/node$n/data"
            sed -i 's/^safe_to_bootstrap:.*/safe_to_bootstrap: 0/' "$dir/node$n/data/grastate.dat"
        done
        start_node 1 --wsrep-new-cluster
        start_node 2 &
        second=$!
        start_node 3
        wait "$second"
    fi
    size=$(sql_node 1 "select variable_value from information_schema.global_status where variable_name = 'wsrep_cluster_size'")
    if [ "$size" != 3 ]; then
        echo "galera: the cluster has $size nodes, not 3" >&2
        exit 1
    fi
    ;;
restart)
    # A node that stopped (or was killed) joins the running cluster again with its data
    # folder: it gets what it missed by incremental transfer, or by mariabackup.
    n=${3:?node number}
    running "$n" && exit 0
    start_node "$n"
    ;;
stop)
    # The joined nodes first, the first node last: each leaves a cluster that goes on.
    for n in 3 2 1; do stop_node "$n"; done
    ;;
*)
    echo "usage: $0 start DIR BASEPORT PASSWORD | stop DIR | restart DIR N | socket DIR N" >&2
    exit 2
    ;;
esac
