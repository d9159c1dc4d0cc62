# SPDX-License-Identifier: Apache-2.0
# What the guest suites share before a guest boots (bash; source it after
# tests/support/script-support.sh and guest.sh): the host's tools checked, the image found.
#   guest_prerequisites     root, QEMU, mmdebstrap, ssh; else `missing` (a skip, under CI=true a
#                           failure) saying what is absent
#   guest_image             the cached image's folder (built now when the cache lacks it)
#   guest_packages, guest_apps  what the suites put into the guest (below)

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

# guest_packages BUILD_DIR: GUEST_DEBS, every Debian package of this machine's architecture (or
# of none) the project's packaging made (./dev package), whatever their names: QUINTAVER_GUEST_PACKAGES's folder when set, else
# BUILD_DIR/packages when it holds any, else BUILD_DIR's own; `missing` when there are none.
guest_packages() {
    local build=$1 folder deb arch
    arch=$(dpkg --print-architecture)
    for folder in ${QUINTAVER_GUEST_PACKAGES:-} "$build/packages" "$build"; do
        # This machine's and architecture-independent ones: ./dev package puts arm64's beside.
        GUEST_DEBS=()
        for deb in "$folder"/*_"$arch".deb "$folder"/*_all.deb; do
            [[ -f $deb ]] && GUEST_DEBS+=("$deb")
        done
        [[ ${#GUEST_DEBS[@]} -gt 0 ]] && return 0
    done
    missing "no Debian packages of the project in $build/packages or $build (./dev package makes them)"
}

# guest_apps BUILD_DIR OUT_JAR: the guest suites' Java applications (apps/), compiled against
# the build's quintaver.jar into one jar.
guest_apps() {
    local build=$1 jar=$2 classes
    [[ -f $build/java/quintaver.jar ]] || missing "no $build/java/quintaver.jar (the build makes it)"
    classes=$(mktemp -d /tmp/quintaver-guest-apps.XXXXXX)
    javac --release 17 -Xlint:all -Werror -cp "$build/java/quintaver.jar" -d "$classes" \
        "$GUEST_HERE"/apps/*.java && jar cf "$jar" -C "$classes" .
    local status=$?
    rm -rf "$classes"
    return "$status"
}

# guest_app_jar APPS_JAR OUT_JAR MAIN_CLASS TITLE: a runnable jar (java -jar) of one of the
# guest's applications, taken from the jar guest_apps made, reaching the library at the path its
# Debian package installs it; TITLE goes into the manifest, so that two jars of the same class
# differ (two applications to the keychain).
guest_app_jar() {
    local apps=$1 out=$2 main=$3 title=$4 classes
    classes=$(mktemp -d /tmp/quintaver-guest-app.XXXXXX)
    mkdir "$classes/jar"
    (cd "$classes/jar" && jar xf "$apps" && rm -rf META-INF &&
        find . -name '*.class' ! -name "$main.class" ! -name "$main\$*.class" -delete) &&
        printf 'Main-Class: %s\nClass-Path: /usr/share/java/quintaver.jar\nImplementation-Title: %s\n' \
            "$main" "$title" >"$classes/manifest" &&
        jar cfm "$out" "$classes/manifest" -C "$classes/jar" .
    local status=$?
    rm -rf "$classes"
    return "$status"
}
