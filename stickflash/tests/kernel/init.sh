#!/bin/busybox sh
# /init of the kernel stage's initramfs: mounts what the USB gadget and hidraw need, loads the
# modules in dependency order, runs the cases and powers the machine off.
/bin/busybox --install -s /bin
export PATH=/bin:/usr/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
echo "KV-STAGE /init at $(cut -d' ' -f1 /proc/uptime) s, kernel $(uname -r)"

# Two dummy host/device controller pairs: one for the dongle, one for a second device.
for module in usb-common usbcore udc-core "dummy_hcd num=2" configfs libcomposite usb_f_hid \
    hid usbhid hid-generic; do
    set -- $module
    name=$1
    shift
    if ! insmod "/lib/modules/$name.ko" "$@"; then
        echo "KV-VERDICT fail: module $name did not load"
        poweroff -f
    fi
done
mount -t configfs none /sys/kernel/config

. /stage/gadget.sh
. /stage/cases.sh
run_cases
poweroff -f
