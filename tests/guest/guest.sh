# SPDX-License-Identifier: Apache-2.0
# The test guest, driven from the host (bash; source it after tests/support/script-support.sh):
# a Debian desktop under QEMU booted from the cached image (tests/guest/image/build) onto a
# throw-away overlay, reached by ssh on a loopback port and by QMP on a socket, stopped with
# nothing left behind. Every wait is bounded.
#   guest_boot IMAGE_DIR          starts the guest; sets GUEST_RUN (its folder) and GUEST_PID
#   guest_wait_ssh SECONDS        until root's ssh answers
#   guest_wait_session SECONDS    until the test user's x11 session is the active one on seat0,
#                                 logging the user in at lightdm's greeter first (guest_login)
#   guest_root COMMAND...         a command as root in the guest (one reused ssh connection)
#   guest_user COMMAND...         a command as the test user inside the user's systemd manager,
#                                 which has the session's display and buses (plain ssh is a
#                                 session of its own and not the active one)
#   guest_user_start UNIT COMMAND...  a long-running command of the test user's (a transient
#                                 service UNIT of its manager), its output in guest_user_log UNIT
#   guest_user_stop UNIT          stopped
#   guest_copy DIR FILE...        host files copied into the guest's DIR (made, root's)
#   guest_install_packages DEB... the project's Debian packages installed as an administrator
#                                 would (dpkg -i), every unit they bring checked active
#   guest_qmp COMMAND [JSON]      one QMP command; its return value as JSON
#   guest_status                  QEMU's run state: running, suspended, ...
#   guest_screendump FILE         the screen as PNG
#   guest_key QCODE...            one chord pressed on the guest's keyboard: guest_key esc,
#                                 guest_key ctrl alt delete
#   guest_type TEXT               printable ASCII typed, shift held for capitals and symbols
#   guest_usb_plug ID FILE        a raw image plugged in as a USB stick on the xHCI controller
#   guest_usb_unplug ID           pulled out (waits until QEMU has removed the device)
#   guest_usb_medium ID           QEMU's view of its medium: "locked=B tray_open=B"
#   guest_usb_attached ID         whether QEMU has it attached to a port of its USB bus
#   guest_login SECONDS           at lightdm's greeter, the test user's name and password typed
#                                 (the login goes through PAM, which unlocks the login keyring
#                                 with the password); a screenshot of the greeter kept in
#                                 GUEST_ARTIFACTS when that is set. guest_wait_session does it
#   guest_stop                    powers the guest off (QEMU ended after a bound), ends the ssh
#                                 connections and removes GUEST_RUN; the console log is kept in
#                                 GUEST_ARTIFACTS when that is set
# QEMU runs under nice -n 10 with two processors: KVM where the host's KVM is a hardware module
# that can run it, software emulation (TCG, one thread a processor) otherwise.

GUEST_USER=qvuser
# Its login password (typed at the greeter; the suites answer password dialogs with it too)
GUEST_PASSWORD=qv-guest-password
GUEST_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
GUEST_RUN='' GUEST_PID='' GUEST_IMAGE='' GUEST_PORT='' GUEST_WATCHER=''

# The accelerator for this host: KVM only with a hardware module (Intel's or AMD's) behind a
# usable /dev/kvm; a nested or paravirtual one here cannot run a stock Debian kernel.
guest_accelerator() {
    if [[ -r /dev/kvm && -w /dev/kvm ]] && [[ -d /sys/module/kvm_intel || -d /sys/module/kvm_amd ]]; then
        echo "-accel kvm -cpu host"
    else
        echo "-accel tcg,thread=multi"
    fi
}

# A free TCP port on the loopback address (QEMU fails to start when another took it meanwhile;
# guest_boot then tries another).
guest_free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# A watcher that ends QEMU when the script that started it is gone without stopping it (killed
# by CTest's timeout, say), and ends itself when QEMU has; GUEST_WATCHER is its id.
guest_watch() {
    local qemu=$1 script=$$
    (
        while kill -0 "$script" 2>/dev/null && kill -0 "$qemu" 2>/dev/null; do sleep 1; done
        kill -0 "$script" 2>/dev/null || kill -KILL "$qemu" 2>/dev/null
    ) </dev/null >/dev/null 2>&1 &
    GUEST_WATCHER=$!
}

