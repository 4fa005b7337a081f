# Shared by the benchmark scripts: starts an emulator on loopback in a
# scratch folder and offers the measuring helpers. Source it after `cd` to
# the project root; it sets build, work, emu_pid, server, cert and HOME.
build=${BUILD:-build}
bash scripts/install-deps.sh --bench
[ -x "$build/ztv" ] && [ -x "$build/ztv-emulator" ] || bash scripts/build.sh

work=$(mktemp -d)
emu_pid=""
bench_cleanup() { [ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap bench_cleanup EXIT
mkdir -p "$work/data" "$work/home" "$work/out"
"$build/ztv-emulator" --port 0 --data "$work/data" --key bench-key >"$work/emu.log" 2>&1 &
emu_pid=$!
for _ in $(seq 1 100); do grep -q "listening on" "$work/emu.log" && break; sleep 0.1; done
line=$(grep "listening on" "$work/emu.log")
server=$(echo "$line" | sed -E 's/.*listening on ([^ ]+).*/\1/')
cert=$(echo "$line" | sed -E 's/.* cert ([^ ]+).*/\1/')
export HOME="$work/home" SSL_CERT_FILE="$cert"
# Records of uploads in progress stay in the scratch home too.
unset XDG_STATE_HOME
printf '{"key":"bench-key","server":"%s","scope":""}' "$server" >"$HOME/.ztv_config"

# CPU time the emulator has used so far, in clock ticks (CLK_TCK a second).
tck=$(getconf CLK_TCK)
emu_ticks() { awk '{print $14 + $15}' "/proc/$emu_pid/stat"; }

# Fields of a /usr/bin/time -v report.
field() { grep -F "$2" "$1" | sed -E 's/.*: //'; }
wall_s() {  # "h:mm:ss" or "m:ss.ss" -> seconds
  field "$1" "Elapsed (wall clock)" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }'
}
cpu_s() { echo "$(field "$1" "User time") $(field "$1" "System time")" | awk '{print $1 + $2}'; }
rss_mib() { echo "$(field "$1" "Maximum resident set size")" | awk '{printf "%.1f", $1 / 1024}'; }

# A raw API call to the emulator: method path [body].
api() {
  curl -s -f --cacert "$cert" -X "$1" "https://$server$2" -H "Authorization: Key bench-key" \
    -H "Content-Type: application/json" ${3:+--data "$3"}
}

# The MD5 of a closed file's bytes as the emulator serves them (streamed from
# its signed download address, nothing written to disk).
served_md5() {  # uid
  local url
  url=$(api GET "/api/v2/cli/files/$1/download" | jq -r .fileUrl)
  curl -s -f --cacert "$cert" "$url" | md5sum | cut -d' ' -f1
}
