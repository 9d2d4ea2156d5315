# The cases of the kernel stage: the release stickflash, linked against Debian's hidapi, updates
# the virtual dongle that vdongle-gadget serves through a USB HID gadget on a dummy controller.
# Each case prints "KV-CASE <name> pass" or "KV-CASE <name> fail: <why>"; run_cases ends with
# "KV-VERDICT pass <n> cases" or "KV-VERDICT fail".

DONGLE=dongle    # the gadget with the dongle's manufacturer text
FOREIGN=foreign  # same IDs, another manufacturer
SECOND=second    # a second dongle of ours, on the second controller
UDC_A=dummy_udc.0
UDC_B=dummy_udc.1
STATE=/tmp/dongle.state
FLASH=/tmp/dongle.flash
VALID="mode=application
application_valid=1"
BROKEN="mode=bootloader
application_valid=0"

ALL_CASES="update_from_application update_from_bootloader refused_image_then_recovery
chunk_refused_twice unplugged_mid_update no_dongle foreign_device_skipped two_dongles_choose"

failures=0
cases=0
run_number=0
why=""

fail() {
    [ -n "$why" ] || why="$*"
}

# scenario FILE LINES...: a scenario with one dongle keeping its state in $STATE and $FLASH.
scenario() {
    file=$1
    shift
    {
        echo "reboot_ms = 20"
        echo "[dongle]"
        echo "state_file = $STATE"
        echo "flash_file = $FLASH"
        for line in "$@"; do echo "$line"; done
    } >"$file"
}

# start_dongle GADGET SCENARIO: the model behind the gadget, in the background.
start_dongle() {
    vdongle-gadget --device="$(gadget_device "$1")" --scenario="$2" \
        --udc="$GADGETS/$1/UDC" 2>"/tmp/$1.gadget.err" &
    eval "pid_$1=$!"
}

# stop_dongle GADGET: ends the model; its closing line tells how many reports it took.
stop_dongle() {
    eval "pid=\$pid_$1"
    kill -TERM "$pid" 2>/dev/null
    wait "$pid"
    cat "/tmp/$1.gadget.err"
}

# stickflash_run IMAGE [ARGS...]: runs the release program in a new directory; sets rc, log,
# run_dir and run_time.
stickflash_run() {
    run_number=$((run_number + 1))
    run_dir=/tmp/run$run_number
    mkdir -p "$run_dir"
    start=$(cut -d' ' -f1 /proc/uptime)
    rc=0
    image=$1
    shift
    (cd "$run_dir" && timeout 120 stickflash --log "--file=/images/$image" "$@" >stdout 2>stderr) ||
        rc=$?
    end=$(cut -d' ' -f1 /proc/uptime)
    run_time=$(echo "$start $end" | awk '{printf "%.1f", $2 - $1}')
    log=$(ls "$run_dir"/stick-flash-*.log 2>/dev/null | head -n 1)
    echo "KV-RUN $run_number: $image $* exit $rc in $run_time s"
}

# log_ms MESSAGE: the time of day, in ms, of the log's first line ending in MESSAGE.
log_ms() {
    grep -F "] $1" "$log" | head -n 1 |
        awk '{ split($2, t, ":"); printf "%d", (t[1] * 3600 + t[2] * 60 + t[3]) * 1000 }'
}

log_has() {
    [ -n "$log" ] && grep -qF "$1" "$log"
}

expect_rc() {
    [ "$rc" -eq "$1" ] || fail "stickflash exited $rc, expected $1 (run $run_number)"
}

expect_state() {
    [ "$(cat "$STATE" 2>/dev/null)" = "$1" ] || fail "dongle state '$(cat "$STATE" 2>/dev/null)'"
}

expect_flash() {
    cmp -s "$FLASH" "/images/$1" || fail "flash does not hold $1 byte for byte"
}

# A completed update: exit 0, the image in flash, the application running it.
expect_updated() {
    expect_rc 0
    expect_flash "$1"
    expect_state "$VALID"
    log_has "[bg21] RestartFromBootloader code: 0" || fail "no restart in the log"
}

fresh_dongle() {
    rm -f "$STATE" "$FLASH"
}

