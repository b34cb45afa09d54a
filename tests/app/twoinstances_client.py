# The two-instance test's hands inside a network namespace (run through
# "ip netns exec"): requests to a program's External API, its event stream
# written to a file, and what the test reads from those and from a folder.
#
#   ask ENDPOINT TEXT       sends TEXT as one request and prints the reply
#   cameras ENDPOINT        GetCamera "All": one line "key status" per camera,
#                           sorted
#   listen ENDPOINT PATH    appends every published event to PATH, one line
#                           each, until ended by a signal
#   photos PATH             the PhotoKeys of the PhotoUpdated events in PATH,
#                           sorted, each once
#   digests FOLDER          the sha256 of each photo file (names starting
#                           with a dot are transfers still in progress), sorted
#
# A request without a reply within 30 s ends with exit code 2.
import hashlib
import json
import os
import sys

import zmq


def request(endpoint, text):
    context = zmq.Context()
    socket = context.socket(zmq.REQ)
    socket.linger = 0
    socket.rcvtimeo = 30000
    socket.connect(endpoint)
    socket.send(text.encode())
    try:
        return socket.recv().decode(errors="replace")
    except zmq.Again:
        sys.exit(2)


def ask(endpoint, text):
    print(request(endpoint, text))


def cameras(endpoint):
    text = json.dumps({"msg_type": "Request", "msg_id": "GetCamera", "msg_seq_num": 1, "msg_user_id": 1,
                       "CameraSelection": "All"})
    reply = json.loads(request(endpoint, text))
    for camera in sorted(reply.get("CameraInfo", []), key=lambda c: c.get("CameraKey", "")):
        print(camera.get("CameraKey"), camera.get("CameraStatus"))


def listen(endpoint, path):
    context = zmq.Context()
    socket = context.socket(zmq.SUB)
    socket.linger = 0
    socket.subscribe(b"")
    socket.connect(endpoint)
    with open(path, "a", encoding="utf-8") as out:
        while True:
            # One event per line, whole: the test reads the file while it grows.
            out.write(socket.recv().decode(errors="replace").replace("\n", " ") + "\n")
            out.flush()


def photos(path):
    keys = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            event = json.loads(line)
            if event.get("msg_id") == "PhotoUpdated" and event.get("PhotoKey"):
                keys.add(event["PhotoKey"])
    for key in sorted(keys):
        print(key)


def digests(folder):
    found = []
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if not name.startswith(".") and os.path.isfile(path):
            with open(path, "rb") as f:
                found.append(hashlib.sha256(f.read()).hexdigest())
    for digest in sorted(found):
        print(digest)


if __name__ == "__main__":
    commands = {"ask": ask, "cameras": cameras, "listen": listen, "photos": photos, "digests": digests}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        sys.exit("usage: twoinstances_client.py ask|cameras|listen|photos|digests ...")
    commands[sys.argv[1]](*sys.argv[2:])
