#!/bin/bash
# The community maps of Debian's openarena-oacmp1, as a level designer would
# take them: each map source compiled by orvalt, then pelmist, each timed
# with its peak memory, then loaded in the ioquake3 dedicated server (Debian's
# ioquake3-server) the way the engine test loads the examples. Prints one
# markdown table row per map and keeps every console in the work folder.
# With BUILD_DIR's bench_sightlines, each row also tells how many clear
# sight lines between sampled points the visibility lump leaves unmarked.
# With its bench_bspsummary, each row sets what our .bsp holds (brushes,
# drawn tool faces, sky, decoration model surfaces and their triangles,
# fog volumes, water) beside the author's build of
# the same map from the archive, and the author's build is loaded in the
# same server, so that items stuck in solid ("startsolid") can be compared.
#
#   bench/community_maps.sh BUILD_DIR [WORK_DIR] [MAP...]
#
# BUILD_DIR holds orvalt and pelmist (a Release build for timings, a
# -DORVALT_SANITIZE=ON build to look for sanitizer reports). WORK_DIR
# defaults to a new temporary folder; MAP names (e.g. oacmpdm5) pick maps,
# all thirteen by default. VIS_TIMEOUT (seconds, default 1800) bounds each
# pelmist run; ENGINE=0 leaves the engine out, HUNK_MEGS (default 512) is
# the server's memory for a second try when a map does not fit its default.
# GAME_DATA is the game folder given to orvalt as --game (its .pk3
# archives and scripts/ hold the shaders), by default
# /usr/share/games/openarena/baseoa when that exists;
# GAME_DATA= (empty) compiles with orvalt's built-in tool textures alone.
# Nothing here is run by the tests: the package is not on every machine.
set -u

ARCHIVE=/usr/share/games/openarena/baseoa/z_oacmp-volume1-v3.pk3
SERVER=/usr/lib/ioquake3/ioq3ded
GAME_MODULE_DIR=/usr/lib/ioquake3/baseq3
GAME=orvaltcheck  # not baseq3: there the server insists on the retail data

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [WORK_DIR] [MAP...]" >&2
    exit 2
