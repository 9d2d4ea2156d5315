#!/usr/bin/env bash
# The kernel stage: boots Debian's own kernel in QEMU and runs the release stickflash, linked
# against Debian's hidapi, against the virtual dongle served as a USB HID gadget in the guest.
#   scripts/kernel-test.sh [BUILD_DIR]        (default build/release, configured and built here)
# KV_CASES=a,b runs only those cases. Everything it makes stays under BUILD_DIR/kernel-stage.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
stage=$build/kernel-stage
tests_dir=stickflash/tests/kernel
modules=(usb-common usbcore udc-core dummy_hcd configfs libcomposite usb_f_hid hid usbhid
    hid-generic)
config_needed=(CONFIG_USB_DUMMY_HCD CONFIG_USB_F_HID CONFIG_USB_CONFIGFS_F_HID CONFIG_HIDRAW
    CONFIG_USB_HID CONFIG_HID_GENERIC CONFIG_CONFIGFS_FS CONFIG_DEVTMPFS CONFIG_RD_GZIP)
image_size=102400

say() { echo "kernel-stage: $*"; }
die() {
    echo "kernel-stage: $*" >&2
    exit 1
}

for tool in qemu-system-x86_64 busybox apt-get apt-cache dpkg-deb xz zstd gzip ldd; do
    command -v "$tool" >/dev/null || die "$tool is missing: run scripts/setup.sh"
done
echo /dev/null | busybox cpio -o -H newc >/dev/null 2>&1 || die "busybox cannot write cpio archives"
if [[ ! -f $build/CMakeCache.txt ]]; then
    [[ $build == build/release ]] || die "$build is not a configured build tree"
    cmake --preset release >/dev/null
fi
cmake --build "$build" -j2 --target stickflash vdongle-gadget gblgen
mkdir -p "$stage"

# --- the kernel package that linux-image-amd64 depends on today
kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }'
}
package=$(kernel_package)
if [[ -z $package ]]; then
    apt-get update -qq
    package=$(kernel_package)
fi
[[ -n $package ]] || die "apt-cache knows no kernel package for linux-image-amd64"
say "kernel package $package"

