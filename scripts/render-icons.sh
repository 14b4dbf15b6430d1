#!/usr/bin/env bash
# Renders the program icon's PNG sizes from its SVG (packaging/icons/tunebasket.svg) into
# packaging/icons/tunebasket-SIZE.png. Run it after changing the SVG and commit the PNGs:
# the build uses the committed files, so it needs no SVG renderer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh librsvg2-bin
for size in 16 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" packaging/icons/tunebasket.svg \
    --output "packaging/icons/tunebasket-$size.png"
done
