# Sourced by the scripts: `step COMMAND...` runs the command and then says what it took,
# the time on the clock and the processor time of all its processes (which, unlike the
# first, does not grow when others share the machine).
step() {
    local TIMEFORMAT="Step took %0R s; processor time %0U s user, %0S s system: $*"
    time "$@"
}

# `stage NAME` begins a stage of a run, ending the one before; `stages` ends the last and
# lists the time on the clock of each, then the whole run's (since the script started).
stage_names=()
stage_times=()
stage_name=""
stage_began=0
stage() {
    if [ -n "$stage_name" ]; then
        stage_names+=("$stage_name")
        stage_times+=("$((SECONDS - stage_began))")
    fi
    stage_name="$1"
    stage_began=$SECONDS
}
stages() {
    stage ""
    local i
    echo "Stages, time on the clock:"
    for i in "${!stage_names[@]}"; do
        printf '  %-24s %5d s\n' "${stage_names[$i]}" "${stage_times[$i]}"
    done
    printf '  %-24s %5d s (%dm%02ds)\n' "total" "$SECONDS" "$((SECONDS / 60))" "$((SECONDS % 60))"
}

# `cache_stats` notes ccache's counters; `cache_summary` says how many compiles since then
# were served by the cache (the counters are the cache folder's: another build using the
# same folder meanwhile counts too). Both do nothing without ccache.
cache_counters() {
    ccache --print-stats 2> /dev/null |
        awk '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits += $2 }
             $1 == "cache_miss" { misses = $2 } END { print hits + 0, misses + 0 }'
}
cache_stats() {
    command -v ccache > /dev/null || return 0
    cache_began="$(cache_counters)"
}
cache_summary() {
    command -v ccache > /dev/null && [ -n "${cache_began:-}" ] || return 0
    local now hits misses
    now="$(cache_counters)"
    hits=$(( ${now% *} - ${cache_began% *} ))
    misses=$(( ${now#* } - ${cache_began#* } ))
    echo "Compiler cache ($(ccache -k cache_dir)): $hits compiles served, $misses compiled"
}
