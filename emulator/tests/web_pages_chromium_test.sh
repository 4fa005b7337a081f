#!/usr/bin/env bash
# Opens three of the emulator's web pages (a file, its folder, an execution,
# all in a space) in headless Chromium: checks the text of the rendered DOM,
# that no script runs in them, that the screenshots are images of the window's
# size, and that the file page's download link gives the file's bytes.
#   web_pages_chromium_test.sh EMULATOR
set -euo pipefail
# A command that fails on its own ends the test: say which.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND (status $?)"' ERR
emulator=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../tests/install/emulator.sh"
command -v chromium >/dev/null || { echo "FAIL: chromium is missing (scripts/install-deps.sh installs it)"; exit 1; }
command -v openssl >/dev/null || { echo "FAIL: openssl is missing (scripts/install-deps.sh installs it)"; exit 1; }
scratch=$(mktemp -d)
trap 'stop_emulator; rm -rf "$scratch"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

start_emulator "$emulator" "$scratch"
api() { curl -sS --fail-with-body --cacert "$EMU_CERT" -H 'Authorization: Key test-key' "$@"; }
member() { sed -n "s/.*\"$1\":\"\{0,1\}\([^\",}]*\).*/\1/p"; }
base=https://$EMU_SERVER
api "$base/__emulator/entities" -d '{"kind":"space","id":12,"title":"Genomics"}' >/dev/null
folder=$(api "$base/__emulator/folders" -d '{"scope":"space-12","parentId":0,"name":"runs <2026>"}' | member id)
printf 'sample,reads\nA1,1200\n' >"$scratch/summary.csv"
file=$(api "$base/__emulator/files?scope=space-12&parentId=$folder&name=summary%20%26%20notes.csv" \
  --data-binary "@$scratch/summary.csv" | member uid)
api "$base/api/set_tags" -d "{\"taggable_uid\":\"$file\",\"tags\":\"CLI_created,reviewed\"}" >/dev/null
app=$(api "$base/__emulator/entities" -d '{"kind":"app","name":"aligner","scope":"space-12"}' | member uid)
job=$(api "$base/api/v2/cli/apps/$app/run" -d '{"scope":"space-12","name":"nightly alignment"}' | member jobUid)
[[ -n $folder && -n $file && -n $job ]] || { echo "FAIL: seeding the emulator"; exit 1; }

# The browser trusts the emulator's certificate by the hash of its public key
# and nothing else; each run gets a profile of its own.
spki=$(openssl x509 -in "$EMU_CERT" -pubkey -noout | openssl pkey -pubin -outform der |
  openssl dgst -sha256 -binary | base64)
browse() {  # browse NAME MODE URL: MODE is --dump-dom or --screenshot=FILE
  local args=(--headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update
    --disable-sync --user-data-dir="$scratch/profile-$1-${2%%=*}" --window-size=1000,700
    --ignore-certificate-errors-spki-list="$spki")
  if [[ $(id -u) -eq 0 ]]; then args+=(--no-sandbox); fi
  chromium "${args[@]}" "$2" "$3" >"$scratch/$1${2%%=*}.out" 2>"$scratch/$1${2%%=*}.err"
}
declare -A pages=(
  [file]="$base/spaces/12/files/$file"
  [folder]="$base/spaces/12/files?folder_id=$folder"
  [execution]="$base/spaces/12/executions/$job"
)
pids=()
for name in "${!pages[@]}"; do
  browse "$name" --dump-dom "${pages[$name]}" &
  pids+=($!)
  browse "$name" "--screenshot=$scratch/$name.png" "${pages[$name]}" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || fail "chromium failed"; done

expect() {  # expect NAME TEXT: the DOM of page NAME holds TEXT
  grep -qF -- "$2" "$scratch/$1--dump-dom.out" || fail "the $1 page lacks: $2"
}
expect file '<h1>summary &amp; notes.csv</h1>'
expect file '<span class="tag">reviewed</span>'
expect file '<td>closed</td>'
expect file "<td>$(stat -c %s "$scratch/summary.csv") B</td>"
expect file 'Space 12: Genomics'
expect file "<a href=\"/spaces/12/files?folder_id=$folder\">runs &lt;2026&gt;</a>"
expect folder '<h1>runs &lt;2026&gt;</h1>'
expect folder "<a href=\"/spaces/12/files/$file\">summary &amp; notes.csv</a>"
expect execution '<h1>nightly alignment</h1>'
expect execution "aligner ($app)"
expect execution '<th>State</th>'
for name in "${!pages[@]}"; do
  ! grep -qi '<script' "$scratch/$name--dump-dom.out" || fail "the $name page has a script"
  # A PNG of the window's size: the signature, then width and height in the header.
  header=$(od -An -tx1 -N24 "$scratch/$name.png" 2>/dev/null | tr -d ' \n')
  [[ $header == 89504e470d0a1a0a*000003e8000002bc ]] || fail "the $name screenshot is no 1000x700 PNG: $header"
done

# The download link is a fresh signed address of the file's bytes.
link=$(sed -n 's/.*class="download" href="\([^"]*\)".*/\1/p' "$scratch/file--dump-dom.out" | sed 's/&amp;/\&/g')
[[ -n $link ]] || fail "no download link"
[[ -z $link ]] || curl -sS --fail --cacert "$EMU_CERT" "$link" -o "$scratch/downloaded.csv" ||
  fail "the download link failed: $link"
cmp -s "$scratch/summary.csv" "$scratch/downloaded.csv" || fail "the download link gives other bytes"

if [[ -n ${ZTV_SCREENSHOT_TO:-} ]]; then cp "$scratch/file.png" "$ZTV_SCREENSHOT_TO"; fi
exit $failed
