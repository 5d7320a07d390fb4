#!/usr/bin/env bash
# Throwaway database servers for the database tests, on 127.0.0.1 with free ports, in a folder:
#   tests/support/db_servers.sh start DIR   starts PostgreSQL 15 and MariaDB, writes DIR/servers.env
#   tests/support/db_servers.sh stop DIR    stops both and removes DIR
#   tests/support/db_servers.sh start-run BASE / stop-run BASE
#       the same in the folder of this test run, BASE/ctest-<pid of the ctest that runs us> (or
#       BASE/by-hand without one), so two ctest runs on one tree never stop each other's servers;
#       start-run also stops the servers of runs that are gone. tests/support/db_support.cpp and
#       tests/db/invoke_e2e.py find the folder the same way.
# PostgreSQL: password (SCRAM) logins over TCP; the role dm_tls may only log in over TLS, with a
# server certificate from a throwaway CA. MariaDB: users @'127.0.0.1', no Debian defaults.
# A missing tool fails loudly.
set -euo pipefail

cmd="${1:-}"
dir="${2:-}"
if [[ -z "$cmd" || -z "$dir" ]]; then
    echo "usage: $0 start|stop DIR | start-run|stop-run BASE" >&2
    exit 2
fi

# The pid of the nearest ctest above this script, or nothing.
ctest_ancestor() {
    local pid=$$ comm
    while [[ "$pid" -gt 1 ]]; do
        comm="$(cat "/proc/$pid/comm" 2>/dev/null || true)"
        if [[ "$comm" == ctest ]]; then echo "$pid"; return; fi
        pid="$(awk '{print $4}' "/proc/$pid/stat" 2>/dev/null || echo 1)"
    done
}

run_dir() {
    local base="$1" pid
    pid="$(ctest_ancestor)"
    if [[ -n "$pid" ]]; then echo "$base/ctest-$pid"; else echo "$base/by-hand"; fi
}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

pg_bin() {
    local bin
    bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
    if [[ -z "$bin" || ! -x "$bin/initdb" ]]; then
        echo "db_servers: PostgreSQL server binaries are missing (run scripts/setup.sh)" >&2
        exit 127
    fi
    echo "$bin"
}

need() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "db_servers: $tool is missing (run scripts/setup.sh)" >&2
            exit 127
        fi
    done
}

stop_servers() {
    local bin
    if [[ -f "$dir/pg/data/postmaster.pid" ]]; then
        bin="$(pg_bin)"
        local pid
        pid="$(head -1 "$dir/pg/data/postmaster.pid")"
        runuser -u postgres -- "$bin/pg_ctl" -D "$dir/pg/data" -m fast -w -t 30 stop >/dev/null 2>&1 || true
        for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    fi
    if [[ -f "$dir/my/pid" ]]; then
        local pid
        pid="$(cat "$dir/my/pid")"
        mariadb-admin --no-defaults -S "$dir/my/sock" -u root shutdown >/dev/null 2>&1 || kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    fi
    rm -rf "$dir"
}

start_postgres() {
    local bin port pg
    bin="$(pg_bin)"
    pg="$dir/pg"
    mkdir -p "$pg/tls" "$pg/sock"
    # A throwaway CA and a server certificate for 127.0.0.1/localhost signed by it.
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=dunmarrow test CA" \
        -keyout "$pg/tls/ca.key" -out "$pg/tls/ca.crt" >/dev/null 2>&1
    openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
        -keyout "$pg/tls/server.key" -out "$pg/tls/server.csr" >/dev/null 2>&1
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >"$pg/tls/ext.cnf"
    openssl x509 -req -in "$pg/tls/server.csr" -CA "$pg/tls/ca.crt" -CAkey "$pg/tls/ca.key" \
        -CAcreateserial -days 2 -extfile "$pg/tls/ext.cnf" -out "$pg/tls/server.crt" >/dev/null 2>&1
    chmod 755 "$dir" "$pg"
    chown -R postgres:postgres "$pg"
    chmod 600 "$pg/tls/server.key"
    runuser -u postgres -- "$bin/initdb" -D "$pg/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 -N \
        >"$pg/initdb.log" 2>&1 || { cat "$pg/initdb.log" >&2; exit 1; }
    cat >"$pg/data/pg_hba.conf" <<HBA
local all all trust
hostnossl all dm_tls 127.0.0.1/32 reject
host all all 127.0.0.1/32 scram-sha-256
HBA
    # The port is free when picked but not held: another process may bind it first, so a start
    # that fails is tried again on a new port.
    local attempt started=""
    for attempt in 1 2 3 4 5; do
        port="$(free_port)"
        if runuser -u postgres -- "$bin/pg_ctl" -D "$pg/data" -l "$pg/log" -w -t 60 -s \
            -o "-p $port -k $pg/sock -c listen_addresses=127.0.0.1 -c ssl=on -c ssl_cert_file=$pg/tls/server.crt -c ssl_key_file=$pg/tls/server.key -c fsync=off -c max_connections=40" \
            start; then
            started=1
            break
        fi
        echo "db_servers: PostgreSQL did not start on port $port (attempt $attempt)" >&2
    done
    [[ -n "$started" ]] || { cat "$pg/log" >&2; exit 1; }
    runuser -u postgres -- "$bin/psql" -h "$pg/sock" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 -q <<SQL >/dev/null
CREATE ROLE dm_user LOGIN PASSWORD 'dm_pass';
CREATE ROLE dm_tls LOGIN PASSWORD 'tls_pass';
CREATE DATABASE dm_test OWNER dm_user;
SQL
    echo "PG_PORT=$port" >>"$dir/servers.env"
    echo "PG_SOCK=$pg/sock" >>"$dir/servers.env"
    echo "PG_CA=$pg/tls/ca.crt" >>"$dir/servers.env"
    echo "PG_BIN=$bin" >>"$dir/servers.env"
}