fi
BUILD=$(cd "$1" && pwd) || exit 2
shift
WORK=${1:-}
[ $# -gt 0 ] && shift
[ -n "$WORK" ] || WORK=$(mktemp -d /tmp/community_maps.XXXXXX)
mkdir -p "$WORK" && WORK=$(cd "$WORK" && pwd) || exit 2
VIS_TIMEOUT=${VIS_TIMEOUT:-1800}
ENGINE=${ENGINE:-1}
HUNK_MEGS=${HUNK_MEGS:-512}
if [ -z "${GAME_DATA+set}" ]; then
    GAME_DATA=/usr/share/games/openarena/baseoa
    [ -d "$GAME_DATA" ] || GAME_DATA=
fi
GAME_ARGS=()
if [ -n "$GAME_DATA" ]; then
    [ -d "$GAME_DATA" ] || { echo "GAME_DATA $GAME_DATA is not a folder" >&2; exit 2; }
    GAME_DATA=$(cd "$GAME_DATA" && pwd) || exit 2
    GAME_ARGS=(--game "$GAME_DATA")
fi

for tool in "$BUILD/orvalt" "$BUILD/pelmist" /usr/bin/time /usr/bin/unzip; do
    [ -x "$tool" ] || { echo "$tool is missing" >&2; exit 2; }
done
if [ ! -f "$ARCHIVE" ]; then
    echo "openarena-oacmp1 is not installed ($ARCHIVE): nothing to compile" >&2
    exit 0
fi
MODULE=$(ls "$GAME_MODULE_DIR"/qagame*.so 2>/dev/null | head -n 1)
if [ "$ENGINE" = 1 ] && { [ ! -x "$SERVER" ] || [ -z "$MODULE" ]; }; then
    echo "ioquake3-server is not installed: the maps are not loaded in an engine" >&2
    ENGINE=0
fi
SUMMARY="$BUILD/bench_bspsummary"
if [ ! -x "$SUMMARY" ]; then
    echo "$SUMMARY is missing: no brush, tool face, sky, fog or water counts" >&2
    SUMMARY=
fi

MAPS=("$@")
[ ${#MAPS[@]} -gt 0 ] || MAPS=(oacmpctf1 oacmpctf2 oacmpctf3 oacmpdm1 oacmpdm2 oacmpdm3 oacmpdm4 oacmpdm5
                               oacmpdm6 oacmpdm7 oacmpdm8 oacmpdm9 oacmpdm10)

# "Elapsed (wall clock) time (h:mm:ss or m:ss): 1:02.51" in seconds, and the
# peak resident size in MB, from a /usr/bin/time -v report.
wall_seconds() {
    awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0;
        for (i = 1; i <= n; ++i) s = s * 60 + p[i]; printf "%.2f", s }' "$1"
}
peak_mb() {
    awk '/Maximum resident set size/ { printf "%.0f", $NF / 1024 }' "$1"
}
# The first number of the console line that ends with `tail`, or -.
count_of() {
    local value
    value=$(grep -m 1 -- "$2" "$1" | awk '{ print $1 }')
    echo "${value:--}"
}
# The count after `word` in a bench_bspsummary line, or -.
summary_of() {
    local value=
    [ -f "$1" ] && value=$(awk -v w="$2" '$2 != "error" { for (i = 2; i < NF; i += 2) if ($i == w) print $(i + 1) }' "$1")
    echo "${value:--}"
}
# A game folder under `base` in which the server finds the game module.
make_game_folder() {
    mkdir -p "$1/$GAME/maps"
    ln -s "$MODULE" "$1/$GAME/$(basename "${MODULE:-none}")"
    echo "set sv_hostname orvaltcheck" > "$1/$GAME/default.cfg"
}
# Loads maps/`map`.bsp of the game folder under `base` in the dedicated
# server, headless, and keeps its console in `out`; the exit status is the
# server's.
run_engine() {
    local base=$1 map=$2 out=$3
    shift 3
    (cd "$base" && timeout 120 "$SERVER" +set dedicated 1 +set net_enabled 0 +set fs_basepath "$base" \
        +set fs_homepath "$base" +set com_basegame "$GAME" +set vm_game 0 +set bot_enable 0 +set sv_pure 0 \
        +set developer 0 "$@" +map "$map" +wait 20 +status +entitylist +quit < /dev/null > "$out" 2>&1)
}
# Whether the console `out` of run_engine shows `map` loaded, run and left.
loaded() {
    grep -q -x "Server: $2" "$1" && grep -q -x "map: $2" "$1" && grep -q "Server Shutdown (Server quit)" "$1"
}
# Loads the map as run_engine does, and once more with HUNK_MEGS of memory
# when the server's default hunk was too small for it (a larger visibility
# lump can need more than the author's build), so that what else the engine
# says is still seen. Sets LOAD_RESULT to what happened and LOAD_LOG to the
# console of the run that loaded, or to nothing.
load_map() {
    local base=$1 map=$2 out=$3 rc
    run_engine "$base" "$map" "$out"
    rc=$?
    LOAD_LOG=
    if [ $rc -eq 0 ] && loaded "$out" "$map"; then
        LOAD_RESULT="loads, $(grep -c ':ET_' "$out") entities"
        LOAD_LOG=$out
        return
    fi
    LOAD_RESULT="FAILS (exit $rc)"
    local hunk
    hunk=$(grep -m 1 -o 'Hunk_Alloc failed on [0-9]*' "$out")
    [ -n "$hunk" ] || return
    LOAD_RESULT="FAILS ($hunk)"
    run_engine "$base" "$map" "${out%.txt}-hunk.txt" +set com_hunkMegs "$HUNK_MEGS"
    rc=$?
    if [ $rc -eq 0 ] && loaded "${out%.txt}-hunk.txt" "$map"; then
        LOAD_LOG=${out%.txt}-hunk.txt
        LOAD_RESULT="$LOAD_RESULT; with com_hunkMegs $HUNK_MEGS loads, $(grep -c ':ET_' "$LOAD_LOG") entities"
    fi
}
# An item whose box starts in a solid brush: in a wall of the map, or in a
# brush the game would not find solid. - when the map did not load.
startsolid_of() {
    if [ -n "$1" ]; then grep -c 'startsolid' "$1"; else echo -; fi
}

if [ -n "$GAME_DATA" ]; then
    echo "orvalt --game $GAME_DATA"
else
    echo "orvalt without game data (its built-in tool textures)"
fi
echo
echo "| map | brushes map / ours / author | patches | closed | orvalt s / MB | drawn tool faces flag / common | sky ours / author | model surfaces (triangles) ours / author | fogs (faces in fog) ours / author | water brushes ours / author | portals | pelmist s / MB / threads | sight lines | engine | startsolid ours / author | remarks |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
shader_lines=()
for map in "${MAPS[@]}"; do
    home="$WORK/$map"
    maps="$home/$GAME/maps"
    author="$home/author"
    rm -rf "$home"
    make_game_folder "$home"
    if ! unzip -q -j "$ARCHIVE" "sources/maps/$map.map" -d "$maps"; then
        echo "| $map | not in the archive |"
        continue
    fi
    remarks=()
    our_log= author_log=

    # The author's build of the map, in a game folder of its own.
    make_game_folder "$author"
    if unzip -q -j "$ARCHIVE" "maps/$map.bsp" -d "$author/$GAME/maps"; then
        [ -n "$SUMMARY" ] && "$SUMMARY" "$author/$GAME/maps/$map.bsp" > "$home/author.summary" 2>&1
        if [ "$ENGINE" = 1 ]; then
            load_map "$author" "$map" "$home/author-engine.txt"
            author_log=$LOAD_LOG
            [ "${LOAD_RESULT#loads}" = "$LOAD_RESULT" ] && remarks+=("the author's build: $LOAD_RESULT")
        fi
    else
        remarks+=("the author's build is not in the archive")
    fi

    (cd "$maps" && /usr/bin/time -v -o "$home/orvalt.time" "$BUILD/orvalt" "${GAME_ARGS[@]}" "$map.map" \
        > "$home/orvalt.txt" 2>&1)
    orc=$?
    out="$home/orvalt.txt"
    [ $orc -eq 0 ] || remarks+=("orvalt exit $orc")
    grep -q -i "runtime error\|AddressSanitizer\|LeakSanitizer" "$out" && remarks+=("sanitizer report")
    closed=closed
    if grep -q "Map is not closed" "$out"; then
        closed="LEAK: $(grep -m 1 '^Leak from' "$out" | sed 's/: trail.*//')"
    elif ! grep -q "Rebuilding optimized tree" "$out"; then
        closed="-"
    fi
    # Lines that are neither counts nor the fixed progress lines.
    shader_line=$(grep -m 1 -E '^[0-9]+ shaders? from ' "$out")
    [ -n "$shader_line" ] && shader_lines+=("$shader_line")
    # A skipped model is told per entity; the remark keeps what and why.
    others=$(grep -v -E '^ *[0-9]+ [a-z ]+\.?$|^ *[0-9]+ models from map, [0-9]+ triangles\.$|^orvalt start up\.$|^Compiling |^Rebuilding |^Saving |^Map is not closed|^Leak from|^[0-9]+ shaders? from ' "$out" |
             sed -E 's/^Entity [0-9]+ \(misc_model\) at \([^)]*\): /misc_model: /' | sort | uniq -c | awk '{ $1 = $1 "x"; print }' | paste -sd ';' -)
    [ -n "$others" ] && remarks+=("orvalt: $others")
    orvalt="$(wall_seconds "$home/orvalt.time") / $(peak_mb "$home/orvalt.time")"

    portals=- pelmist=- engine=- sight=-
    if [ $orc -eq 0 ]; then
        (cd "$maps" && /usr/bin/time -v -o "$home/pelmist.time" timeout "$VIS_TIMEOUT" "$BUILD/pelmist" "$map.bsp" \
            > "$home/pelmist.txt" 2>&1)
        prc=$?
        pout="$home/pelmist.txt"
        portals=$(grep -m 1 '^Reading [0-9]* portals' "$pout" | awk '{ print $2 }')
        threads=$(grep -m 1 'Thread pool running' "$pout" | awk '{ print $4 }')
        if [ $prc -eq 124 ]; then
            pelmist="not done in ${VIS_TIMEOUT} s / $(peak_mb "$home/pelmist.time") / $threads"
        else
            pelmist="$(wall_seconds "$home/pelmist.time") / $(peak_mb "$home/pelmist.time") / $threads"
            [ $prc -eq 0 ] || remarks+=("pelmist exit $prc")
        fi
        grep -q -i "runtime error\|AddressSanitizer\|LeakSanitizer" "$pout" && remarks+=("sanitizer report")
        pothers=$(grep -v -E '^pelmist start up$|^Thread pool running|^Reading [0-9]+ portals|\.\.\.$|^Visibility computation took|^Saving to' "$pout" |
                  paste -sd ';' -)
        [ -n "$pothers" ] && remarks+=("pelmist: $pothers")

        # Clear segments between sampled points that the lump does not mark
        # visible, of those sampled (bench_sightlines, when it was built).
        if [ -x "$BUILD/bench_sightlines" ] && [ $prc -eq 0 ]; then
            "$BUILD/bench_sightlines" "$maps/$map.bsp" > "$home/sightlines.txt" 2>&1
            sight=$(tail -n 1 "$home/sightlines.txt" | sed -n 's/.* \([0-9]*\) clear, \([0-9]*\) not marked visible (\([0-9]*\) through.*/\2 of \1 (\3 opaque)/p')
        fi
        if [ "$ENGINE" = 1 ] && [ $prc -eq 0 ]; then
            load_map "$home" "$map" "$home/engine.txt"
            engine=$LOAD_RESULT
            our_log=$LOAD_LOG
            eout=${our_log:-$home/engine.txt}
            problems=$(grep -i -E 'error|warning|fatal|crash|bad ' "$eout" | sort | uniq -c | awk '{ $1 = $1 "x"; print }' |
                       paste -sd ';' -)
            [ -n "$problems" ] && remarks+=("engine: $problems")
            unknown=$(grep "doesn't have a spawn function" "$eout" | sed 's/ doesn.*//' | sort | uniq -c |
                      awk '{ printf "%s%s x%s", sep, $2, $1; sep = ", " }')
            [ -n "$unknown" ] && remarks+=("classes the game lacks: $unknown")
        fi
    fi
    ours="$home/ours.summary"
    if [ -n "$SUMMARY" ] && [ -f "$maps/$map.bsp" ] && [ $orc -eq 0 ]; then
        "$SUMMARY" "$maps/$map.bsp" > "$ours" 2>&1
    fi
    theirs="$home/author.summary"
    for liquid in slime lava; do
        [ "$(summary_of "$ours" $liquid)" != 0 ] && [ "$(summary_of "$ours" $liquid)" != - ] &&
            remarks+=("$liquid brushes: $(summary_of "$ours" $liquid) / $(summary_of "$theirs" $liquid)")
    done
    brushes=$(count_of "$out" "brushes from map.")
    patches=$(count_of "$out" "patches from map.")
    [ "$patches" = - ] && patches=0
    remark=$(printf '%s; ' "${remarks[@]}")
    stuck="$(startsolid_of "$our_log") / $(startsolid_of "$author_log")"
    echo "| $map | $brushes / $(summary_of "$ours" brushes) / $(summary_of "$theirs" brushes) | $patches | $closed |" \
         "$orvalt | $(summary_of "$ours" toolflag) / $(summary_of "$ours" common) |" \
         "$(summary_of "$ours" sky) / $(summary_of "$theirs" sky) |" \
         "$(summary_of "$ours" models) ($(summary_of "$ours" modeltris)) / $(summary_of "$theirs" models) ($(summary_of "$theirs" modeltris)) |" \
         "$(summary_of "$ours" fogs) ($(summary_of "$ours" fogged)) / $(summary_of "$theirs" fogs) ($(summary_of "$theirs" fogged)) |" \
         "$(summary_of "$ours" water) / $(summary_of "$theirs" water) | ${portals:--} | $pelmist | ${sight:--} | $engine |" \
         "$stuck | ${remark%; } |"
done
echo
[ ${#shader_lines[@]} -gt 0 ] && printf 'orvalt: %s\n' "${shader_lines[@]}" | sort | uniq -c | awk '{ $1 = $1 "x"; print }'
echo "consoles in $WORK"
