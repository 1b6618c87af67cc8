#!/usr/bin/env python3
"""Calibrates every instrument of a list from one scheme and a table of reference values, with the
command line's write steps and records: the as-found calibration kept, the write log, the
read-back compared, the as-left file, and a PDF report per instrument.

    calibrate_list.py thermo.ini instruments.csv references.csv [--reports DIR]

instruments.csv: one instrument a line, "port,speed,address" (a header line is skipped);
references.csv: the calibration points, "x,y" (the instrument's reading, the reference value);
"x,y,0" is a check point (inactive). Parameters may follow as "name=value" lines.
"""

import argparse
import csv
import os
import sys

import qrm


def read_rows(path):
    with open(path, newline="", encoding="utf-8") as f:
        for row in csv.reader(f):
            if row and not row[0].startswith("#") and not row[0].strip().isalpha():
                yield [c.strip() for c in row]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("scheme")
    parser.add_argument("instruments")
    parser.add_argument("references")
    parser.add_argument("--reports", help="folder of the PDF reports (none without it)")
    args = parser.parse_args()

    scheme = qrm.Scheme.load(args.scheme)
    calib = qrm.Calibration(scheme)
    for row in read_rows(args.references):
        if "=" in row[0]:
            name, _, value = row[0].partition("=")
            calib.set_parameter(name, int(value) if value.lstrip("-").isdigit() else float(value))
        else:
            calib.add_point(float(row[0]), float(row[1]), len(row) < 3 or row[2] != "0")
    refusal = calib.write_refusal()
    if refusal:
        print(f"the table cannot be written: {refusal}", file=sys.stderr)
        return 2
    for finding in calib.findings():
        print(("fault: " if finding.fault else "warning: ") + finding.text, file=sys.stderr)

    failed = 0
    for port, speed, address in read_rows(args.instruments):
        conn = qrm.connect(kind="com", port=port, speed=int(speed), address=int(address))
        report = None
        try:
            tech = conn.identify().tech_number
            if args.reports:
                os.makedirs(args.reports, exist_ok=True)
                report = os.path.join(args.reports, f"{tech or port.replace('/', '_')}.pdf")
            result = qrm.write_calibration(conn, scheme, calib, asfound=True, verify=True, report=report)
        except qrm.ExchangeError as error:
            failed += 1
            print(f"{port}: {error}", file=sys.stderr)
            holdings = getattr(error, "result", None)
            if holdings is not None and holdings.holdings:
                print(holdings.holdings, file=sys.stderr)
            continue
        except qrm.FitwellError as error:
            failed += 1
            print(f"{port}: {error}", file=sys.stderr)
            continue
        print(f"{port}\t{result.tech_number}\tOK\t{result.as_left_file}\t{result.report or ''}")
    print(f"{failed} failed", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
