# Sourced by the tests that measure shots of the editor drawn at a scale against one drawn at 100 %.
#   colours SHOT                       number of distinct colours (a drawn panel has thousands)
#   rmse A B                           root-mean-square difference of two pictures of one size, 0 to 1
#   check_scaled_shot LABEL REFERENCE SHOT PERCENT
#                                      prints what it measured; fails when SHOT is not the 900 x 406 REFERENCE
#                                      drawn at PERCENT: not the whole panel, or no more detail than REFERENCE
#                                      enlarged to that size. Needs $work, a folder for its pictures.

# Largest root-mean-square difference (0 to 1) from the 100 % panel, both shrunk to a quarter of 900 x 406.
# The panel drawn at 150 %, 200 % or 300 % differs by 0.005 to 0.012 (its artwork and text drawn finer); with
# the page's zoom left at 1 in a scaled window (the page laid out at the window's size in device pixels, the
# panel in a corner or the middle) it differed by 0.41 to 0.48, with the helper's window left at its 100 % size
# in a larger one by 0.11 to 0.12.
scaled_shot_limit=0.05
# Least ratio of the detail a shot loses when shrunk to 900 x 406 and enlarged again, to what the 100 % shot
# enlarged to the same size loses in the same way (1 for a 100 % picture enlarged; 2.4 to 2.6 measured for the
# panel drawn at 150 %, 200 % and 300 %).
least_detail_ratio=1.6

colours() {
    convert "$1" -format '%k' info:
}

rmse() {
    { compare -metric RMSE "$1" "$2" null: 2>&1 || true; } | sed -n 's/.*(\(.*\)).*/\1/p'
}

# The detail a shot loses when shrunk to 900 x 406 and enlarged back to its size.
lost_detail() {
    local size
    size=$(identify -format '%wx%h' "$1")
    convert "$1" -resize '900x406!' -resize "$size!" "$work/round-trip.png"
    rmse "$1" "$work/round-trip.png"
}

check_scaled_shot() {
    local label=$1 reference=$2 shot=$3 percent=$4 width height size rms detail enlarged_detail failed=0
    width=$((900 * percent / 100)) height=$((406 * percent / 100))
    size=$(identify -format '%wx%h' "$shot")
    if [ "$size" != "${width}x${height}" ]; then
        echo "FAIL: at $label the shot is $size, not ${width}x${height}"
        return 1
    fi
    convert "$reference" -resize '225x101!' "$work/reference-small.png"
    convert "$shot" -resize '225x101!' "$work/case-small.png"
    rms=$(rmse "$work/reference-small.png" "$work/case-small.png")
    convert "$reference" -resize "${width}x${height}!" "$work/enlarged.png"
    detail=$(lost_detail "$shot") enlarged_detail=$(lost_detail "$work/enlarged.png")
    echo "$label: differs from 100 % by $rms (limit $scaled_shot_limit); loses $detail shrunk and enlarged," \
        "the enlarged 100 % shot $enlarged_detail (at least $least_detail_ratio times less wanted)"
    awk -v d="$rms" -v l="$scaled_shot_limit" 'BEGIN { exit !(d <= l) }' ||
        { echo "FAIL: at $label the whole panel does not show as at 100 %"; failed=1; }
    awk -v d="$detail" -v e="$enlarged_detail" -v r="$least_detail_ratio" 'BEGIN { exit !(d >= r * e) }' ||
        { echo "FAIL: at $label the panel is not drawn at ${percent} % (no more detail than an enlarged 100 % one)"
          failed=1; }
    return $failed
}
