# USB HID gadgets in configfs: a device with the dongle's IDs and strings whose one HID function
# has a 64-byte vendor-defined input and output report without report IDs.
GADGETS=/sys/kernel/config/usb_gadget

# The report descriptor, in octal escapes for printf.
REPORT_DESCRIPTOR=""
REPORT_DESCRIPTOR="$REPORT_DESCRIPTOR\006\000\377" # usage page: vendor defined 0xff00
REPORT_DESCRIPTOR="$REPORT_DESCRIPTOR\011\001\241\001" # usage 1, application collection
REPORT_DESCRIPTOR="$REPORT_DESCRIPTOR\025\000\046\377\000" # bytes 0 to 255
REPORT_DESCRIPTOR="$REPORT_DESCRIPTOR\165\010\225\100" # 64 fields of 8 bits
REPORT_DESCRIPTOR="$REPORT_DESCRIPTOR\011\001\201\002" # usage 1: input (data, variable)
REPORT_DESCRIPTOR="$REPORT_DESCRIPTOR\225\100\011\001\221\002" # 64 of them: output
REPORT_DESCRIPTOR="$REPORT_DESCRIPTOR\300" # end of the collection

# make_gadget NAME MANUFACTURER PRODUCT SERIAL
make_gadget() {
    g=$GADGETS/$1
    mkdir "$g" || return 1
    echo 0x1a86 >"$g/idVendor"
    echo 0xe429 >"$g/idProduct"
    echo 0x0200 >"$g/bcdUSB"
    mkdir "$g/strings/0x409"
    echo "$2" >"$g/strings/0x409/manufacturer"
    echo "$3" >"$g/strings/0x409/product"
    echo "$4" >"$g/strings/0x409/serialnumber"
    mkdir "$g/configs/c.1"
    echo 100 >"$g/configs/c.1/MaxPower"
    mkdir "$g/functions/hid.usb0"
    echo 0 >"$g/functions/hid.usb0/protocol"
    echo 0 >"$g/functions/hid.usb0/subclass"
    echo 64 >"$g/functions/hid.usb0/report_length"
    printf "$REPORT_DESCRIPTOR" >"$g/functions/hid.usb0/report_desc"
    ln -s "$g/functions/hid.usb0" "$g/configs/c.1/"
}

# The character device of the gadget's HID function, e.g. /dev/hidg0.
gadget_device() {
    echo "/dev/hidg$(cut -d: -f2 "$GADGETS/$1/functions/hid.usb0/dev")"
}

# hidraw nodes present, one per line.
hidraw_nodes() {
    ls /sys/class/hidraw 2>/dev/null
}

# wait_for TRIES COMMAND...: runs COMMAND every 20 ms until it succeeds.
wait_for() {
    tries=$1
    shift
    while ! "$@" 2>/dev/null; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        usleep 20000
    done
}

hidraw_count_is() {
    [ "$(hidraw_nodes | wc -l)" -eq "$1" ]
}

# plug NAME UDC: binds the gadget and waits for its hidraw node on the host side and its device.
plug() {
    before=$(hidraw_nodes | wc -l)
    echo "$2" >"$GADGETS/$1/UDC" || return 1
    wait_for 250 hidraw_count_is $((before + 1)) && wait_for 250 test -c "$(gadget_device "$1")"
}

# unplug NAME: unbinds the gadget and waits until the host has let go of its hidraw node.
unplug() {
    before=$(hidraw_nodes | wc -l)
    [ -n "$(cat "$GADGETS/$1/UDC")" ] || return 0
    echo "" >"$GADGETS/$1/UDC"
    wait_for 250 hidraw_count_is $((before - 1))
}
