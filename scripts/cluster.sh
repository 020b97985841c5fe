# PostgreSQL clusters for the receiver: a throwaway one for the tests and a
# kept one for scripts/run. Sourced by common.sh. The server refuses to run as
# root, so when we are root everything runs as the `postgres` user. A
# cluster in DIR keeps its data in DIR/data, its socket in DIR, and the ODBC
# files that name it (no password in them) in DIR too.

PG_BIN=/usr/lib/postgresql/15/bin
ODBC_DRIVER=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so

as_postgres() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$(( 20000 + RANDOM % 40000 ))
    [ -z "$(ss -Hltn "sport = :$port")" ] && { echo "$port"; return 0; }
  done
  return 1
}

random_password() { head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n'; }

# cluster_create DIR: a new, empty cluster in DIR/data.
cluster_create() {
  local dir="$1"
  [ -x "$PG_BIN/initdb" ] || { echo "no PostgreSQL 15 server in $PG_BIN" >&2; return 1; }
  mkdir -p "$dir" && chmod 0755 "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"
  as_postgres "$PG_BIN/initdb" -D "$dir/data" -U "$(as_postgres id -un)" -E UTF8 \
      --locale=C.UTF-8 --auth-local=trust --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; return 1; }
}

# cluster_start DIR PORT: the server on 127.0.0.1:PORT, in a session of its
# own so a Ctrl-C meant for the receiver does not stop it first.
cluster_start() {
  local dir="$1" port="$2"
  as_postgres setsid "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -s \
      -o "-p $port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$dir" start ||
    { cat "$dir/server.log" >&2; return 1; }
}

# cluster_stop DIR: stops the server by its pid, if it runs.
cluster_stop() {
  local pidfile="$1/data/postmaster.pid" pid
  [ -f "$pidfile" ] || return 0
  pid="$(head -n 1 "$pidfile")"
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
}

# cluster_load DIR PORT DB LOGIN PASSWORD [SQL...]: the receiver's login and
# database from db/, then each further SQL file into the database.
cluster_load() {
  local dir="$1" port="$2" db="$3" login="$4" password="$5"; shift 5
  local psql=(as_postgres "$PG_BIN/psql" -X -q -h "$dir" -p "$port" -U "$(as_postgres id -un)"
              -v ON_ERROR_STOP=1)
  printf 'CREATE ROLE %s LOGIN PASSWORD :%s;\n' "$login" "'pw'" |
    "${psql[@]}" -d postgres -v pw="$password" >/dev/null || return 1
  "${psql[@]}" -d postgres -v dbname="$db" -v app_login="$login" -f "$ROOT/db/create.sql" || return 1
  local sql
  for sql in "$@"; do "${psql[@]}" -d "$db" -f "$sql" || return 1; done
}

# cluster_odbc DIR DSN PORT DB: writes DIR/odbcinst.ini and DIR/odbc.ini with
# the data source DSN and exports ODBCSYSINI and ODBCINI.
cluster_odbc() {
  local dir="$1" dsn="$2" port="$3" db="$4"
  cat >"$dir/odbcinst.ini" <<INI
[PostgreSQL Unicode]
Description=PostgreSQL ODBC driver (Unicode)
Driver=$ODBC_DRIVER
INI
  cat >"$dir/odbc.ini" <<INI
[$dsn]
Driver=PostgreSQL Unicode
Servername=127.0.0.1
Port=$port
Database=$db
SSLMode=disable
INI
  export ODBCSYSINI="$dir" ODBCINI="$dir/odbc.ini"
}

# start_test_cluster: a throwaway cluster in a fresh temporary folder with
# db/ and db/test/ loaded and a login with a random password. Exports
# ZARNPC_TEST_DSN, ZARNPC_TEST_USER and ZARNPC_TEST_PASSWORD for the tests
# and removes the cluster when the shell exits. Returns 1 when it cannot.
TEST_CLUSTER_DIR=""

stop_test_cluster() {
  [ -n "$TEST_CLUSTER_DIR" ] || return 0
  cluster_stop "$TEST_CLUSTER_DIR"
  rm -rf "$TEST_CLUSTER_DIR"
  TEST_CLUSTER_DIR=""
}

start_test_cluster() {
  local db=ZarnPCTest login=zarnpc_test password port
  TEST_CLUSTER_DIR="$(mktemp -d /tmp/zarnpc-pg.XXXXXX)"
  trap stop_test_cluster EXIT
  password="$(random_password)"
  port="$(free_port)" && cluster_create "$TEST_CLUSTER_DIR" && cluster_start "$TEST_CLUSTER_DIR" "$port" &&
    cluster_load "$TEST_CLUSTER_DIR" "$port" "$db" "$login" "$password" "$ROOT/db/test/test_data.sql" ||
    { stop_test_cluster; return 1; }
  cluster_odbc "$TEST_CLUSTER_DIR" ZarnPCTest "$port" "$db"
  export ZARNPC_TEST_DSN=ZarnPCTest ZARNPC_TEST_USER="$login" ZARNPC_TEST_PASSWORD="$password"
}

# start_local_cluster DIR: the receiver's own cluster, kept in DIR. The first
# run makes it (database "PCZarn", login "zarnpc" with a random password
# stored only as the protected connection parameters of data source
# "PCZarn"); later runs start it again on the port it was made with. Stopped
# when the shell exits.
LOCAL_CLUSTER_DIR=""

start_local_cluster() {
  local dir="$1" db=PCZarn login=zarnpc port password
  LOCAL_CLUSTER_DIR="$dir"
  trap 'cluster_stop "$LOCAL_CLUSTER_DIR"' EXIT
  if [ ! -f "$dir/data/PG_VERSION" ]; then
    echo "making the receiver's database in $dir"
    port="$(free_port)" && password="$(random_password)" &&
      cluster_create "$dir" && cluster_start "$dir" "$port" &&
      cluster_load "$dir" "$port" "$db" "$login" "$password" &&
      echo "$password" | "$ROOT/build/bin/SaveDBLogin" "$db" "$login" || return 1
    echo "$port" >"$dir/port"
  else
    port="$(cat "$dir/port")"
    cluster_start "$dir" "$port" || return 1
  fi
  cluster_odbc "$dir" "$db" "$port" "$db"
}
