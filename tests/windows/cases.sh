# Cases of the Windows stage, sourced by scripts/windows-test.sh after tests/windows/lib.sh.
# Expects: KV_WORK (scratch dir), KV_EXE_HIDAPI, KV_EXE_VIRTUAL, KV_TO_UTF8_CHECK, KV_GBLGEN.

KV_HELP_TEXT=$'--help,\t\t -h:\t\tget list of available commands.\n\n--log,\t\t -l:\t\topen log file.\n--file=$path$,\t -f=$path$:\tupdate firmware file path: $path$.\n\n'
KV_STAMP='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}'
KV_LOG_NAME='^stick-flash-[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}\.log$'

kv_log_files() {  # <dir>: names of the log files the program left there
    (cd "$1" && find . -maxdepth 1 -name 'stick-flash-*' -printf '%f\n' | sort)
}

# Exactly one log file, named after a local time within the run; prints its CR-free text into
# <dir>/log.lf. <started> and <ended> are local times as YYYY-MM-DD_HH-MM-SS.
kv_expect_one_log() {  # <dir> <started> <ended>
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
    [[ ! $stamp < $2 && ! $stamp > $3 ]] || kv_fail "log file named after $stamp, run lasted $2 to $3 (local)"
    tr -d '\r' <"$dir/$name" >"$dir/log.lf"
    # Every line is one statement with its full prefix.
    local bad
    bad=$(grep -vnE "^\[$KV_STAMP [A-Za-z_:]+:[0-9]+\] " "$dir/log.lf" | head -n 3 || true)
    [[ -z $bad ]] || kv_fail "log lines without the stamp prefix: $bad"
}

kv_expect_log_line() {  # <dir> <function> <message regex>
    grep -qE "^\[$KV_STAMP $2:[0-9]+\] $3\$" "$1/log.lf" ||
        kv_fail "log has no line '$2: $3'"
}

kv_expect_no_log_line() {  # <dir> <message regex>
    ! grep -qE "\] $2" "$1/log.lf" || kv_fail "log unexpectedly has '$2'"
}

kv_now() { date +%Y-%m-%d_%H-%M-%S; }

# --- help -----------------------------------------------------------------------------------

kv_help_case() {  # <args...>: the help text on stdout, status 0, no log file, nothing else
    local dir="$KV_WORK/help-$(printf '%s' "$*" | tr -c 'a-z' '_')"
    kv_run "$dir" "$KV_EXE_HIDAPI" "$@"
    kv_expect_eq "status" 0 "$RUN_STATUS"
    kv_expect_file "stdout" "$KV_HELP_TEXT" "$dir/stdout.lf"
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