# The kernel skips its check of the timer's interrupt (no_timer_check): under emulation on a busy
# host the check can miss the interrupt and panic the boot ("IO-APIC + timer doesn't work").
guest_boot() {
    GUEST_IMAGE=$1
    GUEST_RUN=$(mktemp -d /tmp/quintaver-guest.XXXXXX)
    qemu-img create -q -f qcow2 -F raw -b "$GUEST_IMAGE/root.img" "$GUEST_RUN/overlay.qcow2" || return 1
    for _ in 1 2 3; do
        GUEST_PORT=$(guest_free_port)
        # shellcheck disable=SC2046
        nice -n 10 qemu-system-x86_64 -name quintaver-guest -nodefaults \
            -machine pc -global PIIX4_PM.disable_s3=0 $(guest_accelerator) -smp 2 -m 1536 \
            -kernel "$GUEST_IMAGE/vmlinuz" -initrd "$GUEST_IMAGE/initrd.img" \
            -append "root=/dev/vda rw console=ttyS0 quiet no_timer_check" \
            -drive "file=$GUEST_RUN/overlay.qcow2,if=virtio,format=qcow2" \
            -nic "user,model=virtio-net-pci,restrict=on,hostfwd=tcp:127.0.0.1:$GUEST_PORT-:22" \
            -device qemu-xhci,id=xhci -vga std -display none \
            -qmp "unix:$GUEST_RUN/qmp.sock,server=on,wait=off" \
            -serial "file:$GUEST_RUN/console.log" -monitor none \
            </dev/null >"$GUEST_RUN/qemu.log" 2>&1 &
        GUEST_PID=$!
        sleep 1
        if alive "$GUEST_PID"; then
            guest_watch "$GUEST_PID"
            return 0
        fi
        wait "$GUEST_PID" 2>/dev/null
        grep -q 'Could not set up host forwarding' "$GUEST_RUN/qemu.log" || break
    done
    echo "guest: QEMU did not start:" >&2
    cat "$GUEST_RUN/qemu.log" >&2
    GUEST_PID=
    return 1
}

# ssh to the guest as USER over one connection kept for the whole boot (a new one costs
# seconds under emulation); the guest's host key is the one the image build made.
guest_ssh() {
    local user=$1
    shift
    ssh -F /dev/null -p "$GUEST_PORT" -i "$GUEST_IMAGE/id_ed25519" \
        -o BatchMode=yes -o LogLevel=ERROR -o ConnectTimeout=10 \
        -o HostKeyAlias=quintaver-guest -o StrictHostKeyChecking=yes \
        -o UserKnownHostsFile="$GUEST_IMAGE/known_hosts" \
        -o ControlMaster=auto -o ControlPath="$GUEST_RUN/ssh-%r" -o ControlPersist=yes \
        -o ServerAliveInterval=10 -o ServerAliveCountMax=6 \
        "$user@127.0.0.1" "$@"
}

# Arguments as one remote command line, each quoted for the guest's shell.
guest_quoted() {
    local quoted
    printf -v quoted ' %q' "$@"
    echo "${quoted# }"
}

guest_root() {
    guest_ssh root "$(guest_quoted "$@")"
}

guest_user() {
    guest_ssh "$GUEST_USER" "systemd-run --user --wait --pipe --quiet --collect -- $(guest_quoted "$@")"
}

guest_user_start() {
    local unit=$1
    shift
    guest_ssh "$GUEST_USER" "systemd-run --user --quiet --collect --unit=$(guest_quoted "$unit") \
        -p StandardOutput=truncate:/tmp/$(guest_quoted "$unit").log -p StandardError=inherit \
        -- $(guest_quoted "$@")" </dev/null
}

