# Shell helpers for tests that need a running emulator; sourced.

# start_emulator EMULATOR DIR: starts it on a free port with its data under
# DIR and sets EMU_PID, EMU_SERVER (127.0.0.1:PORT) and EMU_CERT (the
# certificate to trust). stop_emulator ends it.
start_emulator() {
  local emulator=$1 dir=$2 i
  "$emulator" --port 0 --data "$dir/emulator-data" --key test-key >"$dir/emulator.out" 2>"$dir/emulator.err" &
  EMU_PID=$!
  for ((i = 0; i < 600; i++)); do
    [[ -s $dir/emulator.out ]] && break
    if ! kill -0 "$EMU_PID" 2>/dev/null; then
      echo "the emulator did not start:" && cat "$dir/emulator.err"
      return 1
    fi
    sleep 0.05
  done
  read -r _ _ _ EMU_SERVER _ EMU_CERT <"$dir/emulator.out"
  [[ -n $EMU_SERVER && -n $EMU_CERT ]] || { echo "the emulator did not start"; return 1; }
}

stop_emulator() {
  if [[ -n ${EMU_PID:-} ]]; then
    kill "$EMU_PID" 2>/dev/null || :
    wait "$EMU_PID" 2>/dev/null || :
    EMU_PID=
  fi
}
