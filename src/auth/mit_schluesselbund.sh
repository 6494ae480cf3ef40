#!/usr/bin/env bash
# Runs the keychain tests of a test program against a throw-away gnome-keyring-daemon: a private session bus
# (dbus-run-session), a temporary HOME and XDG folders, a login keyring with a throw-away password. The user's
# own keychain is never touched. Exits 77 (skipped) with a message when the daemon cannot be started.
set -euo pipefail

if [ "${1:-}" != "--innen" ]; then
  programm=$1
  for befehl in dbus-run-session gnome-keyring-daemon dbus-send; do
    if ! command -v "$befehl" >/dev/null 2>&1; then
      echo "Schlüsselbund-Tests übersprungen: $befehl fehlt (scripts/setup installiert es)."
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
  dbus-run-session -- "$0" --innen "$programm" || status=$?
  exit "$status"
fi

programm=$2
printf 'wegwerf-passwort' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>"$HOME/daemon.log" &
daemon=$!
trap 'kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true' EXIT

bereit=0
for _ in $(seq 1 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    bereit=1
    break
  fi
  if ! kill -0 "$daemon" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ "$bereit" != 1 ]; then
  echo "Schlüsselbund-Tests übersprungen: gnome-keyring-daemon ließ sich nicht starten."
  cat "$HOME/daemon.log" || true
  exit 77
fi

KORBEL_SCHLUESSELBUND_TEST=1 "$programm" --gtest_filter='*SecretService*'