# run_case NAME: runs case_NAME with no gadget bound before and after.
run_case() {
    cases=$((cases + 1))
    why=""
    case_start=$(cut -d' ' -f1 /proc/uptime)
    "case_$1"
    unplug "$DONGLE"
    unplug "$FOREIGN"
    unplug "$SECOND"
    took=$(echo "$case_start $(cut -d' ' -f1 /proc/uptime)" | awk '{printf "%.1f", $2 - $1}')
    if [ -z "$why" ]; then
        echo "KV-CASE $1 pass ($took s)"
    else
        failures=$((failures + 1))
        echo "KV-CASE $1 fail: $why"
        if [ -n "$log" ]; then
            echo "--- last stickflash log ($log), tail:"
            tail -n 15 "$log"
        fi
    fi
}

# One plugged dongle, its model started from SCENARIO, updated with IMAGE.
update_once() {
    plug "$DONGLE" "$UDC_A" || fail "gadget did not appear"
    start_dongle "$DONGLE" "$1"
    stickflash_run "$2"
    stop_dongle "$DONGLE"
    unplug "$DONGLE"
}

# A dongle with no state of its own, started in START (application or bootloader), updated
# with IMAGE; more scenario lines may follow.
update_fresh() {  # START IMAGE [LINES...]
    fresh_dongle
    start=$1
    image=$2
    shift 2
    scenario /tmp/s.txt "start = $start" "$@"
    update_once /tmp/s.txt "$image"
    expect_updated "$image"
}

case_update_from_application() {
    update_fresh application good-1.gbl
    log_has "[bg21] send dfu command success. enter Bootloader mode" || fail "no switch logged"
    # The kernel hands the device what followed the report number, as short as it was written:
    # 5 bytes for the finish command, 54 for a full chunk.
    grep -q "of 5 to 54 bytes" "/tmp/$DONGLE.gadget.err" || fail "output reports not as written"
    switch=$(($(log_ms "recv byte size:8") - $(log_ms "write msg byte:29")))
    echo "KV-NOTE switch command to boot event: $switch ms;" \
        "$(grep -c "write msg byte:53" "$log") chunks in $run_time s"
}

case_update_from_bootloader() {
    update_fresh bootloader good-2.gbl
    # Already in its bootloader: no switch command, the announcement answered instead.
    log_has "write msg byte:29" && fail "the switch command was sent to a bootloader"
    echo "KV-NOTE $(grep -o "[0-9]* announcements repeated" "/tmp/$DONGLE.gadget.err")"
}

case_refused_image_then_recovery() {
    update_fresh application good-1.gbl
    update_once /tmp/s.txt bad-crc.gbl
    expect_rc $((1123 % 256))
    # Refused before the dongle was touched: it still runs the image of the run before.
    expect_state "$VALID"
    expect_flash good-1.gbl
    log_has "[bg21] not a GBL image: the end tag carries the CRC-32" || fail "no refusal in the log"
    log_has "write msg byte:29" && fail "the switch command was sent for a refused file"
    update_once /tmp/s.txt good-2.gbl
    expect_updated good-2.gbl
}

case_chunk_refused_twice() {
    update_fresh application good-1.gbl "refuse_chunk = 7, 2"
    chunks=$(grep -c "write msg byte:53" "$log")
    [ "$chunks" -eq $((GOOD_SIZE / 48 + 2)) ] || fail "$chunks full chunks written"
}

case_unplugged_mid_update() {
    fresh_dongle
    scenario /tmp/s.txt "start = application" "unplug_after_writes = 400"
    update_once /tmp/s.txt good-1.gbl
    [ "$rc" -ne 0 ] || fail "an unplugged update reported success"
    [ "$rc" -ne 124 ] || fail "stickflash hung after the unplug"
    grep -q "unplugged after 400 output reports" "/tmp/$DONGLE.gadget.err" || fail "not unplugged"
    expect_state "$BROKEN"
    unplugged_rc=$rc
    unplugged_log=$(grep -E "failed|code:" "$log" | tail -n 3 | sed 's/^\[[^]]*\] //' | tr '\n' ';')
    scenario /tmp/s.txt "start = application"
    update_once /tmp/s.txt good-2.gbl
    expect_updated good-2.gbl
    echo "KV-NOTE unplugged run exited $unplugged_rc: $unplugged_log"
}

