#!/usr/bin/env bash
# Runs a command inside a throw-away desktop session: a private session bus (dbus-run-session), a temporary HOME
# and XDG folders, and a gnome-keyring-daemon with a login keyring under a throw-away password. The user's own
# keychain and session bus are never touched. The command sees KORBEL_SITZUNG=1. Exits 77 (skipped) with a
# message when the daemon cannot be started.
#   src/testing/mit_sitzung.sh node e2e/postfach.test.mjs
set -euo pipefail

if [ "${1:-}" != "--innen" ]; then
  if [ $# -eq 0 ]; then
    echo "Aufruf: mit_sitzung.sh BEFEHL [ARGUMENTE …]" >&2
    exit 2
  fi
  for befehl in dbus-run-session gnome-keyring-daemon dbus-send; do
    if ! command -v "$befehl" >/dev/null 2>&1; then
      echo "Übersprungen: $befehl fehlt (scripts/setup installiert es)."
      exit 77
    fi
  done
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/home" "$tmp/daten" "$tmp/konfig" "$tmp/cache" "$tmp/laufzeit"
  chmod 700 "$tmp/laufzeit"
  export HOME="$tmp/home" XDG_DATA_HOME="$tmp/daten" XDG_CONFIG_HOME="$tmp/konfig" XDG_CACHE_HOME="$tmp/cache"
  export XDG_RUNTIME_DIR="$tmp/laufzeit"
  unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
  status=0
  dbus-run-session -- "$0" --innen "$@" || status=$?
  exit "$status"
fi

shift
printf 'wegwerf-passwort' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>"$HOME/daemon.log" &
daemon=$!
trap 'kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true' EXIT

source "$(dirname "${BASH_SOURCE[0]}")/busname.sh"
if ! busname_abwarten org.freedesktop.secrets "$daemon"; then
  echo "Übersprungen: gnome-keyring-daemon ließ sich nicht starten."
  cat "$HOME/daemon.log" || true
  exit 77
fi

status=0
KORBEL_SITZUNG=1 "$@" || status=$?
exit "$status"
