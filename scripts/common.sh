# Shared by scripts/test and scripts/run: installs what the build needs and
# builds the project. Source it; it sets ROOT.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libssl-dev unixodbc unixodbc-dev odbc-postgresql postgresql libsystemd-dev)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root, or install them)" >&2
    return 1
  fi
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

# build DIR [cmake options...]: configures (once) and builds into DIR.
build() {
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}

# start_test_cluster: a throwaway PostgreSQL 15 cluster for the integration
# tests. initdb runs as the `postgres` user (the server refuses root) in a
# fresh temporary folder; the server listens on 127.0.0.1 at a free port and
# on a unix socket in that folder. db/ and db/test/ are loaded, the receiver's
# login is created with a random password, and private odbcinst.ini and
# odbc.ini (no password in them) are exported through ODBCSYSINI/ODBCINI.
# Exports ZARNPC_TEST_DSN, ZARNPC_TEST_USER and ZARNPC_TEST_PASSWORD for the
# tests, and stops the cluster by its pid when the shell exits.
# Returns 1, leaving the variables unset, when no cluster can be started.
PG_BIN=/usr/lib/postgresql/15/bin
TEST_CLUSTER_DIR=""

stop_test_cluster() {
  [ -n "$TEST_CLUSTER_DIR" ] || return 0
  local pidfile="$TEST_CLUSTER_DIR/data/postmaster.pid" pid
  if [ -f "$pidfile" ]; then
    pid="$(head -n 1 "$pidfile")"
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$TEST_CLUSTER_DIR"
  TEST_CLUSTER_DIR=""
}

start_test_cluster() {
  [ -x "$PG_BIN/initdb" ] || { echo "no PostgreSQL 15 server: integration tests skip" >&2; return 1; }
  local as_pg=()
  [ "$(id -u)" -eq 0 ] && as_pg=(runuser -u postgres --)
  TEST_CLUSTER_DIR="$(mktemp -d /tmp/zarnpc-pg.XXXXXX)"
  trap stop_test_cluster EXIT
  chmod 0755 "$TEST_CLUSTER_DIR"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$TEST_CLUSTER_DIR"
  local dir="$TEST_CLUSTER_DIR" port su
  su="$("${as_pg[@]}" id -un)"
  for _ in $(seq 1 50); do
    port=$(( 20000 + RANDOM % 40000 ))
    [ -z "$(ss -Hltn "sport = :$port")" ] && break
  done
  "${as_pg[@]}" "$PG_BIN/initdb" -D "$dir/data" -U "$su" -E UTF8 --locale=C.UTF-8 \
      --auth-local=trust --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; stop_test_cluster; return 1; }
  "${as_pg[@]}" "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -s \
      -o "-p $port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$dir" start ||
    { cat "$dir/server.log" >&2; stop_test_cluster; return 1; }

  local db=ZarnPCTest login=zarnpc_test password
  password="$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  local psql=("${as_pg[@]}" "$PG_BIN/psql" -X -q -h "$dir" -p "$port" -U "$su" -v ON_ERROR_STOP=1)
  printf 'CREATE ROLE %s LOGIN PASSWORD :%s;\n' "$login" "'pw'" |
    "${psql[@]}" -d postgres -v pw="$password" >/dev/null &&
  "${psql[@]}" -d postgres -v dbname="$db" -v app_login="$login" -f "$ROOT/db/create.sql" &&
  "${psql[@]}" -d "$db" -f "$ROOT/db/test/test_data.sql" ||
    { stop_test_cluster; return 1; }

  cat >"$dir/odbcinst.ini" <<INI
[ODBC]
Pooling=Yes

[PostgreSQL Unicode]
Description=PostgreSQL ODBC driver (Unicode)
Driver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so
CPTimeout=60
INI
  cat >"$dir/odbc.ini" <<INI
[ZarnPCTest]
Driver=PostgreSQL Unicode
Servername=127.0.0.1
Port=$port
Database=$db
SSLMode=disable
INI
  export ODBCSYSINI="$dir" ODBCINI="$dir/odbc.ini"
  export ZARNPC_TEST_DSN=ZarnPCTest ZARNPC_TEST_USER="$login" ZARNPC_TEST_PASSWORD="$password"
}
