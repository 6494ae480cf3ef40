#!/usr/bin/env bash
# Runs a test program against a stand-in file manager: a private session bus (dbus-run-session) with a
# python3-dbusmock object that offers org.freedesktop.FileManager1.ShowFolders and ShowItems. The program finds the
# stand-in's call log in KORBEL_DATEIMANAGER_PROTOKOLL (one line per call).
# Usage: mit_dateimanager.sh PROGRAM [ARGS...]. Exits 77 (skipped) when the stand-in cannot be started.
set -euo pipefail
PY=/usr/bin/python3

if [ "${1:-}" != "--innen" ]; then
  for befehl in dbus-run-session dbus-send; do
    if ! command -v "$befehl" >/dev/null 2>&1; then
      echo "Dateimanager-Tests übersprungen: $befehl fehlt (scripts/setup installiert es)."
      exit 77
    fi
  done
  if ! "$PY" -c 'import dbusmock' 2>/dev/null; then
    echo "Dateimanager-Tests übersprungen: python3-dbusmock fehlt (scripts/setup installiert es)."
    exit 77
  fi
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  export KORBEL_DATEIMANAGER_PROTOKOLL="$tmp/dateimanager.log"
  unset DBUS_SESSION_BUS_ADDRESS
  status=0
  dbus-run-session -- "$0" --innen "$@" || status=$?
  exit "$status"
fi
shift

: > "$KORBEL_DATEIMANAGER_PROTOKOLL"
"$PY" -m dbusmock -l "$KORBEL_DATEIMANAGER_PROTOKOLL" org.freedesktop.FileManager1 /org/freedesktop/FileManager1 \
  org.freedesktop.FileManager1 >/dev/null 2>&1 &
dienst=$!
trap 'kill "$dienst" 2>/dev/null || true; wait "$dienst" 2>/dev/null || true' EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../testing/busname.sh"
if ! busname_abwarten org.freedesktop.FileManager1 "$dienst"; then
  echo "Dateimanager-Tests übersprungen: der Ersatzdienst ließ sich nicht starten."
  exit 77
fi
for methode in ShowFolders ShowItems; do
  dbus-send --session --print-reply --dest=org.freedesktop.FileManager1 /org/freedesktop/FileManager1 \
    org.freedesktop.DBus.Mock.AddMethod string:org.freedesktop.FileManager1 "string:$methode" string:ass string: \
    string: >/dev/null
done

"$@"
