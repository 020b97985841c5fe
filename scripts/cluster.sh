# PostgreSQL clusters for the receiver: a throwaway one for the tests and a
# kept one for scripts/run. Sourced by common.sh. The server refuses to run as
# root, so when we are root the server and its tools run as the `postgres`
# user, which may not be able to enter the checkout: a cluster's folder
# belongs to that user, the SQL it loads is copied there first, and its tools
# start in /. A cluster in DIR (mode 0700) keeps its data in DIR/data and its
# socket in DIR. It admits the server's user on the socket (peer) and, over
# TCP on 127.0.0.1, only the receiver's login to its database with its
# password (scram-sha-256).

PG_BIN=/usr/lib/postgresql/15/bin
ODBC_DRIVER=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so

# as_postgres COMMAND...: runs COMMAND as the server's user: postgres, from /,
# when we are root, else ourselves where we are.
as_postgres() {
  if [ "$(id -u)" -eq 0 ]; then (cd / && runuser -u postgres -- "$@"); else "$@"; fi
}

# free_port [PORT...]: a random TCP port from 20000 up to the kernel's
# ephemeral ports (32768 by default; any outgoing connection may take one of
# those between the choice and the bind, and runs with many communicators
# make many) that no socket has and that is none of PORTs (ports others are
# configured for).
free_port() {
  local port avoid=" $* " low=32768
  read -r low _ < /proc/sys/net/ipv4/ip_local_port_range || true
  [ "$low" -gt 21000 ] || low=60000
  for _ in $(seq 1 50); do
    port=$(( 20000 + RANDOM % (low - 20000) ))
    [[ "$avoid" == *" $port "* ]] && continue
    [ -z "$(ss -Htan "sport = :$port")" ] && { echo "$port"; return 0; }
  done
  return 1
}

# cluster_port DIR: the port the cluster in DIR is configured for.
cluster_port() {
  as_postgres awk '$1 == "port" && $2 == "=" { port = $3 } END { print port }' "$1/data/postgresql.conf"
}

# cluster_set_port DIR PORT: the cluster in DIR (not running) serves PORT
# from its next start on.
cluster_set_port() {
  printf 'port = %s\n' "$2" | as_postgres tee -a "$1/data/postgresql.conf" >/dev/null
}

# cluster_move DIR ODBCDIR PORT: the cluster in DIR (not running) serves PORT
# from now on, and the data source in ODBCDIR/odbc.ini names it.
cluster_move() {
  local dir="$1" odbc="$2/odbc.ini" port="$3"
  cluster_set_port "$dir" "$port" && sed -i "s/^Port=.*/Port=$port/" "$odbc"
}

random_password() { head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n'; }

# cluster_create DIR PORT DB LOGIN: a new, empty cluster in DIR/data serving
# 127.0.0.1:PORT. DIR is a folder the server's user made with `mktemp -d`, so
# it is that user's and closed to others.
cluster_create() {
  local dir="$1" port="$2" db="$3" login="$4" user
  [ -x "$PG_BIN/initdb" ] || { echo "no PostgreSQL 15 server in $PG_BIN" >&2; return 1; }
  user="$(as_postgres id -un)"
  as_postgres "$PG_BIN/initdb" -D "$dir/data" -U "$user" -E UTF8 \
      --locale=C.UTF-8 --auth-local=peer --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; return 1; }
  # initdb's rules admit any local user to the role of its own name and any
  # login with a password over TCP; these admit only the server's user on the
  # socket and the receiver's login to its database.
  printf 'local all %s peer\nhost %s %s 127.0.0.1/32 scram-sha-256\n' "$user" "$db" "$login" |
    as_postgres tee "$dir/data/pg_hba.conf" >/dev/null &&
  printf "port = %s\nlisten_addresses = '127.0.0.1'\nunix_socket_directories = '%s'\n" "$port" "$dir" |
    as_postgres tee -a "$dir/data/postgresql.conf" >/dev/null
}

