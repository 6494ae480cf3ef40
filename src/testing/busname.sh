# Sourced by the scripts that run tests inside a private session bus (mit_sitzung.sh, mit_ersatzdienst.sh).
# busname_abwarten NAME PID: waits up to ten seconds until NAME has an owner on the session bus; gives up early
# when the process PID (the service that should take the name) has ended. Returns 0 once the name is owned.
busname_abwarten() {
  local name=$1 dienst=$2
  for _ in $(seq 1 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$name" 2>/dev/null | grep -q 'boolean true'; then
      return 0
    fi
    if ! kill -0 "$dienst" 2>/dev/null; then return 1; fi
    sleep 0.1
  done
  return 1
}
