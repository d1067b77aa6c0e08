# Sourced by the scripts: `step COMMAND...` runs the command and then says what it took,
# the time on the clock and the processor time of all its processes (which, unlike the
# first, does not grow when others share the machine).
step() {
    local TIMEFORMAT="Step took %0R s; processor time %0U s user, %0S s system: $*"
    time "$@"
}