start_mariadb() {
    local port my
    my="$dir/my"
    mkdir -p "$my/data"
    chown -R mysql:mysql "$my"
    mariadb-install-db --no-defaults --user=mysql --datadir="$my/data" --skip-test-db \
        --auth-root-authentication-method=socket >"$my/install.log" 2>&1 || { cat "$my/install.log" >&2; exit 1; }
    # As for PostgreSQL, a port taken by someone else between the pick and the bind is retried.
    local attempt pid up=""
    for attempt in 1 2 3 4 5; do
        port="$(free_port)"
        # Its own session and no inherited output, so the test runner does not wait for it.
        setsid mariadbd --no-defaults --user=mysql --datadir="$my/data" --socket="$my/sock" --pid-file="$my/pid" \
            --port="$port" --bind-address=127.0.0.1 --skip-name-resolve --log-error="$my/err.log" \
            --innodb-buffer-pool-size=64M --max-connections=60 </dev/null >/dev/null 2>&1 &
        pid=$!
        for _ in $(seq 1 600); do
            if mariadb-admin --no-defaults -S "$my/sock" -u root ping >/dev/null 2>&1; then up=1; break; fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        [[ -n "$up" ]] && break
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        echo "db_servers: MariaDB did not start on port $port (attempt $attempt)" >&2
    done
    [[ -n "$up" ]] || { cat "$my/err.log" >&2; exit 1; }
    mariadb --no-defaults -S "$my/sock" -u root <<SQL
CREATE USER 'dm_user'@'127.0.0.1' IDENTIFIED BY 'dm_pass';
CREATE DATABASE dm_test;
CREATE DATABASE dm_other;
GRANT ALL PRIVILEGES ON *.* TO 'dm_user'@'127.0.0.1';
SQL
    echo "MY_PORT=$port" >>"$dir/servers.env"
    echo "MY_SOCK=$my/sock" >>"$dir/servers.env"
}

# Stops the servers of earlier runs whose ctest is gone (a run that was killed).
sweep_runs() {
    local base="$1" old pid
    for old in "$base"/ctest-*; do
        [[ -d "$old" ]] || continue
        pid="${old##*/ctest-}"
        if [[ "$(cat "/proc/$pid/comm" 2>/dev/null || true)" != ctest ]]; then
            (dir="$old"; stop_servers)
        fi
    done
}

case "$cmd" in
    start-run)
        base="$dir"
        mkdir -p "$base"
        sweep_runs "$base"
        exec bash "${BASH_SOURCE[0]}" start "$(run_dir "$base")"
        ;;
    stop-run)
        exec bash "${BASH_SOURCE[0]}" stop "$(run_dir "$dir")"
        ;;
    start)
        need openssl runuser python3 mariadb-install-db mariadbd mariadb-admin mariadb
        pg_bin >/dev/null
        stop_servers
        mkdir -p "$dir"
        trap 'stop_servers' ERR
        : >"$dir/servers.env"
        start_postgres
        start_mariadb
        trap - ERR
        echo "db_servers: started ($(tr '\n' ' ' <"$dir/servers.env"))"
        ;;
    stop)
        stop_servers
        ;;
    *)
        echo "usage: $0 start|stop DIR | start-run|stop-run BASE" >&2
        exit 2
        ;;
esac
