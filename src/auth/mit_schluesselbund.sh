#!/usr/bin/env bash
# Runs the keychain tests of a test program against a throw-away gnome-keyring-daemon: a private session bus, a
# temporary HOME and XDG folders, a login keyring with a throw-away password (src/testing/mit_sitzung.sh). The
# user's own keychain is never touched. Exits 77 (skipped) with a message when the daemon cannot be started.
set -euo pipefail
exec "$(dirname "$0")/../testing/mit_sitzung.sh" env KORBEL_SCHLUESSELBUND_TEST=1 "$1" --gtest_filter='*SecretService*'
