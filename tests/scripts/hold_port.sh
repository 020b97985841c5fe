#!/usr/bin/env bash
# Sourced by the scripts' tests. hold_port_start PORT: a process that
# listens on 127.0.0.1:PORT until killed, as another program that took the
# port would; its pid in HOLDER. Returns once it listens, 1 when it cannot.
hold_port_start() {
  local port="$1"
  perl -MIO::Socket::INET -e \
    'my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => $ARGV[0], Listen => 1)
       or die "cannot listen on $ARGV[0]: $!\n"; sleep' "$port" &
  HOLDER=$!
  for _ in $(seq 1 100); do
    [ -n "$(ss -Hltn "sport = :$port")" ] && return 0
    kill -0 "$HOLDER" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
