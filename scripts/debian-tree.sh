# Fresh Debian system trees for trying the tool on a release as a new user has
# it; sourced by scripts/package and scripts/test-on-debian. Needs root (chroot,
# mounts) and the Debian archive (DORVANE_DEBIAN_MIRROR names another mirror).
#
#   tree_release 12|13          sets TREE_CODENAME (bookworm, trixie)
#   tree_make WORK SYSROOT      unpacks a fresh tree of that release into SYSROOT;
#                               the base system is fetched once into WORK and kept
#   tree_mount                  proc, sys, dev, dev/pts, dev/shm; undone on exit
#   tree_bind PATH              the host's PATH at the same place in the tree
#   tree_copy_project ROOT DIR  copies the project's files (tracked or new, not
#                               ignored, as they stand in the work tree) to DIR in the tree
#   in_tree COMMAND...          runs a command in the tree, as root, clean environment

tree_release() {
    case $1 in
        12) TREE_CODENAME=bookworm ;;
        13) TREE_CODENAME=trixie ;;
        *) echo "unknown Debian release '$1' (12 or 13)" >&2; return 2 ;;
    esac
    TREE_RELEASE=$1
}

tree_make() {
    local work=$1 sysroot=$2 base mirror=${DORVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
    (( EUID == 0 )) || { echo "a Debian tree needs root (chroot and mounts)" >&2; return 1; }
    command -v debootstrap >/dev/null || { echo "debootstrap is missing (scripts/install-deps installs it)" >&2; return 1; }
    base=$work/base-$TREE_CODENAME.tar
    mkdir -p "$work"
    if [[ ! -s $base ]]; then
        rm -rf "$work/base"
        debootstrap --variant=minbase "$TREE_CODENAME" "$work/base" "$mirror"
        # A system as installed: its point-release updates and security fixes too.
        cat > "$work/base/etc/apt/sources.list" <<EOF
deb $mirror $TREE_CODENAME main
deb $mirror $TREE_CODENAME-updates main
deb ${DORVANE_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security} $TREE_CODENAME-security main
EOF
        tar -C "$work/base" -cf "$base.part" .
        mv "$base.part" "$base"
        rm -rf "$work/base"
    fi
    tree_unmount
    # A run that was killed may have left its mounts: never delete through them.
    local target
    while IFS= read -r target; do
        umount -l "$target" || true
    done < <(awk -v top="$(realpath -m "$sysroot")" 'index($2, top "/") == 1 { print $2 }' /proc/self/mounts | sort -r)
    rm -rf --one-file-system "$sysroot"
    mkdir -p "$sysroot"
    tar -C "$sysroot" -xf "$base"
    cp /etc/resolv.conf "$sysroot/etc/resolv.conf"
    # The installer writes these and a minimal bookworm tree lacks them; MariaDB
    # 10.11's mariadb-install-db stops when it cannot look up this host's name.
    if [[ ! -s $sysroot/etc/hosts ]]; then
        printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
            "$(hostname)" > "$sysroot/etc/hosts"
    fi
    # No service of a package starts inside the tree.
    printf '#!/bin/sh\nexit 101\n' > "$sysroot/usr/sbin/policy-rc.d"
    chmod 755 "$sysroot/usr/sbin/policy-rc.d"
    TREE_SYSROOT=$sysroot
}

TREE_MOUNTS=()
tree_unmount() {
    local i
    for (( i = ${#TREE_MOUNTS[@]} - 1; i >= 0; i-- )); do umount -l "${TREE_MOUNTS[i]}" || true; done
    TREE_MOUNTS=()
}

tree_mount() {
    trap tree_unmount EXIT
    mount -t proc proc "$TREE_SYSROOT/proc"; TREE_MOUNTS+=("$TREE_SYSROOT/proc")
    mount -t sysfs sysfs "$TREE_SYSROOT/sys"; TREE_MOUNTS+=("$TREE_SYSROOT/sys")
    tree_bind /dev
    tree_bind /dev/pts
    mkdir -p "$TREE_SYSROOT/dev/shm"
    mount -t tmpfs -o mode=1777 tmpfs "$TREE_SYSROOT/dev/shm"; TREE_MOUNTS+=("$TREE_SYSROOT/dev/shm")
}

tree_bind() {
    mkdir -p "$TREE_SYSROOT$1"
    mount --bind "$1" "$TREE_SYSROOT$1"
    TREE_MOUNTS+=("$TREE_SYSROOT$1")
}

in_tree() {
    chroot "$TREE_SYSROOT" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

tree_copy_project() {
    local from=$1 to=$TREE_SYSROOT$2
    mkdir -p "$to"
    git -C "$from" ls-files -z --cached --others --exclude-standard \
        | (cd "$from" && xargs -0 -r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) \
        | tar -C "$from" --null -T - -cf - \
        | tar -C "$to" -xf -
}
