#!/bin/sh
# Runs a test program in a network namespace of its own whose loopback has no IPv6: what a machine without [::1]
# does. Exits 77 (skipped) where no namespace can be made.
set -e
if ! command -v unshare >/dev/null 2>&1; then
  echo "unshare fehlt: ohne IPv6 nicht zu prüfen" >&2
  exit 77
fi
if ! unshare -n true 2>/dev/null; then
  echo "kein eigener Netz-Namensraum möglich: ohne IPv6 nicht zu prüfen" >&2
  exit 77
fi
exec unshare -n sh -c 'ip link set lo up && sysctl -qw net.ipv6.conf.lo.disable_ipv6=1 && exec "$@"' ohne_v6 "$@"
