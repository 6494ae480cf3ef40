#!/bin/sh
# Writes the check list dateien.sha256 of the stand-in editor package and its digest into plugin.json. Run after
# changing a file of the package; the editor tests serve listed, verified files only.
set -eu
ordner="$(dirname "$0")/euro-office/1.0"
cd "$ordner"
find . -type f ! -name plugin.json ! -name dateien.sha256 | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum > dateien.sha256
summe="sha256:$(sha256sum dateien.sha256 | cut -d' ' -f1)"
sed -i "s|\"pruefsumme\": \"[^\"]*\"|\"pruefsumme\": \"$summe\"|" plugin.json
grep -q "\"pruefsumme\": \"$summe\"" plugin.json