guest_user_log() {
    guest_root cat "/tmp/$1.log" </dev/null
}

guest_user_stop() {
    guest_ssh "$GUEST_USER" "systemctl --user stop $(guest_quoted "$1") 2>/dev/null" </dev/null
    return 0
}

guest_copy() {
    local dir=$1 file
    shift
    guest_root mkdir -p "$dir" </dev/null || return 1
    for file in "$@"; do
        guest_ssh root "cat >$(guest_quoted "$dir/${file##*/}")" <"$file" || return 1
    done
}

guest_install_packages() {
    local units unit inactive=()
    guest_copy /var/tmp/quintaver-packages "$@" || return 1
    if ! guest_root sh -c 'dpkg -i /var/tmp/quintaver-packages/*.deb' </dev/null >"$GUEST_RUN/dpkg.log" 2>&1; then
        cat "$GUEST_RUN/dpkg.log" >&2
        echo "guest: dpkg -i failed" >&2
        return 1
    fi
    local names=() deb
    for deb in "$@"; do names+=("$(dpkg-deb -f "$deb" Package)"); done
    units=$(guest_root dpkg-query -L "${names[@]}" </dev/null |
            sed -En 's|^(/usr)?/lib/systemd/system/([^/]*\.service)$|\2|p' | sort -u)
    [[ -n $units ]] || { echo "guest: the packages brought no systemd unit" >&2; return 1; }
    # Started by the packages' maintainer scripts; a daemon may take a moment to be ready.
    local tries
    for unit in $units; do
        for ((tries = 10; tries > 0; tries--)); do
            guest_root systemctl is-active --quiet "$unit" </dev/null && break
            sleep 1
        done
        ((tries > 0)) || inactive+=("$unit")
    done
    if ((${#inactive[@]})); then
        echo "guest: not active after the install: ${inactive[*]}" >&2
        guest_root systemctl status --no-pager "${inactive[@]}" </dev/null >&2
        return 1
    fi
    echo "$units"
}

guest_wait_ssh() {
    local deadline=$((SECONDS + $1))
    while ((SECONDS < deadline)); do
        alive "$GUEST_PID" || { echo "guest: QEMU ended while booting" >&2; return 1; }
        # Both connections are made here, with nothing of the caller's open: the master stays in
        # the background and would hold a command substitution's pipe open.
        if guest_ssh root true </dev/null >/dev/null 2>&1; then
            guest_ssh "$GUEST_USER" true </dev/null >/dev/null 2>&1 && return 0
        fi
        sleep 2
    done
    echo "guest: no ssh within $1 s; the console's end:" >&2
    tail -n 20 "$GUEST_RUN/console.log" >&2
    return 1
}

# The active session on seat0 when it is the test user's x11 session: its id.
guest_active_session() {
    # shellcheck disable=SC2016 # expanded by the guest's shell
    guest_root sh -c 'id=$(loginctl show-seat seat0 -p ActiveSession --value) &&
        [ -n "$id" ] && loginctl show-session "$id" -p Name -p Type -p State --value |
        tr "\n" " " | grep -qx "'"$GUEST_USER"' x11 active " && echo "$id"' </dev/null
}

guest_wait_session() {
    local deadline=$((SECONDS + $1))
    while ((SECONDS < deadline)); do
        guest_active_session >/dev/null 2>&1 && return 0
        guest_login_once $((deadline - SECONDS)) || return 1
        sleep 2
    done
    echo "guest: no active x11 session of $GUEST_USER on seat0 within $1 s; logind has:" >&2
    guest_root loginctl list-sessions --no-legend >&2 </dev/null
    return 1
}

guest_qmp() {
    "$GUEST_HERE/qmp" "$GUEST_RUN/qmp.sock" "$@"
}

guest_status() {
    guest_qmp query-status | python3 -c 'import json, sys; print(json.load(sys.stdin)["status"])'
}

guest_screendump() {
    guest_qmp screendump "{\"filename\": \"$1\", \"format\": \"png\"}" >/dev/null
}

guest_usb_plug() {
    local id=$1 file=$2
    guest_qmp blockdev-add "{\"driver\": \"raw\", \"node-name\": \"$id-disk\",
        \"file\": {\"driver\": \"file\", \"filename\": \"$file\"}}" >/dev/null &&
    guest_qmp device_add "{\"driver\": \"usb-storage\", \"bus\": \"xhci.0\", \"id\": \"$id\",
        \"drive\": \"$id-disk\", \"removable\": true}" >/dev/null
}

# Whether QEMU still has the device ID.
guest_has_device() {
    guest_qmp qom-list '{"path": "/machine/peripheral"}' |
        python3 -c 'import json, sys; sys.exit(0 if sys.argv[1] in [p["name"] for p in json.load(sys.stdin)] else 1)' "$1"
}

guest_usb_unplug() {
    local id=$1 tenths
    guest_qmp device_del "{\"id\": \"$id\"}" >/dev/null || return 1
    for ((tenths = 300; tenths > 0; tenths--)); do
        guest_has_device "$id" || break
        sleep 0.1
    done
    guest_has_device "$id" && { echo "guest: QEMU kept the device $id 30 s after device_del" >&2; return 1; }
    guest_qmp blockdev-del "{\"node-name\": \"$id-disk\"}" >/dev/null
}

guest_stop() {
    local status=0
    [[ -n $GUEST_RUN ]] || return 0
    if [[ -n $GUEST_PID ]] && alive "$GUEST_PID"; then
        # A guest asleep does not hear the power button: woken first.
        [[ $(guest_status 2>/dev/null) == suspended ]] && guest_qmp system_wakeup >/dev/null 2>&1
        guest_qmp system_powerdown >/dev/null 2>&1
        if ! ended_within 600 "$GUEST_PID"; then
            echo "guest: not powered off within 60 s: QEMU told to quit" >&2
            guest_qmp quit >/dev/null 2>&1
            ended_within 100 "$GUEST_PID" || kill_tree "$GUEST_PID" KILL
            status=1
        fi
    fi
    [[ -n $GUEST_PID ]] && wait "$GUEST_PID" 2>/dev/null
    if [[ -n $GUEST_WATCHER ]]; then
        stop_process "$GUEST_WATCHER"
        GUEST_WATCHER=''
    fi
    local master
    for master in "$GUEST_RUN"/ssh-*; do
        [[ -S $master ]] && ssh -o ControlPath="$master" -O exit dummy >/dev/null 2>&1
    done
    if [[ -n ${GUEST_ARTIFACTS:-} ]]; then
        mkdir -p "$GUEST_ARTIFACTS"
        cp "$GUEST_RUN/console.log" "$GUEST_ARTIFACTS/console.log" 2>/dev/null
    fi
    rm -rf "$GUEST_RUN"
    GUEST_RUN='' GUEST_PID='' GUEST_LOGGED_IN=''
    return "$status"
}

# guest_key QCODE...: one chord pressed and released on the guest's keyboard (QMP send-key),
# "ctrl alt delete" say; guest_type TEXT: printable ASCII typed key by key, shift held for
# capitals and symbols (the guest's X keyboard is the US layout).
guest_key() {
    local keys='' key
    for key in "$@"; do keys+="${keys:+, }{\"type\": \"qcode\", \"data\": \"$key\"}"; done
    guest_qmp send-key "{\"keys\": [$keys]}" >/dev/null
}

guest_type() {
    local text=$1 i c key
    local -A plain=([' ']=spc [-]=minus [=]=equal ['[']=bracket_left [']']=bracket_right
        ["\\"]=backslash [';']=semicolon ["'"]=apostrophe ['`']=grave_accent [,]=comma [.]=dot
        [/]=slash)
    local -A shifted=(['!']=1 [@]=2 ['#']=3 ['$']=4 [%]=5 ['^']=6 ['&']=7 ['*']=8 ['(']=9
        [')']=0 [_]=minus [+]=equal ['{']=bracket_left ['}']=bracket_right ['|']=backslash
        [:]=semicolon ['"']=apostrophe ['~']=grave_accent ['<']=comma ['>']=dot ['?']=slash)
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        if [[ $c == [a-z0-9] ]]; then
            guest_key "$c"
        elif [[ $c == [A-Z] ]]; then
            guest_key shift "${c,}"
        elif [[ -n ${plain[$c]:-} ]]; then
            guest_key "${plain[$c]}"
        elif [[ -n ${shifted[$c]:-} ]]; then
            guest_key shift "${shifted[$c]}"
        else
            echo "guest_type: no key for '$c'" >&2
            return 1
        fi || return 1
    done
}

# guest_usb_medium ID: QEMU's view of the medium of the USB stick ID, as "locked=B tray_open=B"
# (locked while the guest's kernel holds the disk open: mounted, say).
guest_usb_medium() {
    guest_qmp query-block | python3 -c '
import json, sys
for b in json.load(sys.stdin):
    if b.get("inserted", {}).get("node-name") == sys.argv[1] + "-disk":
        print("locked=%s tray_open=%s" % (str(b["locked"]).lower(), str(b.get("tray_open", False)).lower()))
        sys.exit(0)
sys.exit(1)' "$1"
}

# guest_usb_attached ID: whether QEMU has the USB device ID attached to a port of its bus.
guest_usb_attached() {
    guest_qmp human-monitor-command '{"command-line": "info usb"}' | python3 -c '
import json, sys
lines = json.load(sys.stdin).splitlines()
sys.exit(0 if any(line.rstrip().endswith("ID: " + sys.argv[1]) for line in lines) else 1)' "$1"
}

# What lightdm has asked its greeter so far: how many prompts (the user name's, the password's)
# its log shows since it started.
guest_greeter_prompts() {
    guest_root sh -c 'grep -c "Prompt greeter with" /var/log/lightdm/lightdm.log || true' </dev/null
}

# Whether the greeter's window is on the screen (its X display is root's, lightdm's).
guest_greeter_shown() {
    guest_root env DISPLAY=:0 XAUTHORITY=/var/run/lightdm/root/:0 \
        xdotool search --onlyvisible --class lightdm-gtk-greeter </dev/null >/dev/null 2>&1
}

# Waits up to SECONDS for the greeter to be on the screen with its COUNTth prompt asked.
guest_greeter_wait() {
    local count=$1 deadline=$((SECONDS + $2)) prompts
    while ((SECONDS < deadline)); do
        prompts=$(guest_greeter_prompts 2>/dev/null)
        if ((${prompts:-0} >= count)) && guest_greeter_shown; then
            sleep 1 # drawn, and the entry taking keys
            return 0
        fi
        sleep 1
    done
    return 1
}

guest_login() {
    local deadline=$((SECONDS + $1))
    if ! guest_greeter_wait 1 $((deadline - SECONDS)); then
        echo "guest: lightdm's greeter did not ask for a user name within $1 s" >&2
        return 1
    fi
    if [[ -n ${GUEST_ARTIFACTS:-} ]]; then
        mkdir -p "$GUEST_ARTIFACTS"
        guest_screendump "$GUEST_ARTIFACTS/greeter.png"
    fi
    guest_type "$GUEST_USER" && guest_key ret || return 1
    if ! guest_greeter_wait 2 $((deadline - SECONDS)); then
        echo "guest: lightdm's greeter did not ask for $GUEST_USER's password" >&2
        return 1
    fi
    guest_type "$GUEST_PASSWORD" && guest_key ret
}

# Logs in at the greeter once a boot when it is shown (guest_wait_session's step): fails only
# when the greeter is there and the login could not be typed.
GUEST_LOGGED_IN=''
guest_login_once() {
    [[ -z $GUEST_LOGGED_IN ]] || return 0
    guest_greeter_shown || return 0
    GUEST_LOGGED_IN=1
    guest_login "$1"
}