# cluster_start DIR [PORT...]: the server, in a session of its own so a
# Ctrl-C meant for the receiver does not stop it first. A port found free
# when it was chosen can be taken by another process before the server binds
# it: then the cluster moves to another free port, none of PORTs, and starts
# again (a few times at most). cluster_port tells the port it serves.
cluster_start() {
  local dir="$1" log="$1/server.log" logged moved
  shift
  for _ in 1 2 3 4 5; do
    logged="$(as_postgres stat -c %s "$log" 2>/dev/null || echo 0)"
    as_postgres setsid "$PG_BIN/pg_ctl" -D "$dir/data" -l "$log" -w -s start && return 0
    as_postgres tail -c "+$((logged + 1))" "$log" | grep -q 'could not bind .*Address already in use' ||
      break
    moved="$(free_port "$@")" || break
    echo "port $(cluster_port "$dir") of the database in $dir was taken; it moves to $moved"
    cluster_set_port "$dir" "$moved" || break
  done
  as_postgres cat "$log" >&2
  return 1
}

# cluster_stop DIR: stops the server by its pid, if it runs: a smart
# shutdown, which waits for the clients still connected, and after 10 s a
# fast one, which ends them (a psql left open must not keep the database
# running past its script, where the next run would refuse it). Returns
# once the server has ended, or after 60 s more with a line saying it has
# not.
cluster_stop() {
  local pidfile="$1/data/postmaster.pid" pid
  [ -f "$pidfile" ] || return 0
  pid="$(head -n 1 "$pidfile")"
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  echo "the database in $1 still has clients after 10 s; ending them (fast shutdown)" >&2
  kill -INT "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  echo "the database in $1 (pid $pid) did not stop" >&2
}

# cluster_load DIR PORT DB LOGIN PASSWORD [SQL...]: the receiver's login and
# database from db/, then each further SQL file (a path below db/) into the
# database. The password goes to psql on its standard input, never on a
# command line.
cluster_load() {
  local dir="$1" port="$2" db="$3" login="$4" password="$5"; shift 5
  printf "CREATE ROLE %s LOGIN PASSWORD '%s';\n" "$login" "$password" |
    as_postgres "$PG_BIN/psql" -X -q -h "$dir" -p "$port" -U "$(as_postgres id -un)" \
      -v ON_ERROR_STOP=1 -d postgres >/dev/null || return 1
  cluster_update "$dir" "$port" "$db" "$login" "$@"
}

# cluster_update DIR PORT DB LOGIN [SQL...]: loads db/ (and each further SQL
# file) into the database of an existing login; create.sql brings a
# database made by an earlier version up to date.
cluster_update() {
  local dir="$1" port="$2" db="$3" login="$4"; shift 4
  local psql=(as_postgres "$PG_BIN/psql" -X -q -h "$dir" -p "$port" -U "$(as_postgres id -un)"
              -v ON_ERROR_STOP=1)
  tar -C "$ROOT" -cf - db | as_postgres tar -C "$dir" -xf - || return 1
  "${psql[@]}" -d postgres -v dbname="$db" -v app_login="$login" -f "$dir/db/create.sql" || return 1
  local sql
  for sql in "$@"; do "${psql[@]}" -d "$db" -f "$dir/db/$sql" || return 1; done
  rm -rf "$dir/db"
}

# cluster_odbc_driver DIR: writes DIR/odbcinst.ini with the driver, its
# communication and debug logs off (the driver writes them world-readable to
# the temporary folder; Debian's own odbcinst.ini turns the first on).
cluster_odbc_driver() {
  cat >"$1/odbcinst.ini" <<INI
[PostgreSQL Unicode]
Description=PostgreSQL ODBC driver (Unicode)
Driver=$ODBC_DRIVER
CommLog=0
Debug=0
INI
}

# The libpq options of every data source made here, as the setup program
# writes them (setup/DsnStore.cpp): a server that goes silent (its host
# gone, packets dropped) ends a call within about 11 s, whether the call's
# request is still unacknowledged (tcp_user_timeout, 10 s) or the server had
# taken it (keepalives after 5 s idle, every 2 s, 3 unanswered).
ODBC_SILENT_PEER_OPTIONS="keepalives=1 keepalives_idle=5 keepalives_interval=2 keepalives_count=3 tcp_user_timeout=10000"

# cluster_odbc DIR DSN PORT DB: writes DIR/odbcinst.ini and DIR/odbc.ini with
# the data source DSN (no password in them, the driver's logs off) and
# exports ODBCSYSINI and ODBCINI.
cluster_odbc() {
  local dir="$1" dsn="$2" port="$3" db="$4"
  cluster_odbc_driver "$dir"
  cat >"$dir/odbc.ini" <<INI
[$dsn]
Driver=PostgreSQL Unicode
Servername=127.0.0.1
Port=$port
Database=$db
SSLMode=disable
pqopt=$ODBC_SILENT_PEER_OPTIONS
CommLog=0
Debug=0
INI
  export ODBCSYSINI="$dir" ODBCINI="$dir/odbc.ini"
}

