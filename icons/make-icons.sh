#!/usr/bin/env bash
# Draws the application icons (run by hand when the design changes; the results are committed).
# Needs ImageMagick's `convert` and python3.
set -euo pipefail
cd "$(dirname "$0")"
draw() {
  local s=$1 out=$2 r=$(($1 / 6))
  convert -size "${s}x${s}" xc:none -fill '#2b2b2b' -draw "roundrectangle 0,0 $((s-1)),$((s-1)) $r,$r" \
    -fill '#cc7832' -draw "ellipse $((s/2)),$((s*30/100)) $((s*28/100)),$((s*10/100)) 0,360" \
    -fill '#cc7832' -draw "rectangle $((s*22/100)),$((s*30/100)) $((s*78/100)),$((s*70/100))" \
    -fill '#a35f25' -draw "ellipse $((s/2)),$((s*70/100)) $((s*28/100)),$((s*10/100)) 0,180" \
    -fill '#e8a060' -draw "ellipse $((s/2)),$((s*30/100)) $((s*28/100)),$((s*10/100)) 0,360" \
    -fill '#589df6' -draw "rectangle $((s*34/100)),$((s*44/100)) $((s*66/100)),$((s*50/100))" \
    -fill '#589df6' -draw "rectangle $((s*34/100)),$((s*56/100)) $((s*56/100)),$((s*62/100))" \
    "PNG32:$out"
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
draw 32 32x32.png
draw 64 "$tmp/64.png"
draw 128 128x128.png
draw 256 128x128@2x.png
convert 32x32.png 128x128.png 128x128@2x.png icon.ico
# An icon set is a list of (four-letter type, big-endian length, PNG bytes) after a header.
python3 - "$tmp/64.png" <<'PY'
import struct, sys
entries = [(b'icp5', '32x32.png'), (b'ic11', sys.argv[1]), (b'ic07', '128x128.png'), (b'ic08', '128x128@2x.png')]
body = b''
for kind, path in entries:
    data = open(path, 'rb').read()
    body += kind + struct.pack('>I', len(data) + 8) + data
open('icon.icns', 'wb').write(b'icns' + struct.pack('>I', len(body) + 8) + body)
PY
