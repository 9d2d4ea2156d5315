# Helpers of the Windows stage, sourced by scripts/windows-test.sh: a Wine prefix inside the build
# tree, running a Windows program in a working directory of its own, and the tally of cases.

# Starts Wine on a prefix of its own under $1; every Wine process of that prefix is ended when
# the calling shell exits, whatever the outcome.
kv_wine_init() {
    export WINEPREFIX="$1/wineprefix"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEARCH=win64
    trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
    if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
        echo "wine: creating the prefix $WINEPREFIX (first start takes a few seconds)"
        mkdir -p "$1"
        wineboot --init >"$1/wineboot.log" 2>&1 || { cat "$1/wineboot.log" >&2; return 1; }
        wineserver -w
    fi
    # One server for the whole stage: later starts skip its start-up.
    wineserver -p
}

# The Windows name of a local file: Wine maps the Unix root to drive Z:.
kv_win_path() {
    local unix
    unix=$(realpath -m "$1")
    printf 'Z:%s' "${unix//\//\\}"
}

# kv_run <working dir> <exe> [args...]: runs the program with the working directory given,
# through exit_status.exe so that the full 32-bit exit code is kept (the shell only sees the
# low 8 bits). Sets RUN_STATUS; stdout and stderr land in <dir>/stdout.txt and <dir>/stderr.txt
# as written (CRLF line ends), with copies stripped of CR in stdout.lf and stderr.lf.
kv_run() {
    local dir=$1 exe=$2
    shift 2
    mkdir -p "$dir"
    rm -f "$dir/status.txt"
    # A run that hangs is cut off; the Wine processes it leaves end with the stage.
    (cd "$dir" && KV_EXIT_STATUS_FILE=status.txt timeout 120 \
        wine "$KV_EXIT_STATUS_EXE" "$(kv_win_path "$exe")" "$@" >stdout.txt 2>stderr.txt) || true
    RUN_STATUS=$(tr -d '\r\n' 2>/dev/null <"$dir/status.txt" || echo "none")
    tr -d '\r' <"$dir/stdout.txt" >"$dir/stdout.lf"
    tr -d '\r' <"$dir/stderr.txt" >"$dir/stderr.lf"
}

KV_PASSED=0
KV_FAILED=0
KV_CASE_ERRORS=()

# Records a failed expectation of the current case; the case goes on so that one run shows
# every broken expectation.
kv_fail() {
    KV_CASE_ERRORS+=("$*")
}

kv_expect_eq() {  # <what> <expected> <actual>
    [[ "$2" == "$3" ]] || kv_fail "$1: expected '$2', got '$3'"
}

kv_expect_file() {  # <what> <expected content> <file>: byte for byte, trailing line feeds included
    if ! printf '%s' "$2" | cmp -s - "$3"; then
        kv_fail "$1 differs from the expected text: $(cmp <(printf '%s' "$2") "$3" 2>&1 | head -n 1)"
    fi
}

# kv_case <name> <function>: runs one case and tallies it.
kv_case() {
    local name=$1 fn=$2 started=$SECONDS
    KV_CASE_ERRORS=()
    # A command that breaks inside a case fails that case, not the whole stage.
    "$fn" || kv_fail "the case ended early with status $?"
    if ((${#KV_CASE_ERRORS[@]} == 0)); then
        KV_PASSED=$((KV_PASSED + 1))
        echo "ok   $name ($((SECONDS - started)) s)"
    else
        KV_FAILED=$((KV_FAILED + 1))
        echo "FAIL $name"
        printf '       %s\n' "${KV_CASE_ERRORS[@]}"
    fi
}
