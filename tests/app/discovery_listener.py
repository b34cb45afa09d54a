"""An independent reader of the program's discovery datagrams.

Usage: discovery_listener.py PORT COUNT

Listens on UDP port PORT of every IPv4 address (sharing the port with the
program's own listener), prints "ready", then one line per datagram:

    datagram <payload bytes> <marker> <num_bytes> <seq_num> <msg_id> <msg_type> <flags> <monotonic seconds> <sender>

read from the 64-byte message header at the start of the payload. It ends
once it has seen COUNT different sequence numbers, or after 120 seconds
without a datagram.
"""
import socket
import struct
import sys
import time

HEADER = struct.Struct("<IIIIIHHII")  # marker, num_bytes, data_offset, seq_num, user_id, msg_id, reserved, type, flags


def main():
    port = int(sys.argv[1])
    count = int(sys.argv[2])
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("0.0.0.0", port))
    listener.settimeout(120)
    print("ready", flush=True)
    seen = set()
    while len(seen) < count:
        data, (host, _) = listener.recvfrom(65536)
        now = time.monotonic()
        if len(data) < 64:
            print(f"short {len(data)} {host}", flush=True)
            continue
        marker, num_bytes, _, seq_num, _, msg_id, _, msg_type, flags = HEADER.unpack_from(data)
        seen.add(seq_num)
        print(f"datagram {len(data)} {marker:#x} {num_bytes} {seq_num} {msg_id} {msg_type} {flags} {now:.3f} {host}",
              flush=True)


if __name__ == "__main__":
    main()
