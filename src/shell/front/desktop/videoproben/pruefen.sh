#!/usr/bin/env bash
# The desktop window plays videos through GStreamer: every container and codec the viewer accepts must decode
# here (H.264 and AAC in .mp4/.mov/.m4v, VP9 and Opus in .webm, Theora and Vorbis in .ogv). A missing decoder shows
# as a black player in the window, so this fails with the file whose streams found none.
set -uo pipefail
cd "$(dirname "$0")"
fehler=0
for datei in klein.mp4 klein.mov klein.webm klein.ogv; do
  # Both streams to their own sink; without a decoder the pipeline stalls or errs instead of reaching its end.
  if ! ausgabe=$(timeout 30 gst-launch-1.0 -q filesrc location="$datei" ! decodebin name=d \
      d. ! queue ! fakesink d. ! queue ! fakesink 2>&1); then
    echo "$datei: GStreamer fand keinen Decoder oder brach ab: $ausgabe"
    fehler=1
  fi
done
exit $fehler
