#!/usr/bin/python3
"""A stand-in for the Lightroom plug-in, for the link's tests.

Listens on 127.0.0.1 on a request port and a publisher port (arguments; 0
picks a free one) and takes the program's connection on each; a newer
connection replaces an older one.

Commands on standard input, one per line:
  send <hex>      writes the bytes on the request connection in one write, and
                  reports "sent" once the peer has acknowledged all of them
  drop [<role>]   closes the request (default) or publisher connection; the
                  listeners stay
  unlisten <role> closes that listener: the program cannot connect again
  listen <role>   listens again on that role's port
  hold            stops reading the publisher connection (a busy plug-in)
  release         reads it again
  quit            closes everything and ends

Reports on standard output, one per line:
  ports <request> <publisher>
  accepted request|publisher
  closed request|publisher
  sent
  line <text>     each line received on the publisher connection, without
                  its newline
"""

import fcntl
import select
import socket
import struct
import sys
import termios
import time


def report(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def listen(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # A small receive buffer: a plug-in that holds its reading fills the
    # program's side soon.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.bind(("127.0.0.1", port))
    s.listen(4)
    return s


def unacknowledged(conn):
    out = fcntl.ioctl(conn.fileno(), termios.TIOCOUTQ, struct.pack("i", 0))
    return struct.unpack("i", out)[0]


def main():
    listeners = {"request": listen(int(sys.argv[1])), "publisher": listen(int(sys.argv[2]))}
    ports = {role: listener.getsockname()[1] for role, listener in listeners.items()}
    report("ports %d %d" % (ports["request"], ports["publisher"]))
    conns = {}
    pending = b""
    commands = b""
    holding = False

    def close(role):
        conn = conns.pop(role, None)
        if conn is not None:
            conn.close()
            report("closed " + role)

    while True:
        watched = [sys.stdin.fileno()] + list(listeners.values())
        watched += [conn for role, conn in conns.items() if not (holding and role == "publisher")]
        ready, _, _ = select.select(watched, [], [], 10.0)
        for item in ready:
            if item == sys.stdin.fileno():
                data = sys.stdin.buffer.raw.read(65536)
                if not data:
                    return
                commands += data
                while b"\n" in commands:
                    line, commands = commands.split(b"\n", 1)
                    word, _, arg = line.decode().partition(" ")
                    if word == "quit":
                        return
                    if word == "drop":
                        close(arg or "request")
                    elif word == "unlisten":
                        listeners.pop(arg).close()
                    elif word == "listen":
                        listeners[arg] = listen(ports[arg])
                    elif word in ("hold", "release"):
                        holding = word == "hold"
                    elif word == "send" and "request" in conns:
                        conn = conns["request"]
                        conn.sendall(bytes.fromhex(arg))
                        deadline = time.monotonic() + 30.0
                        while unacknowledged(conn) > 0 and time.monotonic() < deadline:
                            time.sleep(0.001)
                        report("sent")
                    elif word == "send":
                        report("unsent")
                continue
            for role, listener in listeners.items():
                if item is listener:
                    conn, _ = listener.accept()
                    close(role)
                    conns[role] = conn
                    if role == "publisher":
                        pending = b""
                    report("accepted " + role)
            for role, conn in list(conns.items()):
                if item is conn:
                    data = conn.recv(65536)
                    if not data:
                        close(role)
                    elif role == "publisher":
                        pending += data
                        while b"\n" in pending:
                            line, pending = pending.split(b"\n", 1)
                            report("line " + line.decode("utf-8", "replace"))


if __name__ == "__main__":
    main()
