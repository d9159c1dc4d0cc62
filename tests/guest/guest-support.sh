# What the guest suites share before a guest boots (bash; source it after
# tests/support/script-support.sh and guest.sh): the host's tools checked, the image found.
#   guest_prerequisites     root, QEMU, mmdebstrap, ssh; else `missing` (a skip, under CI=true a
#                           failure) saying what is absent
#   guest_image             the cached image's folder (built now when the cache lacks it)

guest_prerequisites() {
    [[ $(id -u) -eq 0 ]] || missing "the guest suites run as root (the image is built as root)"
    local tool absent=()
    for tool in qemu-system-x86_64 qemu-img mmdebstrap mkfs.ext4 ssh ssh-keygen python3; do
        command -v "$tool" >/dev/null || absent+=("$tool")
    done
    ((${#absent[@]} == 0)) || missing "${absent[*]} (scripts/setup installs them)"
}

guest_image() {
    nice -n 10 "$GUEST_HERE/image/build"
}