# start_test_cluster: a throwaway cluster in a fresh temporary folder with
# db/ and db/test/ loaded and a login with a random password. Exports
# ZARNPC_TEST_DSN, ZARNPC_TEST_USER and ZARNPC_TEST_PASSWORD for the tests
# and removes the cluster when the shell exits. Returns 1 when it cannot.
# The setup program's tests also get an administrator login over TCP
# (ZARNPC_TEST_ADMIN_USER, ZARNPC_TEST_ADMIN_PASSWORD, a superuser with its
# own random password) and the port (ZARNPC_TEST_PORT); the logins their
# setups create (SETUP_TEST_LOGINS) may connect over TCP to any database.
TEST_CLUSTER_DIR=""

stop_test_cluster() {
  [ -n "$TEST_CLUSTER_DIR" ] || return 0
  cluster_stop "$TEST_CLUSTER_DIR"
  rm -rf "$TEST_CLUSTER_DIR"
  TEST_CLUSTER_DIR=""
}

SETUP_TEST_LOGINS=zarnpc_setup_a,zarnpc_setup_b,zarnpc_setup_c,zarnpc_setup_d,zarnpc_setup_e

start_test_cluster() {
  local db=ZarnPCTest login=zarnpc_test admin=zarnpc_admin password admin_password port
  TEST_CLUSTER_DIR="$(as_postgres mktemp -d /tmp/zarnpc-pg.XXXXXX)" || return 1
  trap stop_test_cluster EXIT
  password="$(random_password)"
  admin_password="$(random_password)"
  port="$(free_port)" && cluster_create "$TEST_CLUSTER_DIR" "$port" "$db" "$login" &&
    printf 'host all %s,%s 127.0.0.1/32 scram-sha-256\n' "$admin" "$SETUP_TEST_LOGINS" |
      as_postgres tee -a "$TEST_CLUSTER_DIR/data/pg_hba.conf" >/dev/null &&
    cluster_start "$TEST_CLUSTER_DIR" && port="$(cluster_port "$TEST_CLUSTER_DIR")" &&
    cluster_load "$TEST_CLUSTER_DIR" "$port" "$db" "$login" "$password" test/test_data.sql &&
    printf "CREATE ROLE %s LOGIN SUPERUSER PASSWORD '%s';\n" "$admin" "$admin_password" |
      as_postgres "$PG_BIN/psql" -X -q -h "$TEST_CLUSTER_DIR" -p "$port" \
        -U "$(as_postgres id -un)" -v ON_ERROR_STOP=1 -d postgres >/dev/null ||
    { stop_test_cluster; return 1; }
  cluster_odbc "$TEST_CLUSTER_DIR" ZarnPCTest "$port" "$db"
  export ZARNPC_TEST_DSN=ZarnPCTest ZARNPC_TEST_USER="$login" ZARNPC_TEST_PASSWORD="$password"
  export ZARNPC_TEST_PORT="$port" ZARNPC_TEST_ADMIN_USER="$admin"
  export ZARNPC_TEST_ADMIN_PASSWORD="$admin_password"
}

# start_local_cluster DIR [PORT...]: the receiver's own cluster for the
# program folder whose db/ is DIR, on a port that is none of PORTs (the
# receiver's own). DIR/cluster links to the cluster's folder: as root a
# folder in the home of postgres (the server's user, which may not be able to
# enter the program folder), else one in DIR. The first run makes it
# (database "PCZarn", login "zarnpc" with a random password stored only as the
# protected connection parameters of data source "PCZarn", whose ODBC files
# are kept in DIR); later runs start it again, first moving it to a free port
# when its own is one of PORTs, and bring its database up to date from db/.
# A cluster that already runs (not started by this shell) is refused and left
# running. The exit trap stops only the cluster this shell started.
LOCAL_CLUSTER_DIR=""

