#!/usr/bin/env bash
# A throwaway PostgreSQL 15 cluster for the server tests.
#
#   pg_cluster.sh start DIR [--no-standby] [--no-ssl] [--durable] [--replace]
#   pg_cluster.sh stop DIR
#   pg_cluster.sh crash DIR      stop the primary at once (pg_ctl stop -m immediate)
#   pg_cluster.sh resume DIR     start the primary again after a crash
#
# start makes, in DIR: a primary (Unix socket in DIR/sock, TCP on 127.0.0.1
# at a free port, scram-sha-256 on TCP for role rex with a generated
# password, trust on the socket), database rexdb owned by rex, TLS with a
# self-signed CA (DIR/ca.crt) and a certificate for localhost and 127.0.0.1,
# and unless --no-standby a hot standby (socket in DIR/sock_standby, its own
# port). It writes DIR/pg_service.conf (services rex, rex_tcp, rex_tls,
# rex_standby), DIR/pgpass (mode 0600) and DIR/env (KEY=value lines).
#
# A DIR left by an earlier run is removed first; if its servers still run,
# start refuses unless --replace is given, which stops them. As root, the
# servers run as the postgres user through runuser. Without PostgreSQL 15,
# start says so and succeeds without a cluster (the tests then skip), except
# under CI=true, where it fails.
set -euo pipefail

pg_bin="${REX_PG_BIN:-/usr/lib/postgresql/15/bin}"
me="pg_cluster"

die() {
  echo "$me: $*" >&2
  exit 1
}

usage() {
  die "usage: pg_cluster.sh start DIR [--no-standby] [--no-ssl] [--durable] [--replace] | stop DIR | crash DIR | resume DIR"
}

# Runs a server program as the server's owner: postgres when we are root,
# else ourselves. From / so that an unreadable working folder does no harm.
as_server() {
  if [ "$(id -u)" -eq 0 ]; then
    (cd / && runuser -u postgres -- "$@")
  else
    (cd / && "$@")
  fi
}

# The folder holding the servers' own files: DIR itself, or (when the
# postgres user cannot reach DIR) a folder under /tmp that DIR/server names.
server_root() {
  local dir="$1"
  if [ -L "$dir/server" ]; then readlink "$dir/server"; else echo "$dir"; fi
}

running() {  # running DATADIR: whether a server runs on that data folder
  [ -f "$1/postmaster.pid" ] && as_server "$pg_bin/pg_ctl" status -D "$1" >/dev/null 2>&1
}

stop_server() {  # stop_server DATADIR MODE
  local data="$1" mode="$2"
  [ -d "$data" ] || return 0
  running "$data" || return 0
  as_server "$pg_bin/pg_ctl" stop -D "$data" -m "$mode" -w -t 20 >/dev/null 2>&1 ||
    as_server "$pg_bin/pg_ctl" stop -D "$data" -m immediate -w -t 20 >/dev/null 2>&1 || true
}

cmd_stop() {
  local dir="$1" root
  [ -e "$dir" ] || return 0
  root="$(server_root "$dir")"
  stop_server "$root/standby" fast
  stop_server "$root/primary" fast
  if [ "$root" != "$dir" ]; then rm -rf "$root"; fi
  rm -rf "$dir"
}

cmd_crash() {
  local root
  root="$(server_root "$1")"
  running "$root/primary" || die "no primary running in $1"
  as_server "$pg_bin/pg_ctl" stop -D "$root/primary" -m immediate -w -t 20 >/dev/null
}

cmd_resume() {
  local root
  root="$(server_root "$1")"
  running "$root/primary" && die "the primary in $1 is running already"
  as_server "$pg_bin/pg_ctl" start -D "$root/primary" -l "$root/log/primary.log" -w -t 60 \
    >/dev/null || die "the primary in $1 did not start again; see $root/log/primary.log"
}

