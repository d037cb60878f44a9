# Shared by ./test, ./run and ./package (sourced, not run): the Debian packages the project
# needs, the build, and small helpers. Expects $root to be the repository root.

EMAILING_PACKAGES=(
    cmake g++ make ninja-build pkg-config ccache
    qt6-base-dev qt6-charts-dev libqt6opengl6-dev qt6-translations-l10n libgl-dev
    libmariadb-dev mariadb-server mariadb-client
    galera-4 mariadb-backup socat
    libcurl4-openssl-dev libgmime-3.0-dev libopendkim-dev libssl-dev python3-dkim
    libmicrohttpd-dev
    postfix python3-aiosmtpd dovecot-imapd
    fonts-wine fonts-roboto xvfb xauth xdotool
    iproute2 openssl
    qtkeychain-qt6-dev gnome-keyring dbus-daemon
    clang libclang-rt-dev
    dpkg-dev file lintian desktop-file-utils
)

BUILD_DIR=${EMAILING_BUILD_DIR:-$root/build}
# Work trees of one repository share compiled objects in ccache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

say() {
    if [ -t 2 ]; then printf '\033[1m==> %s\033[0m\n' "$*" >&2; else printf '==> %s\n' "$*" >&2; fi
}

as_root() {
    if [ "$(id -u)" = 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "Need root rights for: $* (no sudo here)" >&2
        return 1
    fi
}

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# The packages that are missing, one per line.
missing_packages() {
    local p
    for p in "${EMAILING_PACKAGES[@]}"; do
        installed "$p" || echo "$p"
    done
}

# Installs the packages that are missing; does nothing when all are there.
# postfix is installed unconfigured (only its smtp-sink and smtp-source are
# used), and no service is started while installing.
ensure_packages() {
    local missing=()
    mapfile -t missing < <(missing_packages)
    [ ${#missing[@]} -eq 0 ] && return 0
    say "Installing ${missing[*]}"
    printf '%s\n' \
        'postfix postfix/main_mailer_type select No configuration' \
        'postfix postfix/mailname string localhost' | as_root debconf-set-selections
    local policy=/usr/sbin/policy-rc.d created=0 rc=0
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\n# keeps services from starting while ./test or ./run installs packages\nexit 101\n' \
            | as_root tee "$policy" >/dev/null
        as_root chmod 755 "$policy"
        created=1
    fi
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q || rc=$?
    if [ $rc -eq 0 ]; then
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
            "${missing[@]}" || rc=$?
    fi
    [ $created = 1 ] && as_root rm -f "$policy"
    return $rc
}

# Configures $BUILD_DIR: a new one with Ninja when it is there (it builds the targets
# asked for side by side, where make builds them one after another), and as a unity
# build (each library's sources compiled a few at a time in one unit, which reads the Qt
# headers once for them: the two programs build in 54 s instead of 121 s on two
# processors without the compiler cache); one configured before keeps its settings.
# Optimised with -O1 and without debugging information. -O2 took a third more of the
# compiler's time (the two programs' units: 126 s of processor time against 95 s with
# -O1, measured one after another on an idle machine) for no gain the benchmarks can
# tell from their spread (the mailer's, the import's and the start-up's figures of both
# builds, run in turn, two rounds); the debugging information took a fifth to a quarter
# more. EMAILING_BUILD_TYPE=RelWithDebInfo gives a build for a debugger.
configure_build() {
    local settings=()
    if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
        settings=(-DCMAKE_UNITY_BUILD=ON)
        command -v ninja >/dev/null 2>&1 && settings+=(-G Ninja)
    fi
    cmake -S "$root" -B "$BUILD_DIR" "${settings[@]}" \
        -DCMAKE_BUILD_TYPE="${EMAILING_BUILD_TYPE:-Release}" \
        -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" >/dev/null
}

# Configures and builds into $BUILD_DIR. With "keep-going", builds every target
# that does not depend on a failed one before reporting the failure.
build_project() {
    local extra=()
    say "Building into ${BUILD_DIR#"$root"/}"
    configure_build
    if [ "${1:-}" = keep-going ]; then
        if [ -f "$BUILD_DIR/build.ninja" ]; then extra=(-- -k 0); else extra=(-- -k); fi
    fi
    cmake --build "$BUILD_DIR" -j"$(nproc)" "${extra[@]}"
}

# Configures and builds only the given targets (./run needs the two programs, not
# the tests and benchmarks).
build_targets() {
    configure_build
    cmake --build "$BUILD_DIR" -j"$(nproc)" --target "$@"
}

# The plain build: the libraries and the two programs once more, into $PLAIN_BUILD_DIR,
# each source compiled alone (no unity build) and every warning
# an error, so that a source that misses an include, which the unity build hides behind
# the sources compiled before it in the same unit, fails. Without the debugging
# information, which the check does not need. ./test runs it after the tests.
PLAIN_BUILD_DIR=${EMAILING_PLAIN_BUILD_DIR:-${BUILD_DIR%/}-plain}
build_plain() {
    local settings=()
    [ -f "$PLAIN_BUILD_DIR/CMakeCache.txt" ] || ! command -v ninja >/dev/null 2>&1 ||
        settings=(-G Ninja)
    say "Building ${PLAIN_BUILD_DIR#"$root"/} without the unity build, warnings as errors"
    cmake -S "$root" -B "$PLAIN_BUILD_DIR" "${settings[@]}" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS=-Werror \
        -DCMAKE_UNITY_BUILD=OFF -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON >/dev/null &&
        cmake --build "$PLAIN_BUILD_DIR" -j"$(nproc)" \
            --target hotelemailing emailing emailing-odhlaseni emailing_testsupport
}

# The Debian package's build (./package), next to $BUILD_DIR with "-package".
PACKAGE_BUILD_DIR=${EMAILING_PACKAGE_BUILD_DIR:-${BUILD_DIR%/}-package}

# The cluster tests' three-node Galera cluster (scripts/galera.sh) on 127.0.0.1: client
# ports 36100, 36101, 36102 (+ EMAILING_TEST_PORT_OFFSET), its replication ports above them
# up to 36133. Started by ./test when galera-4 and mariadb-backup are installed (the
# package list brings them) and tests of the group "cluster" are to run; the tests of
# the group skip themselves without EMAILING_TEST_GALERA_PORT.
GALERA_DIR=${EMAILING_GALERA_DIR:-$root/.testrun/galera}
galera_base_port() { echo $((36100 + ${EMAILING_TEST_PORT_OFFSET:-0})); }
start_test_cluster() {
    installed galera-4 && installed mariadb-backup || return 1
    say "Starting the test cluster (three Galera nodes) on 127.0.0.1:$(galera_base_port)-$(($(galera_base_port) + 2))"
    if "$root"/scripts/galera.sh start "$GALERA_DIR" "$(galera_base_port)" "$1"; then
        export EMAILING_TEST_GALERA_PORT
        EMAILING_TEST_GALERA_PORT=$(galera_base_port)
    else
        "$root"/scripts/galera.sh stop "$GALERA_DIR"
        return 1
    fi
}
stop_test_cluster() {
    [ -d "$GALERA_DIR" ] && "$root"/scripts/galera.sh stop "$GALERA_DIR"
    return 0
}

# True when something listens on 127.0.0.1:PORT (or on all addresses).
port_busy() {
    ss -Hltn "sport = :$1" 2>/dev/null | grep -q .
}

# Sets KEY=VALUE in [SECTION] of an INI file with CR LF line ends: replaces the
# value where the key stands (section and key found without regard to letter
# case), else adds the key at the end of its section, else adds the section.
# Every other line stays as it was. Values are plain ASCII here.
ini_set() {
    local file=$1 section=$2 key=$3 value=$4 tmp
    tmp=$(mktemp "$file.XXXXXX")
    [ -f "$file" ] || : >"$file"
    LC_ALL=C awk -v sec="$section" -v key="$key" -v val="$value" '
        function flushkey() { if (insec && !done) { print key "=" val "\r"; done = 1 } }
        function flushblank() { printf "%s", blank; blank = "" }
        {
            line = $0; sub(/\r$/, "", line)
            if (line ~ /^[ \t]*$/) { blank = blank $0 "\n"; next }
            if (line ~ /^[ \t]*\[/) {
                name = line; sub(/^[ \t]*\[/, "", name); sub(/\].*$/, "", name)
                flushkey(); flushblank()
                insec = tolower(name) == tolower(sec)
                if (insec) seen = 1
                print; next
            }
            flushblank()
            if (insec && !done) {
                k = line; sub(/=.*$/, "", k); gsub(/^[ \t]+|[ \t]+$/, "", k)
                if (index(line, "=") && tolower(k) == tolower(key)) { print key "=" val "\r"; done = 1; next }
            }
            print
        }
        END {
            flushkey(); flushblank()
            if (!seen) { print "[" sec "]\r"; print key "=" val "\r" }
        }' "$file" >"$tmp"
    chmod 644 "$tmp"
    mv "$tmp" "$file"
}