start_local_cluster() {
  local dir db=PCZarn login=zarnpc place port password
  mkdir -p "$1" && dir="$(cd "$1" && pwd)" || return 1
  shift
  if [ -L "$dir/cluster" ]; then
    LOCAL_CLUSTER_DIR="$(readlink "$dir/cluster")"
    [ -f "$LOCAL_CLUSTER_DIR/data/PG_VERSION" ] || {
      echo "the receiver's database $LOCAL_CLUSTER_DIR is gone; remove $dir/cluster to make a new one" >&2
      return 1
    }
    if as_postgres "$PG_BIN/pg_ctl" -D "$LOCAL_CLUSTER_DIR/data" status >/dev/null 2>&1; then
      echo "the receiver's database in $LOCAL_CLUSTER_DIR is already running, started by" \
           "another run; stop that run (or: $PG_BIN/pg_ctl -D $LOCAL_CLUSTER_DIR/data stop)" >&2
      return 1
    fi
    port="$(cluster_port "$LOCAL_CLUSTER_DIR")"
    if [[ " $* " == *" $port "* ]]; then
      local moved
      moved="$(free_port "$@")" || { echo "no free port for the receiver's database" >&2; return 1; }
      echo "the receiver's database moves from port $port, which the receiver is configured for, to $moved"
      cluster_move "$LOCAL_CLUSTER_DIR" "$dir" "$moved" || return 1
    fi
    cluster_start "$LOCAL_CLUSTER_DIR" "$@" || return 1
    trap 'cluster_stop "$LOCAL_CLUSTER_DIR"' EXIT
    port="$(cluster_port "$LOCAL_CLUSTER_DIR")"
    sed -i "s/^Port=.*/Port=$port/" "$dir/odbc.ini"
    cluster_update "$LOCAL_CLUSTER_DIR" "$port" "$db" "$login" || return 1
    export ODBCSYSINI="$dir" ODBCINI="$dir/odbc.ini"
    return 0
  fi
  place="$dir"
  [ "$(id -u)" -eq 0 ] && place=~postgres
  LOCAL_CLUSTER_DIR="$(as_postgres mktemp -d "$place/zarnpc-$db.XXXXXX")" || return 1
  echo "making the receiver's database in $LOCAL_CLUSTER_DIR"
  port="$(free_port "$@")" && password="$(random_password)" &&
    cluster_create "$LOCAL_CLUSTER_DIR" "$port" "$db" "$login" &&
    cluster_start "$LOCAL_CLUSTER_DIR" "$@" && port="$(cluster_port "$LOCAL_CLUSTER_DIR")" &&
    trap 'cluster_stop "$LOCAL_CLUSTER_DIR"' EXIT &&
    cluster_load "$LOCAL_CLUSTER_DIR" "$port" "$db" "$login" "$password" &&
    echo "$password" | "$ROOT/build/bin/SaveDBLogin" "$db" "$login" &&
    cluster_odbc "$dir" "$db" "$port" "$db" ||
    { cluster_stop "$LOCAL_CLUSTER_DIR"; rm -rf "$LOCAL_CLUSTER_DIR"; return 1; }
  ln -s "$LOCAL_CLUSTER_DIR" "$dir/cluster"
}

# cluster_allow_replication DIR: lets the server's user stream the cluster's
# changes over the socket (for a standby made by cluster_standby_create).
# Takes effect when the server next starts or reloads.
cluster_allow_replication() {
  printf 'local replication %s peer\n' "$(as_postgres id -un)" |
    as_postgres tee -a "$1/data/pg_hba.conf" >/dev/null
}

# cluster_standby_create PRIMARY PRIMARY_PORT DIR PORT: a hot standby of the
# running cluster in PRIMARY (which allows replication) in DIR/data, serving
# 127.0.0.1:PORT with its socket in DIR. It streams from the primary's socket
# until promoted (cluster_promote). DIR is made like cluster_create's.
cluster_standby_create() {
  local primary="$1" primary_port="$2" dir="$3" port="$4"
  as_postgres "$PG_BIN/pg_basebackup" -h "$primary" -p "$primary_port" -U "$(as_postgres id -un)" \
      -D "$dir/data" -R -X stream -c fast >"$dir/basebackup.log" 2>&1 ||
    { cat "$dir/basebackup.log" >&2; return 1; }
  # The primary's settings came along: the standby serves 127.0.0.1 whatever
  # address the primary serves.
  printf "port = %s\nlisten_addresses = '127.0.0.1'\nunix_socket_directories = '%s'\n" "$port" "$dir" |
    as_postgres tee -a "$dir/data/postgresql.conf" >/dev/null
}

