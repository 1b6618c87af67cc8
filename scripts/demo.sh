#!/usr/bin/env bash
# The demo against the simulator; scripts/run.sh builds first and then calls this.
# Starts the instrument simulator on a pty, identifies, writes and reads it with qrmtool; then the
# same over Ethernet TCP, Wi-Fi, UDP (and discovery asked of 127.0.0.1 only), USB HID and Bluetooth
# LE against simulated links on this machine; then the rig link, Fitwell headless and the Python
# module. Cleans up.
set -euo pipefail
BUILD="${1:-build}"
TOOL="$BUILD/tools/qrmtool"
[ -x "$TOOL" ] || { echo "demo: $TOOL not built" >&2; exit 1; }

WORK="$(mktemp -d)"
SIM_PID=""
cleanup() {
  if [ -n "$SIM_PID" ] && kill -0 "$SIM_PID" 2>/dev/null; then
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM
export QRM_LOCK_DIR="${QRM_LOCK_DIR:-$WORK}"

# start_sim NAME ARGS...: runs "qrmtool sim ARGS" in the background and waits for its "ready" line.
start_sim() {
  local name="$1"; shift
  "$TOOL" sim "$@" > "$WORK/$name.out" 2> "$WORK/$name.err" &
  SIM_PID=$!
  for _ in $(seq 1 100); do
    grep -q '^ready$' "$WORK/$name.out" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "demo: the simulator ($name) did not start" >&2
  cat "$WORK/$name.err" >&2
  exit 1
}
stop_sim() {
  kill "$SIM_PID"
  wait "$SIM_PID" || true
  SIM_PID=""
}

PORT="$WORK/ttyQRM"
printf 'I 0x0000: 51 52 4D 20 64 65 6D 6F\n' > "$WORK/memory.txt"
start_sim sim --serial "$PORT" --id "QRM-DEMO 12345678 r1.05" --address 1 --memory "$WORK/memory.txt" --save

CONN=(--kind com --port "$PORT" --speed 9600 --address 1)
run() { echo "\$ qrmtool $*"; "$TOOL" "$@"; }
run "${CONN[@]}" id
run "${CONN[@]}" read I 0 8
run "${CONN[@]}" write I 0x0100 "DE AD BE EF 01 02 03 04"
run "${CONN[@]}" read I 0x0100 8
run "${CONN[@]}" dw && echo "DW sent"
echo "\$ qrmtool ${CONN[*]} bench read I 0 64 --count 200"
"$TOOL" "${CONN[@]}" bench read I 0 64 --count 200

stop_sim
echo "simulator stopped; its memory file now holds:"
cat "$WORK/memory.txt"

# --- The same instrument over the other links: Ethernet TCP, Wi-Fi, UDP and USB HID on this machine only ---
start_sim net --tcp 0 --wifi 0 --udp 0 --hid "10000001:0x1005:65" --hid-socket "$WORK/hid.sock" \
  --id "QRM-DEMO 12345678 r1.05"
port_of() { sed -n "s/^sim: $1 127\.0\.0\.1:\([0-9]*\)$/\1/p" "$WORK/net.err"; }
run --kind tcp --host 127.0.0.1 --ip-port "$(port_of tcp)" write I 0x0100 "01 02 03 04"
run --kind tcp --host 127.0.0.1 --ip-port "$(port_of tcp)" read I 0x0100 4
run --kind wifi --host 127.0.0.1 --ip-port "$(port_of wifi)" id
run --kind udp --host 127.0.0.1 --ip-port "$(port_of udp)" read I 0x0100 4
echo "\$ qrmtool discover --to 127.0.0.1 --ip-port $(port_of udp) --listen 500"
"$TOOL" discover --to 127.0.0.1 --ip-port "$(port_of udp)" --listen 500
export QRM_SIM_HID="socket:$WORK/hid.sock"
run list-usb
run --kind usb --tech 10000001 write I 0x0010 "0A 0B 0C"
run --kind usb --tech 10000001 read I 0x0010 3
unset QRM_SIM_HID
stop_sim
# Bluetooth LE against a simulated paired instrument inside qrmtool (no radio involved).
QRM_SIM_BLE="TALVO-012-12345678" run --kind ble --tech 12345678 id

# --- Ventora: the rig link, headless, against the simulated rig on a pty and the built-in emulation ---
RIG_PORT="$WORK/ttyRIG"
start_sim rig --rig --serial "$RIG_PORT"
# Comment lines as they are; of the CSV only seconds, target and calculated air speed.
rig_columns() { awk -F, '/^#/ { print; next } { print $2 "," $14 "," $15 }'; }
echo "\$ qrmtool rig --kind com --port $RIG_PORT --speed 115200 --mode flow --target 8 --pressure 1000 --seconds 8 --interval 500"
"$TOOL" rig --kind com --port "$RIG_PORT" --speed 115200 --mode flow --target 8 --pressure 1000 --seconds 8 \
  --interval 500 | rig_columns
stop_sim
echo "\$ qrmtool rig --kind emulation --mode rps --target 15 --seconds 8 --interval 500"
"$TOOL" rig --kind emulation --mode rps --target 15 --seconds 8 --interval 500 | awk -F, '/^#/ { print; next } { print $2 "," $8 "," $9 }'

# --- Fitwell: write the demo calibration into the simulated instrument, headless, and read it back ---
FITWELL="$BUILD/fitwell/fitwell"
if [ -x "$FITWELL" ]; then
  ROOT="$(cd "$(dirname "$0")/.." && pwd)"
  FW_PORT="$WORK/ttyFIT"
  printf 'I 0x0010: 32 34 36 38 31 33 35 37\n' > "$WORK/fitwell-memory.txt"   # tech number 24681357
  start_sim fw --serial "$FW_PORT" --id "QRM-DEMO 24681357 r1.05" --address 1 \
    --memory "$WORK/fitwell-memory.txt"
  printf '[ExchangeInterface]\neiInterface=1\neiRS232Port=%s\neiRS232Speed=7\neiNetAddress=1\n' "$FW_PORT" \
    > "$WORK/exchange.ini"
  # Settings, calibrations and write logs of this run stay in $WORK; numbers in the files use the C locale.
  fitwell() { echo "\$ fitwell $*"; AppData="$WORK/appdata" LC_ALL=C "$FITWELL" "$@" 2>&1 | grep -v '^Запись (Точки калибровки: '; }
  fitwell "/scheme:$ROOT/fitwell/demo/thermo.ini" "/exchange:$WORK/exchange.ini" \
    "/calib:$ROOT/fitwell/demo/demo.dpcalib" /tn:24681357 /writeandterminate
  FCONN=(--kind com --port "$FW_PORT" --speed 115200 --address 1)
  echo "the instrument now holds: point count (I 0x00F0), 4 points X,Y (I 0x0100), parameters and time stamp (I 0x0200):"
  run "${FCONN[@]}" read I 0x00F0 2
  run "${FCONN[@]}" read I 0x0100 32
  run "${FCONN[@]}" read I 0x0200 22
  fitwell "/scheme:$ROOT/fitwell/demo/thermo.ini" "/exchange:$WORK/exchange.ini" /readandterminate
  echo "calibration read back from the instrument:"
  cat "$WORK/appdata/fitwell/24681357.dpcalib"
  echo "write log:"
  cat "$WORK/appdata/fitwell/24681357.fitwell.log"
  stop_sim
fi

# The Python module, when it was built: a connection, a read, the demo calibration's curve.
PYTHON=/usr/bin/python3
[ -x "$PYTHON" ] || PYTHON=python3
if [ -d "$BUILD/python/qrm" ] && command -v "$PYTHON" >/dev/null; then
  ROOT="$(cd "$(dirname "$0")/.." && pwd)"
  PY_PORT="$WORK/ttyPY"
  start_sim py --serial "$PY_PORT" --id "QRM-DEMO 12345678 r1.05" --address 1
  echo "\$ PYTHONPATH=$BUILD/python $PYTHON"
  PYTHONPATH="$BUILD/python" "$PYTHON" - "$PY_PORT" "$ROOT" <<'EOF' || echo "demo: the Python part did not run (a sanitized module needs its runtime preloaded)"
import sys
import qrm
port, root = sys.argv[1], sys.argv[2]
conn = qrm.connect(kind="com", port=port, speed=9600, address=1)
print(">>> conn.identify()\n" + repr(conn.identify()))
conn.write("I", 0x100, b"\x01\x02\x03")
print('>>> conn.read("I", 0x100, 3)\n' + repr(conn.read("I", 0x100, 3)))
scheme = qrm.Scheme.load(root + "/fitwell/demo/thermo.ini")
calib = qrm.Calibration.load(root + "/fitwell/demo/demo.dpcalib", scheme)
print(">>> calib.curve(110.0)\n%.3f" % calib.curve(110.0))
EOF
  stop_sim
fi
