#!/usr/bin/env bash
# Reference for bench/many_files.sh: the requests of `ztv download
# -folder-id FOLDER` made with curl, 5 at once on reused connections: the
# folder's listing, one bulk_download call per 25 files (as ztv's batches
# ask), then the GET of every signed address, each file saved under its
# number in OUT. Three curl and two jq processes in all.
# usage: parallel_download.sh SERVER CERT KEY FOLDER OUT
set -euo pipefail
server=$1 cert=$2 key=$3 folder=$4 out=$5
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
curl -s -f --cacert "$cert" -H "Authorization: Key $key" -H "Content-Type: application/json" \
  "https://$server/api/files/cli?folder_id=$folder" >"$tmp/listing.json"
# One block per batch of 25 (options do not carry over a "next").
jq -r --arg server "$server" --arg cert "$cert" --arg key "$key" --arg tmp "$tmp" '
  [.files[] | select(.type == "UserFile") | .uid] as $uids
  | [range(0; $uids | length; 25) | $uids[. : . + 25]] | to_entries
  | map("url = \"https://\($server)/api/files/bulk_download\"\ncacert = \"\($cert)\"\n"
      + "header = \"Authorization: Key \($key)\"\nheader = \"Content-Type: application/json\"\n"
      + "header = \"User-Agent: Zentrova CLI/2.12.0 (linux/amd64)\"\nfail\n"
      + "data = \({ids: .value} | tojson | tojson)\noutput = \"\($tmp)/batch.\(.key).json\"")
  | join("\nnext\n")' "$tmp/listing.json" >"$tmp/bulk.cfg"
curl -s --no-progress-meter --parallel --parallel-max 5 -K "$tmp/bulk.cfg"
jq -rn --arg cert "$cert" --arg out "$out" '
  "cacert = \"\($cert)\"\nfail",
  ([inputs[].url] | to_entries[] | "url = \"\(.value)\"\noutput = \"\($out)/\(.key).bin\"")' \
  "$tmp"/batch.*.json >"$tmp/get.cfg"
curl -s --no-progress-meter --parallel --parallel-max 5 -K "$tmp/get.cfg"