download=$stage/download
mkdir -p "$download"
deb=$(ls "$download/${package}"_*.deb 2>/dev/null | head -n 1 || true)
if [[ -z $deb ]]; then
    rm -f "$download"/*.deb
    # As root apt warns that it cannot drop to its own user for a folder it does not own.
    (cd "$download" && apt-get download "$package" 2>&1 | grep -v "unsandboxed as root" || true)
    deb=$(ls "$download/${package}"_*.deb 2>/dev/null | head -n 1 || true)
    [[ -n $deb ]] || die "apt-get download $package failed"
fi

# --- kernel, config and modules, once per package file
kernel=$stage/kernel/$(basename "$deb" .deb)
if [[ ! -f $kernel/done ]]; then
    rm -rf "$stage/kernel"
    mkdir -p "$kernel/tree" "$kernel/modules"
    listing=$(dpkg-deb --fsys-tarfile "$deb" | tar -t)
    wanted=$(grep -E '^\./boot/(vmlinuz|config)-' <<<"$listing")
    for m in "${modules[@]}"; do
        path=$(grep -E "/$m\.ko(\.xz|\.zst)?\$" <<<"$listing" | head -n 1)
        [[ -n $path ]] || die "$package has no module $m"
        wanted+=$'\n'$path
    done
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$kernel/tree" $wanted
    for m in "${modules[@]}"; do
        file=$(find "$kernel/tree" -name "$m.ko*" | head -n 1)
        case $file in
            *.xz) xz -dc "$file" >"$kernel/modules/$m.ko" ;;
            *.zst) zstd -qdc "$file" >"$kernel/modules/$m.ko" ;;
            *) cp "$file" "$kernel/modules/$m.ko" ;;
        esac
    done
    cp "$kernel"/tree/boot/config-* "$kernel/config"
    cp "$kernel"/tree/boot/vmlinuz-* "$kernel/vmlinuz"
    # The unpacked kernel boots through its PVH entry without decompressing itself in the
    # guest (seconds under TCG). Its payload is the xz or zstd stream inside the bzImage.
    for format in 'xz \xFD\x37\x7A\x58\x5A\x00' 'zstd \x28\xB5\x2F\xFD'; do
        read -r tool magic <<<"$format"
        for offset in $(LC_ALL=C grep -obUaP "$magic" "$kernel/vmlinuz" | cut -d: -f1); do
            tail -c +$((offset + 1)) "$kernel/vmlinuz" | "$tool" -dc 2>/dev/null \
                >"$kernel/vmlinux" || true
            if [[ $(head -c 4 "$kernel/vmlinux" | od -An -c | tr -d ' ') == '177ELF' ]]; then
                break 2
            fi
            rm -f "$kernel/vmlinux"
        done
    done
    rm -rf "$kernel/tree"
    touch "$kernel/done"
fi
for option in "${config_needed[@]}"; do
    grep -qE "^$option=(y|m)\$" "$kernel/config" || die "$package lacks $option"
done
boot_image=$kernel/vmlinuz
if [[ -f $kernel/vmlinux ]] && grep -q '^CONFIG_PVH=y$' "$kernel/config"; then
    boot_image=$kernel/vmlinux
fi
say "booting $(basename "$boot_image")"

# --- the initramfs
root=$stage/initramfs
rm -rf "$root"
mkdir -p "$root"/{bin,usr/bin,proc,sys,dev,tmp,stage,images,lib/modules}
cp "$(command -v busybox)" "$root/bin/busybox"
cp "$kernel"/modules/*.ko "$root/lib/modules/"
cp "$tests_dir/init.sh" "$root/init"
cp "$tests_dir/gadget.sh" "$tests_dir/cases.sh" "$root/stage/"
chmod +x "$root/init"
stickflash=$build/stickflash/updater/stickflash
gadget=$build/stickflash/sim/gadget/vdongle-gadget
gblgen=$build/stickflash/tools/gblgen/gblgen
# The programs with every library the loader would map, at the paths ldd names.
for program in "$stickflash" "$gadget"; do
    cp "$program" "$root/usr/bin/"
    libs=$(ldd "$program" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }')
    for lib in $libs; do
        mkdir -p "$root$(dirname "$lib")"
        cp -L "$lib" "$root$lib"
    done
done
"$gblgen" --size=$image_size --seed=1 --out="$root/images/good-1.gbl"
"$gblgen" --size=$image_size --seed=2 --out="$root/images/good-2.gbl"
"$gblgen" --size=$image_size --seed=3 --defect=crc --out="$root/images/bad-crc.gbl"
(cd "$root" && find . | LC_ALL=C sort | busybox cpio -o -H newc 2>/dev/null) |
    gzip -1 >"$stage/initramfs.cpio.gz"

# --- boot; the guest powers off when its cases are done
append="console=ttyS0 panic=-1 quiet loglevel=3"
[[ -z ${KV_CASES:-} ]] || append+=" kv.cases=$KV_CASES"
console=$stage/console.log
started=$SECONDS
set +e
timeout 600 qemu-system-x86_64 -machine q35,accel=tcg -m 512 -smp 1 -nodefaults -display none \
    -serial stdio -no-reboot -kernel "$boot_image" -initrd "$stage/initramfs.cpio.gz" \
    -append "$append" </dev/null | tr -d '\r' | tee "$console"
qemu_status=${PIPESTATUS[0]}
set -e
say "guest ran $((SECONDS - started)) s; console in $console"
[[ $qemu_status -eq 0 ]] || die "qemu ended with status $qemu_status"
verdict=$(grep -a '^KV-VERDICT' "$console" | tail -n 1)
[[ $verdict == "KV-VERDICT pass "* ]] || die "${verdict:-no verdict from the guest}"
say "all cases passed"
