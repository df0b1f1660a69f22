#!/usr/bin/env bash
# tapescan's CPU share while it plays in real time: 30 s of 22 kHz voice data, paced
# by the host clock (no sound device) and played through the null sink of a private
# PulseAudio server. The share is the program's CPU time (user + system) over the
# length of the sound. Usage: bash bench/live.sh [build-dir] [rounds]
source "$(dirname "$0")/prologue.sh" "$@"
rounds=${2:-3}
need python3 /usr/bin/time
server=
on_exit+=('[ -n "$server" ] && kill "$server" 2>/dev/null')

seconds=30
python3 "$bench/voice_file.py" "$tmp/live.voc" "$seconds"

# One run: prints "user system wall" of the program.
run() {
  /usr/bin/time -f "%U %S %e" -o "$tmp/time" env "$@" "$build/tapescan" "$tmp/live.voc" < /dev/null > /dev/null 2>&1 || true
  cat "$tmp/time"
}
report() {  # name, then lines of "user system wall"
  local name=$1
  awk '{ print $1 + $2 }' | sort -n | awk -v name="$name" -v s="$seconds" '
    { cpu[NR] = $1 }
    END {
      m = (NR % 2) ? cpu[(NR + 1) / 2] : (cpu[NR / 2] + cpu[NR / 2 + 1]) / 2
      printf "   %-22s median CPU %.2f s for %d s of sound: %.2f%% of one core (%d runs)\n", name, m, s, 100 * m / s, NR
    }'
}

echo "-- tapescan playing $seconds s of 22222 Hz voice data in real time"
for _ in $(seq "$rounds"); do
  run XDG_RUNTIME_DIR=/nonexistent SDL_AUDIODRIVER=pulseaudio PULSE_SERVER=
done | report "no device (host clock)"

if command -v pulseaudio >/dev/null; then
  XDG_RUNTIME_DIR_PA="$tmp/pulse"
  mkdir -m 700 "$XDG_RUNTIME_DIR_PA"
  XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR_PA pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    -L module-native-protocol-unix -L "module-null-sink sink_name=nul" \
    --log-target=file:"$XDG_RUNTIME_DIR_PA/pa.log" > /dev/null 2>&1 &
  server=$!
  for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR_PA/pulse/native" ] && break; sleep 0.1; done
  for _ in $(seq "$rounds"); do
    run XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR_PA" PULSE_SINK=nul SDL_AUDIODRIVER=pulseaudio
  done | report "PulseAudio null sink"
else
  echo "   (no pulseaudio: bash scripts/deps.sh installs it)"
fi