# A port on 127.0.0.1 that nothing listens on now, below the range the
# kernel hands out for outgoing connections. The server's own bind is the
# real test: start_server tries again on a clash.
pick_port() {
  local port
  while :; do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 12000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

# start_server DATADIR LOG: starts it on a free port (written to the end of
# its postgresql.conf) and prints the port.
start_server() {
  local data="$1" log="$2" port attempt
  for attempt in 1 2 3 4 5 6 7 8; do
    port="$(pick_port)"
    echo "port = $port" >>"$data/postgresql.conf"
    if as_server "$pg_bin/pg_ctl" start -D "$data" -l "$log" -w -t 60 >/dev/null 2>&1; then
      echo "$port"
      return 0
    fi
    grep -q "Address already in use" "$log" 2>/dev/null || break
  done
  echo "$me: the server in $data did not start; its log:" >&2
  tail -n 20 "$log" >&2 || true
  return 1
}

make_certificates() {  # make_certificates DIR DATADIR
  local dir="$1" data="$2" tmp
  tmp="$(mktemp -d)"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
    -subj "/CN=rex test CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$tmp/ca.key" -out "$dir/ca.crt" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
    -keyout "$tmp/server.key" -out "$tmp/server.csr" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >"$tmp/ext"
  openssl x509 -req -in "$tmp/server.csr" -CA "$dir/ca.crt" -CAkey "$tmp/ca.key" \
    -CAserial "$tmp/ca.srl" -CAcreateserial -days 30 -extfile "$tmp/ext" -out "$tmp/server.crt" 2>/dev/null
  install -m 0600 "$tmp/server.key" "$data/server.key"
  install -m 0644 "$tmp/server.crt" "$data/server.crt"
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$data/server.key" "$data/server.crt"; fi
  rm -rf "$tmp"
}

cmd_start() {
  local dir="$1"
  shift
  local standby=1 ssl=1 replace=0 durable=0
  for opt in "$@"; do
    case "$opt" in
      --no-standby) standby=0 ;;
      --no-ssl) ssl=0 ;;
      --durable) durable=1 ;;
      --replace) replace=1 ;;
      *) usage ;;
    esac
  done

  if [ ! -x "$pg_bin/initdb" ] || [ ! -x "$pg_bin/pg_ctl" ] || ! command -v openssl >/dev/null; then
    local why="PostgreSQL 15 ($pg_bin/initdb) or openssl is not installed"
    if [ "${CI:-}" = true ]; then die "$why"; fi
    echo "$me: $why; no cluster, the server tests will skip"
    return 0
  fi
  if [ "$(id -u)" -eq 0 ] && ! id postgres >/dev/null 2>&1; then
    die "running as root, but there is no postgres user to run the servers as"
  fi

  mkdir -p "$(dirname "$dir")"
  dir="$(cd "$(dirname "$dir")" && pwd)/$(basename "$dir")"
  if [ -e "$dir" ]; then
    local old
    old="$(server_root "$dir")"
    if running "$old/primary" || running "$old/standby"; then
      [ "$replace" -eq 1 ] || die "a cluster is running in $dir already; stop it first (pg_cluster.sh stop $dir)"
      echo "$me: stopping the servers left running in $dir"
    fi
    cmd_stop "$dir"
  fi

  mkdir -p "$dir"
  local root="$dir"
  if [ "$(id -u)" -eq 0 ]; then
    if ! runuser -u postgres -- test -x "$dir"; then
      # The postgres user cannot reach DIR (a parent folder is closed to
      # it): the servers' files go to /tmp, the sockets are linked from DIR.
      root="$(mktemp -d /tmp/rex-pg.XXXXXX)"
      ln -s "$root" "$dir/server"
      ln -s "$root/sock" "$dir/sock"
      ln -s "$root/sock_standby" "$dir/sock_standby"
    fi
    chown postgres: "$root"
  fi
  mkdir -p "$root/sock" "$root/log"
  [ "$standby" -eq 1 ] && mkdir -p "$root/sock_standby"
  chmod 0700 "$root/sock" "$root/log"
  [ "$standby" -eq 1 ] && chmod 0700 "$root/sock_standby"
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres: "$root/sock" "$root/log"
    [ "$standby" -eq 1 ] && chown postgres: "$root/sock_standby"
  fi

  local password
  password="$(head -c 48 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24)"

  as_server "$pg_bin/initdb" -D "$root/primary" -U postgres -A trust -E UTF8 --locale=C.UTF-8 \
    -N >"$root/log/initdb.log" 2>&1 || {
    cat "$root/log/initdb.log" >&2
    die "initdb failed"
  }
  [ "$ssl" -eq 1 ] && make_certificates "$dir" "$root/primary"

  # Trust on the socket (its folder is closed to other users); a password
  # (scram-sha-256) on TCP, for rex only; replication over the socket for
  # the standby's base backup and stream.
  cat >"$root/primary/pg_hba.conf" <<EOF