case_no_dongle() {
    stickflash_run good-1.gbl
    expect_rc $((1003 % 256))
    log_has "init failed:1003" || fail "no init failure logged"
}

case_foreign_device_skipped() {
    fresh_dongle
    rm -f /tmp/foreign.state /tmp/foreign.flash
    {
        echo "[dongle]"
        echo "manufacturer = Other Maker"
        echo "state_file = /tmp/foreign.state"
        echo "flash_file = /tmp/foreign.flash"
    } >/tmp/foreign.txt
    scenario /tmp/s.txt "start = application"
    # The foreign device is plugged first, so it is listed first.
    plug "$FOREIGN" "$UDC_A" || fail "foreign gadget did not appear"
    plug "$DONGLE" "$UDC_B" || fail "gadget did not appear"
    start_dongle "$FOREIGN" /tmp/foreign.txt
    start_dongle "$DONGLE" /tmp/s.txt
    stickflash_run good-1.gbl
    stop_dongle "$DONGLE"
    stop_dongle "$FOREIGN"
    expect_updated good-1.gbl
    grep -q "after 0 output reports" "/tmp/$FOREIGN.gadget.err" ||
        fail "the foreign device was written to"
    [ ! -e /tmp/foreign.state ] || fail "the foreign device changed state"
}

# Two of our dongles on the two controllers: the listing names both, the kernel's hidraw paths
# among them, and --serial= updates the second only.
case_two_dongles_choose() {
    fresh_dongle
    rm -f /tmp/second.state /tmp/second.flash
    scenario /tmp/s.txt "start = application"
    {
        echo "reboot_ms = 20"
        echo "[dongle]"
        echo "state_file = /tmp/second.state"
        echo "flash_file = /tmp/second.flash"
    } >/tmp/second.txt
    plug "$DONGLE" "$UDC_A" || fail "gadget did not appear"
    plug "$SECOND" "$UDC_B" || fail "second gadget did not appear"
    start_dongle "$DONGLE" /tmp/s.txt
    start_dongle "$SECOND" /tmp/second.txt
    listing=$(stickflash --list)
    list_rc=$?
    [ "$list_rc" -eq 0 ] || fail "stickflash --list exited $list_rc"
    [ "$(echo "$listing" | grep -c "	Kelvora	application$")" -eq 2 ] ||
        fail "listing: $(echo "$listing" | tr '	
' ' ;')"
    echo "$listing" | grep -q "^/dev/hidraw[0-9]*	KV000002	" || fail "KV000002 not listed by its path"
    stickflash_run good-1.gbl --serial=KV000002
    stop_dongle "$DONGLE"
    stop_dongle "$SECOND"
    expect_rc 0
    cmp -s /tmp/second.flash /images/good-1.gbl || fail "KV000002's flash does not hold the image"
    [ ! -e "$FLASH" ] || fail "KV000001 was written"
    log_has "serial \"KV000002\"" || fail "the log does not name KV000002"
    echo "KV-NOTE two gadget dongles: $(echo "$listing" | cut -f1,2 | tr '	
' ' ;')"
}

run_cases() {
    make_gadget "$DONGLE" "Kelvora" "Kelvora USB Dongle" "KV000001" || fail "no gadget"
    make_gadget "$FOREIGN" "Other Maker" "USB Dongle" "OM000001" || fail "no gadget"
    make_gadget "$SECOND" "Kelvora" "Kelvora USB Dongle" "KV000002" || fail "no gadget"
    GOOD_SIZE=$(wc -c </images/good-1.gbl)
    # kv.cases=a,b on the kernel command line runs only those.
    only=$(tr ' ' '\n' </proc/cmdline | sed -n 's/^kv\.cases=//p' | tr ',' ' ')
    for c in ${only:-$ALL_CASES}; do run_case "$c"; done
    if [ "$failures" -eq 0 ]; then
        echo "KV-VERDICT pass $cases cases"
    else
        echo "KV-VERDICT fail: $failures of $cases cases failed"
    fi
}
