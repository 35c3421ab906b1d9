#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes example.gif: a shaded ball bouncing over a transparent background, with
# its shadow on the floor. 240 x 180 pixels, 20 frames of 50 ms, looping
# forever. Every frame is a whole transparent canvas with disposal 2 (restore
# to background), so the ball leaves no trail.
# Needs ImageMagick (Debian package imagemagick). Run from anywhere:
#   assets/make-example.sh
set -euo pipefail
cd "$(dirname "$0")"

width=240
height=180
frames=20
radius=26
floor=160 # y of the floor line
top=38    # highest y of the ball's centre

args=()
for ((i = 0; i < frames; i++)); do
    # One bounce per cycle: the height follows a parabola in time.
    read -r cx cy squash <<<"$(awk -v i="$i" -v n="$frames" -v w="$width" -v r="$radius" \
        -v floor="$floor" -v top="$top" 'BEGIN {
            t = i / n                      # 0 .. 1 over the cycle
            u = 2 * t - 1                  # -1 .. 1, 0 at the top
            low = floor - r
            cy = top + (low - top) * u * u
            cx = w / 2 + (w / 2 - r - 12) * sin(2 * 3.14159265 * t) * 0.6
            squash = (i == 0) ? 0.82 : 1   # flattened where it hits the floor
            printf "%.1f %.1f %.2f", cx, cy, squash
        }')"
    ry=$(awk -v r="$radius" -v s="$squash" 'BEGIN { printf "%.1f", r * s }')
    cyd=$(awk -v cy="$cy" -v r="$radius" -v ry="$ry" 'BEGIN { printf "%.1f", cy + (r - ry) }')
    # The shadow grows and darkens as the ball comes down. GIF pixels are
    # opaque or transparent, so it is a solid grey, not a translucent black.
    shadow=$(awk -v cy="$cy" -v top="$top" -v floor="$floor" -v r="$radius" \
        'BEGIN { k = (cy - top) / (floor - r - top); printf "%.1f %d", 10 + 18 * k, 190 - 80 * k }')
    read -r sw grey <<<"$shadow"
    args+=(
        "(" -size "${width}x${height}" xc:none
        -fill "rgb(${grey},${grey},${grey})" -draw "ellipse ${cx},$((floor + 6)) ${sw},4 0,360"
        "(" -size "$((2 * radius))x$((2 * radius))" radial-gradient:'#ffd27a'-'#d2421e'
        -gravity northwest -extent "$((2 * radius))x$((2 * radius))"
        "(" -size "$((2 * radius))x$((2 * radius))" xc:black -fill white
        -draw "circle $((radius - 1)),$((radius - 1)) $((radius - 1)),0" ")"
        -alpha off -compose CopyOpacity -composite
        -resize "$((2 * radius))x$(awk -v ry="$ry" 'BEGIN { printf "%d", 2 * ry }')!" ")"
        -geometry "+$(awk -v x="$cx" -v r="$radius" 'BEGIN { printf "%d", x - r }')+$(awk -v y="$cyd" -v ry="$ry" 'BEGIN { printf "%d", y - ry }')"
        -compose Over -composite
        ")"
    )
done

convert -dispose Background -delay 5 "${args[@]}" -loop 0 +dither -colors 64 \
    -channel A -threshold 50% +channel example.gif
echo "made $(pwd)/example.gif"