local   all             all                             trust
local   replication     all                             trust
host    all             rex             127.0.0.1/32    scram-sha-256
host    all             rex             ::1/128         scram-sha-256
EOF
  # A throwaway cluster needs no flush to disk (a stopped server loses
  # nothing committed; only a machine crash would) and little memory;
  # --durable keeps the defaults of both, for benchmarks.
  local sync_conf="fsync = off
full_page_writes = off
shared_buffers = 32MB"
  [ "$durable" -eq 1 ] && sync_conf="# fsync, full_page_writes and shared_buffers as by default"
  local ssl_conf="ssl = off"
  [ "$ssl" -eq 1 ] && ssl_conf="ssl = on
ssl_cert_file = 'server.crt'
ssl_key_file = 'server.key'"
  cat >>"$root/primary/postgresql.conf" <<EOF

# Test cluster settings
listen_addresses = '127.0.0.1'
unix_socket_directories = '$root/sock'
unix_socket_permissions = 0700
password_encryption = 'scram-sha-256'
$ssl_conf
$sync_conf
max_connections = 60
max_wal_senders = 4
wal_level = replica
hot_standby = on
max_standby_streaming_delay = 30s
log_min_messages = warning
log_connections = off
EOF
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$root/primary/pg_hba.conf"; fi

  local port standby_port=""
  port="$(start_server "$root/primary" "$root/log/primary.log")" || {
    rm -rf "$dir"
    [ "$root" != "$dir" ] && rm -rf "$root"
    exit 1
  }
  # From here on, a failure stops what has started and removes DIR.
  trap 'cmd_stop "$dir"' ERR

  "$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$root/sock" -p "$port" -U postgres -d postgres \
    -c "CREATE ROLE rex LOGIN PASSWORD '$password'" \
    -c "CREATE DATABASE rexdb OWNER rex" >/dev/null

  if [ "$standby" -eq 1 ]; then
    as_server "$pg_bin/pg_basebackup" -D "$root/standby" -R -c fast -X stream \
      -h "$root/sock" -p "$port" -U postgres >"$root/log/basebackup.log" 2>&1 || {
      cat "$root/log/basebackup.log" >&2
      false
    }
    cat >>"$root/standby/postgresql.conf" <<EOF

# Standby settings
unix_socket_directories = '$root/sock_standby'
EOF
    standby_port="$(start_server "$root/standby" "$root/log/standby.log")"
  fi

  cat >"$dir/pg_service.conf" <<EOF
[rex]
host=$dir/sock
port=$port
dbname=rexdb
user=rex

[rex_tcp]
host=127.0.0.1
port=$port
dbname=rexdb
user=rex

[rex_tls]
host=localhost
port=$port
dbname=rexdb
user=rex
sslmode=verify-full
sslrootcert=$dir/ca.crt
EOF
  if [ "$standby" -eq 1 ]; then
    cat >>"$dir/pg_service.conf" <<EOF

[rex_standby]
host=$dir/sock_standby
port=$standby_port
dbname=rexdb
user=rex
EOF
  fi
  (umask 077 && printf '127.0.0.1:%s:*:rex:%s\nlocalhost:%s:*:rex:%s\n' \
    "$port" "$password" "$port" "$password" >"$dir/pgpass")
  chmod 0600 "$dir/pgpass"
  cat >"$dir/env.tmp" <<EOF
PGSERVICEFILE=$dir/pg_service.conf
PGPASSFILE=$dir/pgpass
REX_PG_DIR=$dir
REX_PG_PORT=$port
REX_PG_STANDBY_PORT=$standby_port
REX_PG_PASSWORD=$password
REX_PG_BIN=$pg_bin
EOF
  # env appears last and whole: its presence means the cluster is ready.
  chmod 0600 "$dir/env.tmp"
  mv "$dir/env.tmp" "$dir/env"
  trap - ERR
  echo "$me: primary on 127.0.0.1:$port${standby_port:+, standby on 127.0.0.1:$standby_port}, in $dir"
}

[ $# -ge 2 ] || usage
command="$1"
dir="$2"
shift 2
case "$command" in
  start) cmd_start "$dir" "$@" ;;
  stop) [ $# -eq 0 ] || usage; cmd_stop "$dir" ;;
  crash) [ $# -eq 0 ] || usage; cmd_crash "$dir" ;;
  resume) [ $# -eq 0 ] || usage; cmd_resume "$dir" ;;
  *) usage ;;
esac
