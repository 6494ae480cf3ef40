#!/usr/bin/env bash
# Runs a test program against a stand-in desktop notification service: a private session bus
# (dbus-run-session) with python3-dbusmock's notification daemon. The program finds the service's call log in
# KORBEL_MELDUNG_PROTOKOLL (one line per call, e.g. `... Notify "KORBEL" 0 "" "Titel" "Text" ...`).
# Usage: mit_meldungsdienst.sh PROGRAM [ARGS...]. Exits 77 (skipped) when the stand-in cannot be started.
set -euo pipefail
PY=/usr/bin/python3

if [ "${1:-}" != "--innen" ]; then
  for befehl in dbus-run-session dbus-send; do
    if ! command -v "$befehl" >/dev/null 2>&1; then
      echo "Meldungsdienst-Tests übersprungen: $befehl fehlt (scripts/setup installiert es)."
      exit 77
    fi
  done
  if ! "$PY" -c 'import dbusmock' 2>/dev/null; then
    echo "Meldungsdienst-Tests übersprungen: python3-dbusmock fehlt (scripts/setup installiert es)."
    exit 77
  fi
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  export KORBEL_MELDUNG_PROTOKOLL="$tmp/meldungen.log"
  unset DBUS_SESSION_BUS_ADDRESS
  status=0
  dbus-run-session -- "$0" --innen "$@" || status=$?
  exit "$status"
fi
shift

: > "$KORBEL_MELDUNG_PROTOKOLL"
"$PY" -m dbusmock --template notification_daemon -l "$KORBEL_MELDUNG_PROTOKOLL" >/dev/null 2>&1 &
dienst=$!
trap 'kill "$dienst" 2>/dev/null || true; wait "$dienst" 2>/dev/null || true' EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../testing/busname.sh"
if ! busname_abwarten org.freedesktop.Notifications "$dienst"; then
  echo "Meldungsdienst-Tests übersprungen: der Ersatzdienst ließ sich nicht starten."
  exit 77
fi

"$@"