# cluster_promote DIR: the standby in DIR takes writes; returns once it does.
cluster_promote() {
  as_postgres "$PG_BIN/pg_ctl" -D "$1/data" -w -s promote
}

# start_failover_pair [silent]: a primary and a hot standby of it in fresh
# temporary folders, each on a free port of 127.0.0.1, with db/ and db/test/
# loaded and a login with a random password. The standby is synchronous: a
# commit the primary has acknowledged is on the standby too. With `silent`
# the primary serves on SILENT_SERVER_ADDRESS, behind a link of its own
# whose packets silent_net_drop drops (the standby streams over the
# primary's socket, which is not on it); returns 2 when that link cannot be
# made (not root). Exports FAILOVER_PRIMARY_DIR/_HOST/_PORT,
# FAILOVER_STANDBY_DIR/_PORT, FAILOVER_DB, ZARNPC_TEST_USER and
# ZARNPC_TEST_PASSWORD, SILENT_NET, and ODBCSYSINI and ODBCINI (the
# primary's folder: the driver's odbcinst.ini and an empty odbc.ini for the
# caller's data source). Both are removed when the shell exits; returns 1
# when they cannot be made.
FAILOVER_PRIMARY_DIR=""
FAILOVER_STANDBY_DIR=""

stop_failover_pair() {
  local dir
  for dir in "$FAILOVER_PRIMARY_DIR" "$FAILOVER_STANDBY_DIR"; do
    [ -n "$dir" ] || continue
    cluster_stop "$dir"
    rm -rf "$dir"
  done
  FAILOVER_PRIMARY_DIR=""
  FAILOVER_STANDBY_DIR=""
  silent_net_delete
}

# start_primary DIR [silent]: the failover pair's primary, on 127.0.0.1 or
# behind the silent link.
start_primary() {
  local dir="$1"
  if [ "${2:-}" != silent ]; then cluster_start "$dir"; return; fi
  printf "listen_addresses = '%s'\n" "$SILENT_SERVER_ADDRESS" |
    as_postgres tee -a "$dir/data/postgresql.conf" >/dev/null &&
    printf 'host %s %s %s/32 scram-sha-256\n' "$FAILOVER_DB" "$ZARNPC_TEST_USER" "$SILENT_HOST_ADDRESS" |
      as_postgres tee -a "$dir/data/pg_hba.conf" >/dev/null &&
    (cd / && silent_net_run runuser -u postgres -- setsid "$PG_BIN/pg_ctl" -D "$dir/data" \
       -l "$dir/server.log" -w -s start) || { as_postgres cat "$dir/server.log" >&2; return 1; }
}

start_failover_pair() {
  local login=zarnpc_failover password primary standby mode="${1:-}"
  FAILOVER_DB=ZarnPCFailover
  ZARNPC_TEST_USER="$login"
  FAILOVER_PRIMARY_HOST=127.0.0.1
  if [ "$mode" = silent ]; then
    silent_net_create || return 2
    FAILOVER_PRIMARY_HOST="$SILENT_SERVER_ADDRESS"
  fi
  FAILOVER_PRIMARY_DIR="$(as_postgres mktemp -d /tmp/zarnpc-pg.XXXXXX)" &&
    FAILOVER_STANDBY_DIR="$(as_postgres mktemp -d /tmp/zarnpc-pg.XXXXXX)" || return 1
  trap stop_failover_pair EXIT
  primary="$FAILOVER_PRIMARY_DIR" standby="$FAILOVER_STANDBY_DIR"
  password="$(random_password)"
  FAILOVER_PRIMARY_PORT="$(free_port)" &&
    cluster_create "$primary" "$FAILOVER_PRIMARY_PORT" "$FAILOVER_DB" "$login" &&
    cluster_allow_replication "$primary" && start_primary "$primary" "$mode" &&
    FAILOVER_PRIMARY_PORT="$(cluster_port "$primary")" &&
    cluster_load "$primary" "$FAILOVER_PRIMARY_PORT" "$FAILOVER_DB" "$login" "$password" \
      test/test_data.sql &&
    FAILOVER_STANDBY_PORT="$(free_port)" &&
    cluster_standby_create "$primary" "$FAILOVER_PRIMARY_PORT" "$standby" "$FAILOVER_STANDBY_PORT" &&
    cluster_start "$standby" "$FAILOVER_PRIMARY_PORT" &&
    FAILOVER_STANDBY_PORT="$(cluster_port "$standby")" &&
    echo "ALTER SYSTEM SET synchronous_standby_names = '*'; SELECT pg_reload_conf();" |
      as_postgres "$PG_BIN/psql" -X -q -h "$primary" -p "$FAILOVER_PRIMARY_PORT" \
        -U "$(as_postgres id -un)" -v ON_ERROR_STOP=1 -d postgres >/dev/null ||
    { stop_failover_pair; return 1; }
  cluster_odbc_driver "$primary"
  : >"$primary/odbc.ini"
  export ODBCSYSINI="$primary" ODBCINI="$primary/odbc.ini"
  export FAILOVER_PRIMARY_DIR FAILOVER_PRIMARY_HOST FAILOVER_STANDBY_DIR FAILOVER_PRIMARY_PORT
  export FAILOVER_STANDBY_PORT FAILOVER_DB SILENT_NET
  export ZARNPC_TEST_USER="$login" ZARNPC_TEST_PASSWORD="$password"
}

