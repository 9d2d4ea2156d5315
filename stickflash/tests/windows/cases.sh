# Cases of the Windows stage, sourced by scripts/windows-test.sh after lib.sh beside it.
# Expects: KV_WORK (scratch dir), KV_EXE_HIDAPI, KV_EXE_VIRTUAL, KV_TO_UTF8_CHECK, KV_GBLGEN.

KV_HELP_TEXT=$'--help,\t\t -h:\t\tget list of available commands.\n\n--log,\t\t -l:\t\topen log file.\n--file=$path$,\t -f=$path$:\tupdate firmware file path: $path$.\n\n'
KV_STAMP='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}'
KV_LOG_NAME='^stick-flash-[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}\.log$'

kv_log_files() {  # <dir>: names of the log files the program left there
    (cd "$1" && find . -maxdepth 1 -name 'stick-flash-*' -printf '%f\n' | sort)
}

# Exactly one log file, named after a local time within the run; prints its CR-free text into
# <dir>/log.lf. <started> and <ended>, when given, are local times as YYYY-MM-DD_HH-MM-SS.
kv_expect_one_log() {  # <dir> [<started> <ended>]
    local dir=$1 names name stamp
    names=$(kv_log_files "$dir")
    if [[ $(printf '%s' "$names" | grep -c .) != 1 ]]; then
        kv_fail "expected one log file, found: [${names//$'\n'/ }]"
        : >"$dir/log.lf"
        return
    fi
    name=$names
    [[ $name =~ $KV_LOG_NAME ]] || kv_fail "log file name '$name' is not stick-flash-YYYY-MM-DD_HH-MM-SS.log"
    stamp=${name#stick-flash-}
    stamp=${stamp%.log}
    [[ -z ${2:-} || (! $stamp < $2 && ! $stamp > $3) ]] || kv_fail "log file named after $stamp, run lasted $2 to $3 (local)"
    tr -d '\r' <"$dir/$name" >"$dir/log.lf"
    # Every line is one statement with its full prefix.
    local bad
    bad=$(grep -vnE "^\[$KV_STAMP [A-Za-z0-9_:]+:[0-9]+\] " "$dir/log.lf" | head -n 3 || true)
    [[ -z $bad ]] || kv_fail "log lines without the stamp prefix: $bad"
}

kv_expect_log_line() {  # <dir> <function> <message regex>
    grep -qE "^\[$KV_STAMP $2:[0-9]+\] $3\$" "$1/log.lf" ||
        kv_fail "log has no line '$2: $3'"
}

kv_expect_no_log_line() {  # <dir> <message regex>
    ! grep -qE "\] $2" "$1/log.lf" || kv_fail "log unexpectedly has '$2'"
}

# Wine takes its time zone from /etc/localtime, not from TZ.
kv_now() { env -u TZ date +%Y-%m-%d_%H-%M-%S; }

# --- help -----------------------------------------------------------------------------------

kv_help_case() {  # <args...>: the help text on stdout, status 0, no log file, nothing else
    local dir="$KV_WORK/help-$(printf '%s' "$*" | tr -c 'a-z' '_')"
    kv_run "$dir" "$KV_EXE_HIDAPI" "$@"
    kv_expect_eq "status" 0 "$RUN_STATUS"
    kv_expect_file "stdout" "$KV_HELP_TEXT" "$dir/stdout.lf"
    kv_expect_file "stderr" "" "$dir/stderr.lf"
    kv_expect_eq "log files" "" "$(kv_log_files "$dir")"
}

case_help() { kv_help_case --help; }
case_log_then_help() { kv_help_case --log --help; }
case_short_switches_help() { kv_help_case -l -h --file=fw.gbl; }

# --- hidapi build, no dongle ----------------------------------------------------------------

# Wine's HID stack may not come up (1002); when it does, no dongle is there (1003).
kv_expect_init_failure_status() {
    [[ $RUN_STATUS == 1002 || $RUN_STATUS == 1003 ]] ||
        kv_fail "status: expected 1002 or 1003, got '$RUN_STATUS'"
}

case_no_dongle() {
    local dir="$KV_WORK/no-dongle"
    kv_run "$dir" "$KV_EXE_HIDAPI" --file=absent.gbl
    kv_expect_init_failure_status
    kv_expect_eq "log files" "" "$(kv_log_files "$dir")"
    # Logging off leaves no text anywhere, only the statement ends.
    ! grep -q '[^[:space:]]' "$dir/stdout.lf" "$dir/stderr.lf" ||
        kv_fail "console got text with logging off: $(cat "$dir/stdout.lf" "$dir/stderr.lf")"
}

case_no_dongle_logged() {
    local dir="$KV_WORK/no-dongle-log" started ended
    started=$(kv_now)
    kv_run "$dir" "$KV_EXE_HIDAPI" --log --file=absent.gbl
    ended=$(kv_now)
    kv_expect_init_failure_status
    kv_expect_one_log "$dir" "$started" "$ended"
    kv_expect_log_line "$dir" main "enter update program"
    kv_expect_log_line "$dir" main "init failed:$RUN_STATUS"
    kv_expect_no_log_line "$dir" "update failed:"
    kv_expect_no_log_line "$dir" '\[bg21\]'
}

# --- platform conversions -------------------------------------------------------------------

case_to_utf8() {
    local dir="$KV_WORK/to-utf8"
    kv_run "$dir" "$KV_TO_UTF8_CHECK"
    kv_expect_eq "failed rows ($(cat "$dir/stdout.lf"))" 0 "$RUN_STATUS"
}

# --- virtual-dongle build: the update end to end --------------------------------------------

# The scenario of one dongle in its application firmware. hidapi on Windows reports a write of
# the full 65-byte report whatever was handed, so the virtual bus does the same here.
kv_scenario() {  # <dir> [dongle lines...]
    mkdir -p "$1"
    {
        printf '%s\n' "latency_ms = 1" "write_count = 65" "[dongle]" \
            "state_file = dongle-state.txt" "flash_file = dongle-flash.bin"
        printf '%s\n' "${@:2}"
    } >"$1/scenario.txt"
}

kv_image() {  # <file> <size>
    mkdir -p "$(dirname "$1")"
    "$KV_GBLGEN" --size="$2" --seed=7 --out="$1" || kv_fail "gblgen could not write $1"
}

# The statements of the entry and of the update procedure, as "function message", in order;
# the device layer's own lines are left out.
kv_procedure_lines() {  # <dir>
    sed -nE 's/^\[[^ ]+ [^ ]+ (main|kelvora::sf::BG21Updater::[a-z_]+):[0-9]+\] /\1 /p' "$1/log.lf"
}

kv_expect_procedure() {  # <dir> <expected lines...>
    local expected actual
    expected=$(printf '%s\n' "${@:2}")
    actual=$(kv_procedure_lines "$1")
    [[ $expected == "$actual" ]] ||
        kv_fail "log lines of the procedure differ:"$'\n'"--- expected"$'\n'"$expected"$'\n'"--- got"$'\n'"$actual"
}

KV_EXECUTE=kelvora::sf::BG21Updater::execute

# What the virtual dongle runs when the program has ended: its state file outlives the process.
kv_expect_dongle_mode() {  # <dir> application|bootloader
    # Written by a Windows program in text mode: CRLF line ends.
    tr -d '\r' 2>/dev/null <"$1/dongle-state.txt" | grep -qx "mode=$2" ||
        kv_fail "dongle: expected mode=$2, state file holds '$(tr '\r\n' '  ' 2>/dev/null <"$1/dongle-state.txt")'"
}

kv_expect_full_update() {  # <dir> <path as given> <image file>
    local dir=$1
    kv_expect_eq "status" 0 "$RUN_STATUS"
    cmp -s "$3" "$dir/dongle-flash.bin" ||
        kv_fail "the dongle's flash does not hold the image byte for byte"
    kv_expect_dongle_mode "$dir" application
    local quoted=${2//\\/\\\\}
    quoted=${quoted//\"/\\\"}
    kv_expect_procedure "$dir" \
        "main enter update program" \
        "$KV_EXECUTE [bg21] send dfu command success. enter Bootloader mode" \
        "$KV_EXECUTE [bg21] start send file data:\"$quoted\"" \
        "kelvora::sf::BG21Updater::notify_updated [bg21] SendBootloaderDFUCmd[0x03] code: 0" \
        "$KV_EXECUTE [bg21] updated success. restart..." \
        "kelvora::sf::BG21Updater::restart_device [bg21] RestartFromBootloader code: 0"
}

# One update of the dongle, from its application firmware, that must complete: the image written
# under the path as given (backslashes are folders), then updated with logging on.
kv_full_update_case() {  # <dir> <path as given> <image size> [scenario lines...]
    local dir=$1 path=$2 started ended
    kv_scenario "$dir" "${@:4}"
    kv_image "$dir/${path//\\//}" "$3"
    started=$(kv_now)
    kv_run "$dir" "$KV_EXE_VIRTUAL" --log "--file=$path"
    ended=$(kv_now)
    kv_expect_one_log "$dir" "$started" "$ended"
    kv_expect_full_update "$dir" "$path" "$dir/${path//\\//}"
}

# An update that fails past the image check with <status>, leaving the dongle in <mode>; the
# procedure's log lines follow.
kv_failed_update_case() {  # <dir> <scenario line> <status> <mode> <procedure lines...>
    local dir=$1
    kv_scenario "$dir" "$2"
    kv_image "$dir/fw.gbl" 1000
    kv_run "$dir" "$KV_EXE_VIRTUAL" --log --file=fw.gbl
    kv_expect_eq "status" "$3" "$RUN_STATUS"
    [[ ! -e "$dir/dongle-flash.bin" ]] || kv_fail "a failed upload reached the dongle's flash"
    kv_expect_dongle_mode "$dir" "$4"
    kv_expect_one_log "$dir"
    kv_expect_procedure "$dir" "main enter update program" "${@:5}" "main update failed:$3"
}

# Not a multiple of 48: the last chunk is a short one.
case_full_update() { kv_full_update_case "$KV_WORK/full-update" fw.gbl 10000; }

# Windows separates with backslashes; the log shows the path in its quoted form.
case_path_with_backslash_and_spaces() {
    kv_full_update_case "$KV_WORK/backslash-path" 'firmware files\dongle v2.gbl' 3000
}

# Every chunk gets three attempts: two refusals cost nothing, the third ends the update with the
# code of the last attempt and leaves the dongle in its bootloader, not restarted.
case_chunk_refused_twice() {
    kv_full_update_case "$KV_WORK/chunk-refused-twice" fw.gbl 1000 "refuse_chunk = 3,2"
}

case_chunk_refused_three_times() {
    kv_failed_update_case "$KV_WORK/chunk-refused" "refuse_chunk = 3,3" 1104 bootloader \
        "$KV_EXECUTE [bg21] send dfu command success. enter Bootloader mode" \
        "$KV_EXECUTE [bg21] start send file data:\"fw.gbl\""
}

# The dongle reboots into its bootloader on the switch command but sends no boot event.
case_no_boot_event() {
    kv_failed_update_case "$KV_WORK/no-boot-event" "no_boot_event = yes" 1101 bootloader \
        "$KV_EXECUTE [bg21] send dfu command failed. code:1101"
}

# The working directory reaches the program as a wide path; a name outside the ANSI code page
# must still hold the log file.
case_log_in_unicode_working_directory() {
    kv_full_update_case "$KV_WORK/werkstatt Ω 固件" fw.gbl 500
}

# Windows hands main() its arguments in the ANSI code page, which cannot spell this name; the
# program must still find the file and log its name as UTF-8.
case_firmware_path_outside_ansi_code_page() {
    kv_full_update_case "$KV_WORK/unicode-path" 'Ω firmware\固件 v2.gbl' 700
}

# A file that is no GBL image is refused before the dongle is touched: it keeps running the image
# of the run before. Standard error is a file here, not a console: no progress, no outcome line.
case_not_a_gbl_image() {
    local dir="$KV_WORK/not-a-gbl-image"
    kv_scenario "$dir"
    kv_image "$dir/fw.gbl" 2000
    kv_run "$dir" "$KV_EXE_VIRTUAL" --file=fw.gbl
    kv_expect_eq "status of the first update" 0 "$RUN_STATUS"
    cp "$dir/dongle-flash.bin" "$dir/old-flash.bin"
    printf 'release notes\r\n' >"$dir/notes.txt"
    rm -f "$dir"/stick-flash-*.log
    kv_run "$dir" "$KV_EXE_VIRTUAL" --log --file=notes.txt
    kv_expect_eq "status" 1123 "$RUN_STATUS"
    cmp -s "$dir/old-flash.bin" "$dir/dongle-flash.bin" || kv_fail "the dongle's flash changed"
    kv_expect_dongle_mode "$dir" application
    kv_expect_file "stdout" "" "$dir/stdout.lf"
    kv_expect_file "stderr" "" "$dir/stderr.lf"
    kv_expect_one_log "$dir"
    kv_expect_procedure "$dir" \
        "main enter update program" \
        "kelvora::sf::BG21Updater::check_file_image [bg21] not a GBL image: the file does not begin with the header tag 0x03A617EB (it begins 0x656C6572)" \
        "main update failed:1123"
}

# --- several dongles, the version, one run per dongle ---------------------------------------

# The hidapi build: Wine's HID stack does not even start, so any look for a dongle would end
# with 1002.
case_version() {
    local dir="$KV_WORK/version"
    kv_run "$dir" "$KV_EXE_HIDAPI" --version
    kv_expect_eq "status" 0 "$RUN_STATUS"
    kv_expect_file "stdout" "stickflash 1.0"$'\n' "$dir/stdout.lf"
}

# AAA111 runs its application, BBB222 waits in its bootloader.
kv_two_dongles() {  # <dir>
    mkdir -p "$1"
    printf '%s\n' "latency_ms = 1" "write_count = 65" \
        "[dongle]" "serial = AAA111" "path = vdongle-a" "state_file = a.state" "flash_file = a.flash" \
        "[dongle]" "serial = BBB222" "path = vdongle-b" "start = bootloader" \
        "state_file = b.state" "flash_file = b.flash" >"$1/scenario.txt"
}

case_list_two_dongles() {
    local dir="$KV_WORK/list"
    kv_two_dongles "$dir"
    kv_run "$dir" "$KV_EXE_VIRTUAL" --list
    kv_expect_eq "status" 0 "$RUN_STATUS"
    kv_expect_file "stdout" "vdongle-a"$'\t'"AAA111"$'\t'"Kelvora"$'\t'"application"$'\n'"vdongle-b"$'\t'"BBB222"$'\t'"Kelvora"$'\t'"bootloader"$'\n' \
        "$dir/stdout.lf"
}

case_choose_by_serial() {
    local dir="$KV_WORK/choose"
    kv_two_dongles "$dir"
    kv_image "$dir/fw.gbl" 2000
    kv_run "$dir" "$KV_EXE_VIRTUAL" --log --serial=BBB222 --file=fw.gbl
    kv_expect_eq "status" 0 "$RUN_STATUS"
    cmp -s "$dir/fw.gbl" "$dir/b.flash" || kv_fail "BBB222's flash does not hold the image"
    [[ ! -e "$dir/a.flash" ]] || kv_fail "AAA111 was written"
    kv_expect_one_log "$dir"
    kv_expect_log_line "$dir" main 'dongle: path "vdongle-b" serial "BBB222"'
    kv_run "$dir/none" "$KV_EXE_VIRTUAL" --serial=CCC333 --file=../fw.gbl
    kv_expect_eq "status of a serial that matches nothing" 1003 "$RUN_STATUS"
}

# A second run while the first uploads: the named mutex of the dongle is held, the second ends
# with 1004 and the first completes.
case_second_run_refused() {
    local dir="$KV_WORK/second-run" first_status
    mkdir -p "$dir/first" "$dir/second"
    printf '%s\n' "latency_ms = 4" "write_count = 65" "[dongle]" \
        "state_file = ../dongle-state.txt" "flash_file = ../dongle-flash.bin" >"$dir/scenario.txt"
    cp "$dir/scenario.txt" "$dir/first/scenario.txt"
    cp "$dir/scenario.txt" "$dir/second/scenario.txt"
    kv_image "$dir/fw.gbl" 20000
    (kv_run "$dir/first" "$KV_EXE_VIRTUAL" --log --file=../fw.gbl) &
    local waited=0
    until grep -qs 'start send file data' "$dir"/first/stick-flash-*.log || ((waited > 300)); do
        sleep 0.1
        waited=$((waited + 1))
    done
    kv_run "$dir/second" "$KV_EXE_VIRTUAL" --log --file=../fw.gbl
    kv_expect_eq "status of the second run" 1004 "$RUN_STATUS"
    kv_expect_one_log "$dir/second"
    kv_expect_log_line "$dir/second" kelvora::sf::BG21Updater::lock_dongle \
        '\[bg21\] another update of the dongle "vdongle-0" is running'
    wait
    first_status=$(tr -d '\r\n' 2>/dev/null <"$dir/first/status.txt" || echo none)
    kv_expect_eq "status of the first run" 0 "$first_status"
    cmp -s "$dir/fw.gbl" "$dir/dongle-flash.bin" || kv_fail "the flash does not hold the image"
}
