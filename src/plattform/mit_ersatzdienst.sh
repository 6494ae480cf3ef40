#!/usr/bin/env bash
# Runs a test program against a stand-in desktop service on a private session bus (dbus-run-session) with
# python3-dbusmock. The program finds the stand-in's call log (one line per call) in the variable named below.
#   meldungen     the notification daemon; log in KORBEL_MELDUNG_PROTOKOLL
#                 (e.g. `... Notify "KORBEL" 0 "" "Titel" "Text" ...`)
#   dateimanager  org.freedesktop.FileManager1 with ShowFolders and ShowItems; log in KORBEL_DATEIMANAGER_PROTOKOLL
# Usage: mit_ersatzdienst.sh meldungen|dateimanager PROGRAM [ARGS...].
# Exits 77 (skipped) when the stand-in cannot be started.
set -euo pipefail
PY=/usr/bin/python3

if [ "${1:-}" != "--innen" ]; then
  art=${1:-}
  shift || true
  case "$art" in
    meldungen) titel=Meldungsdienst; variable=KORBEL_MELDUNG_PROTOKOLL ;;
    dateimanager) titel=Dateimanager; variable=KORBEL_DATEIMANAGER_PROTOKOLL ;;
    *) echo "Aufruf: $0 meldungen|dateimanager PROGRAMM [ARGUMENTE...]" >&2; exit 2 ;;
  esac
  for befehl in dbus-run-session dbus-send; do
    if ! command -v "$befehl" >/dev/null 2>&1; then
      echo "$titel-Tests übersprungen: $befehl fehlt (scripts/setup installiert es)."
      exit 77
    fi
  done
  if ! "$PY" -c 'import dbusmock' 2>/dev/null; then
    echo "$titel-Tests übersprungen: python3-dbusmock fehlt (scripts/setup installiert es)."
    exit 77
  fi
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  export "$variable=$tmp/$art.log"
  export KORBEL_ERSATZDIENST_ART="$art" KORBEL_ERSATZDIENST_TITEL="$titel" KORBEL_ERSATZDIENST_PROTOKOLL="$tmp/$art.log"
  unset DBUS_SESSION_BUS_ADDRESS
  status=0
  dbus-run-session -- "$0" --innen "$@" || status=$?
  exit "$status"
fi
shift

protokoll=$KORBEL_ERSATZDIENST_PROTOKOLL
: > "$protokoll"
case "$KORBEL_ERSATZDIENST_ART" in
  meldungen)
    name=org.freedesktop.Notifications
    "$PY" -m dbusmock --template notification_daemon -l "$protokoll" >/dev/null 2>&1 & ;;
  dateimanager)
    name=org.freedesktop.FileManager1
    "$PY" -m dbusmock -l "$protokoll" org.freedesktop.FileManager1 /org/freedesktop/FileManager1 \
      org.freedesktop.FileManager1 >/dev/null 2>&1 & ;;
esac
dienst=$!
trap 'kill "$dienst" 2>/dev/null || true; wait "$dienst" 2>/dev/null || true' EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../testing/busname.sh"
if ! busname_abwarten "$name" "$dienst"; then
  echo "$KORBEL_ERSATZDIENST_TITEL-Tests übersprungen: der Ersatzdienst ließ sich nicht starten."
  exit 77
fi
if [ "$KORBEL_ERSATZDIENST_ART" = dateimanager ]; then
  for methode in ShowFolders ShowItems; do
    dbus-send --session --print-reply --dest=org.freedesktop.FileManager1 /org/freedesktop/FileManager1 \
      org.freedesktop.DBus.Mock.AddMethod string:org.freedesktop.FileManager1 "string:$methode" string:ass string: \
      string: >/dev/null
  done
fi
unset KORBEL_ERSATZDIENST_ART KORBEL_ERSATZDIENST_TITEL KORBEL_ERSATZDIENST_PROTOKOLL

"$@"
