#!/usr/bin/env python3
"""Runs the wind-tunnel rig at one target and logs its poll (once a second) into a CSV file;
the rig is stopped (zero targets) at the end, on Ctrl+C and on any error.

    rig_to_csv.py --port /dev/ttyUSB0 --target 5 --seconds 600 run.csv
    rig_to_csv.py --port /dev/ttyUSB0 --mode rps --target 20 --pressure 1005 run.csv
"""

import argparse
import csv
import datetime
import os
import sys

import qrm

COLUMNS = ["time", "sent_target", "target_flow", "calculated_flow", "measured_flow", "target_rps", "current_rps",
           "block_temperature", "tube_temperature", "measured_temperature", "voltage", "power", "errors"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("csv", help="output file (written as FILE.part, renamed at the end)")
    parser.add_argument("--port", required=True)
    parser.add_argument("--speed", type=int, default=9600)
    parser.add_argument("--address", type=int, default=1)
    parser.add_argument("--mode", choices=["flow", "rps"], default="flow")
    parser.add_argument("--target", type=float, default=0.0, help="m/s (flow) or rev/s (rps)")
    parser.add_argument("--pressure", type=float, help="atmospheric pressure, hPa")
    parser.add_argument("--seconds", type=int, default=60, help="polls to log (one a second)")
    args = parser.parse_args()

    conn = qrm.connect(kind="com", port=args.port, speed=args.speed, address=args.address)
    part = args.csv + ".part"
    try:
        with open(part, "w", newline="") as out, qrm.Rig(conn) as rig:
            writer = csv.writer(out)
            writer.writerow(COLUMNS)
            rig.start(args.mode, args.target, args.pressure)
            print(f"rig {rig.info['tech_number']} started, {args.mode} {args.target}", file=sys.stderr)
            for _ in range(args.seconds):
                data = rig.poll()
                data["time"] = datetime.datetime.now().isoformat(timespec="seconds")
                data["errors"] = "; ".join(data["errors"]) if data["link"] else "нет связи: " + data["failure"]
                writer.writerow(["" if data[c] != data[c] else data[c] for c in COLUMNS])  # NaN: empty
                out.flush()
    except KeyboardInterrupt:
        print("stopped", file=sys.stderr)
    except qrm.Error as error:
        print(f"rig: {error}", file=sys.stderr)
        return 1
    os.replace(part, args.csv)
    print(f"written {args.csv}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
