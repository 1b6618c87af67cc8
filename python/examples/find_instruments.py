#!/usr/bin/env python3
"""Finds every instrument on a serial port (every speed and address asked) and prints its
identification; --udp asks the local networks instead.

    find_instruments.py /dev/ttyUSB0
    find_instruments.py /dev/ttyUSB0 --speeds 9600 115200 --addresses 1-16
    find_instruments.py --udp [--to 192.168.1.255]
"""

import argparse
import sys

import qrm


def address_range(text):
    first, _, last = text.partition("-")
    return list(range(int(first), int(last or first) + 1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("port", nargs="?", help="serial port (ttyUSB0 or a path)")
    parser.add_argument("--speeds", type=int, nargs="+", help="baud rates to try (default: all eight)")
    parser.add_argument("--addresses", type=address_range, default=None, help="addresses, e.g. 1-16 (default 1-128)")
    parser.add_argument("--wait-ms", type=int, default=100, help="answer wait per address")
    parser.add_argument("--udp", action="store_true", help="UDP discovery instead of a serial port")
    parser.add_argument("--to", help="with --udp: ask this address only")
    parser.add_argument("--ip-port", type=int, default=1337)
    args = parser.parse_args()

    if args.udp:
        for found in qrm.discover(to=args.to, ip_port=args.ip_port, listen_ms=2000):
            ident = found.identification
            print(f"{found.address}\t{ident.device_name}\t{ident.tech_number}\t{ident.version}\t{ident.text}")
        return 0
    if not args.port:
        parser.error("give a port, or --udp")

    def progress(label, position, steps):
        print(f"\r{position}/{steps} {label}", end="", file=sys.stderr, flush=True)

    try:
        found = qrm.search_serial(args.port, speeds=args.speeds, addresses=args.addresses, wait_ms=args.wait_ms,
                                  progress=progress)
    except KeyboardInterrupt:
        print("\nstopped", file=sys.stderr)
        return 130
    print(file=sys.stderr)
    for device in found:
        ident = device.identification
        print(f"{device.speed}\t{device.address}\t{ident.device_name}\t{ident.tech_number}\t{ident.version}\t{ident.text}")
    if not found:
        print("no instrument answered", file=sys.stderr)
    return 0 if found else 1


if __name__ == "__main__":
    sys.exit(main())
