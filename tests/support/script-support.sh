# SPDX-License-Identifier: Apache-2.0
# What the test scripts share (bash; source it): a missing part of the machine said as a skip
# on a developer's machine and as a failure under CI=true, waits that always end, processes
# ended with everything they started, and the record of a run made again for a named fault of
# a service we do not own.

# missing WHY...: the test cannot run here. Exit 77 (CTest's "skipped", SKIP_RETURN_CODE) with
# "SKIPPED: WHY"; under CI=true, where every part must be there, exit 1 saying what is missing.
missing() {
    if [[ ${CI:-} == true ]]; then
        echo "FAILED: missing under CI=true: $*"
        exit 1
    fi
    echo "SKIPPED: $*"
    exit 77
}

# kill_tree PID [SIGNAL]: the process and every descendant it has now, children first being
# found before their parent is signalled (an orphan would be re-parented out of reach).
kill_tree() {
    local pid=$1 signal=${2:-TERM} child
    for child in $(pgrep -P "$pid" 2>/dev/null); do kill_tree "$child" "$signal"; done
    kill "-$signal" "$pid" 2>/dev/null
}

# alive PID: the process exists and is not a zombie (a process that goes while it is looked at
# is gone).
alive() {
    local state
    [[ $1 =~ ^[0-9]+$ ]] || return 1
    state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null)
    [[ -n $state && $state != Z && $state != X ]]
}

# ended_within TENTHS PID: waits up to TENTHS tenths of a second for the process to end;
# whether it has.
ended_within() {
    local tenths
    for ((tenths = $1; tenths > 0; tenths--)); do
        alive "$2" || return 0
        sleep 0.1
    done
    ! alive "$2"
}

# wait_bounded SECONDS PID [WHAT]: waits for a background child of this shell and gives its
# status; one that has not ended after SECONDS is ended with everything it started (SIGTERM,
# then SIGKILL two seconds later), said on standard error, and the status is 124.
wait_bounded() {
    local seconds=$1 pid=$2 what=${3:-process $2}
    if ! ended_within $((seconds * 10)) "$pid"; then
        echo "$what did not end within ${seconds} s: ended" >&2
        kill_tree "$pid" TERM
        ended_within 20 "$pid" || kill_tree "$pid" KILL
        wait "$pid" 2>/dev/null
        return 124
    fi
    wait "$pid"
}

# run_bounded SECONDS COMMAND [ARG...]: runs the command (keeping this shell's standard input,
# output and error) and gives its status, or 124 when it had to be ended after SECONDS.
run_bounded() {
    local seconds=$1
    shift
    "$@" <&0 &
    wait_bounded "$seconds" $! "$1"
}

# stop_process PID: SIGTERM, and SIGKILL to what is left of it after five seconds; reaped when
# it is this shell's child.
stop_process() {
    local pid=$1
    [[ -n $pid ]] || return 0
    kill -TERM "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
    ended_within 50 "$pid" || kill_tree "$pid" KILL
    wait "$pid" 2>/dev/null
    return 0
}

# rerun_recorded WHAT: notes that a test is run again for a named fault of a service we do not
# own, on standard error and in the run's record of reruns (QUINTAVER_RERUN_LOG, which the
# developer's test command prints at the end of the run).
rerun_recorded() {
    echo "RERUN: $*" >&2
    if [[ -n ${QUINTAVER_RERUN_LOG:-} ]]; then
        printf '%s\t%s\n' "$(date -u +%FT%TZ)" "$*" >>"$QUINTAVER_RERUN_LOG"
    fi
}

# await_window SECONDS NAME-REGEX: prints the id of a shown window whose name matches, waiting
# up to SECONDS for one; fails when none came.
await_window() {
    local tenths window
    for ((tenths = $1 * 10; tenths > 0; tenths--)); do
        window=$(xdotool search --onlyvisible --name "$2" 2>/dev/null | head -n1)
        [[ -n $window ]] && { echo "$window"; return 0; }
        sleep 0.1
    done
    return 1
}

# escape_until_ended SECONDS WINDOW PID: presses Escape in the window, again each second, until
# the process that waits on its answer has ended; fails when it has not within SECONDS (a key
# sent while a window is still being mapped or drawn can be lost).
escape_until_ended() {
    local seconds=$1 window=$2 pid=$3 tenths
    for ((tenths = seconds * 10; tenths > 0; tenths--)); do
        alive "$pid" || return 0
        if ((tenths % 10 == 0)); then
            timeout 5 xdotool windowfocus --sync "$window" key Escape 2>/dev/null
        fi
        sleep 0.1
    done
    ! alive "$pid"
}

# system_bus_answers: the machine's system bus answers a call.
system_bus_answers() {
    dbus-send --system --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetId >/dev/null 2>&1
}

# system_bus_start PIDFILE LOGFILE: starts the machine's system bus when none answers, its id
# then in PIDFILE (left empty when a bus was running); fails saying why in LOGFILE. A bus that
# died, or a machine image made while one ran, leaves /run/dbus/pid behind, and dbus-daemon
# refuses to start beside it: a pid file naming no running dbus-daemon is removed first.
system_bus_start() {
    local pidfile=$1 log=$2 old
    : >"$pidfile"
    system_bus_answers && return 0
    mkdir -p /run/dbus
    if [[ -e /run/dbus/pid ]]; then
        old=$(<"/run/dbus/pid")
        if ! alive "$old" || [[ $(cat "/proc/$old/comm" 2>/dev/null) != dbus-daemon ]]; then
            echo "removed /run/dbus/pid, left by a bus no longer running (${old:-empty})" >>"$log"
            rm -f /run/dbus/pid /run/dbus/system_bus_socket
        fi
    fi
    dbus-daemon --system --fork --print-pid >"$pidfile" 2>>"$log" || return 1
    local tenths
    for ((tenths = 100; tenths > 0; tenths--)); do
        system_bus_answers && return 0
        sleep 0.1
    done
    echo "the system bus started here does not answer" >>"$log"
    return 1
}

# system_bus_stop PIDFILE: stops the bus system_bus_start started (nothing when PIDFILE is
# empty) and removes what it leaves, when its pid file still names it rather than a later bus.
system_bus_stop() {
    local pidfile=$1 pid
    [[ -s $pidfile ]] || return 0
    pid=$(<"$pidfile")
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == dbus-daemon ]] && stop_process "$pid"
    if [[ $(cat /run/dbus/pid 2>/dev/null) == "$pid" ]]; then
        rm -f /run/dbus/system_bus_socket /run/dbus/pid
    fi
}
