#!/usr/bin/env bash
# Makes the hand-made seed GIFs in this folder with ImageMagick and gifsicle.
# Each is small and shows one feature the fuzzer should start from. The
# fuzzer's own merged finds (hash-named files) sit beside them.
set -euo pipefail
cd "$(dirname "$0")"

# Three frames, disposal 2 (restore background), transparency, loop forever.
convert -size 16x12 -dispose Background -delay 5 \
    xc:red \( -size 8x6 xc:lime -transparent lime \) \( -size 4x4 xc:blue \) \
    -loop 0 seed-dispose-background.gif
# Disposal 3 (restore previous) chain, loop twice.
convert -dispose Previous -delay 2 -size 10x10 xc:yellow xc:navy xc:white \
    -loop 2 seed-dispose-previous.gif
# Interlaced, 7 rows, two colours.
convert -size 5x7 pattern:checkerboard -colors 2 -interlace GIF seed-interlaced.gif
# Frames whose colours differ get local colour tables from ImageMagick.
convert -delay 10 -size 6x6 xc:red xc:lime gradient:blue-yellow -loop 0 seed-local-tables.gif
# Frames offset inside a larger screen, with a comment and an app extension.
gifsicle --no-warnings --logical-screen 20x20 --comment "seed" --position 3,4 \
    seed-interlaced.gif > seed-offset-comment.gif
# 256-colour frame with an 8-bit code size.
convert -size 16x16 gradient:black-white -colors 256 seed-256-colours.gif