# A link of its own to a server, whose packets can be dropped, as when the
# server's host vanishes behind a router (power lost, a network dropping
# packets: no reset and no "unreachable" ever comes): a network namespace
# joined to this one by a veth pair, SILENT_HOST_ADDRESS on this side and
# SILENT_SERVER_ADDRESS (where the server listens, run in the namespace by
# silent_net_run) on the other, a /30 of 10.231.0.0/16 that no other link
# here has. Each side's neighbour is fixed, as a router's address stays
# known, so that a dropped packet is never answered by the neighbour's
# failure. Needs root; silent_net_create returns 1 without it.
SILENT_NET=""
SILENT_HOST_ADDRESS=""
SILENT_SERVER_ADDRESS=""

silent_net_create() {
  [ "$(id -u)" -eq 0 ] || return 1
  local name="zarnpc$$" net="" n
  for n in $(seq 0 249); do
    n=$(( ($$ + n) % 250 ))
    ip -o -4 addr show | grep -q " 10\.231\.$n\." || { net="10.231.$n"; break; }
  done
  [ -n "$net" ] || return 1
  ip netns add "$name" 2>/dev/null || return 1
  SILENT_NET="$name"
  ip link add "${name}h" type veth peer name "${name}n" &&
    ip link set "${name}n" netns "$name" &&
    ip addr add "$net.1/30" dev "${name}h" && ip link set "${name}h" up &&
    ip -n "$name" addr add "$net.2/30" dev "${name}n" && ip -n "$name" link set "${name}n" up &&
    ip -n "$name" link set lo up &&
    ip neigh replace "$net.2" dev "${name}h" nud permanent \
      lladdr "$(ip -n "$name" -o link show "${name}n" | grep -o 'link/ether [0-9a-f:]*' | cut -d' ' -f2)" &&
    ip -n "$name" neigh replace "$net.1" dev "${name}n" nud permanent \
      lladdr "$(ip -o link show "${name}h" | grep -o 'link/ether [0-9a-f:]*' | cut -d' ' -f2)" ||
    { silent_net_delete; return 1; }
  SILENT_HOST_ADDRESS="$net.1"
  SILENT_SERVER_ADDRESS="$net.2"
}

# silent_net_run COMMAND...: COMMAND in the namespace.
silent_net_run() { ip netns exec "$SILENT_NET" "$@"; }

# silent_net_drop: every packet either way is dropped from now on, silently.
silent_net_drop() {
  tc qdisc replace dev "${SILENT_NET}h" root blackhole &&
    tc -n "$SILENT_NET" qdisc replace dev "${SILENT_NET}n" root blackhole
}

silent_net_delete() {
  [ -n "$SILENT_NET" ] || return 0
  ip link del "${SILENT_NET}h" 2>/dev/null || true
  ip netns del "$SILENT_NET" 2>/dev/null || true
  SILENT_NET=""
}

# cluster_crash DIR: the server in DIR ends at once, as after a crash
# (an immediate shutdown: open connections are cut, nothing is flushed).
cluster_crash() {
  as_postgres "$PG_BIN/pg_ctl" -D "$1/data" -m immediate -w -s stop
}
