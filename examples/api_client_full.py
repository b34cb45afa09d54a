#!/usr/bin/python3
"""A client of Pelloro's External API, written from docs/api.md and
docs/api-reference.md: asks for two simulated cameras, waits until both are
Ready, shoots with both, waits for every photo to be saved and reads the
cameras' settings.

    /usr/bin/python3 examples/api_client_full.py [REQUEST_ENDPOINT [EVENT_ENDPOINT]]

Start the program first with `pelloro --cli --api`. Exits with 0 when every
photo was saved.
"""
import json
import os
import sys
import time

import zmq

REQUESTS = sys.argv[1] if len(sys.argv) > 1 else "tcp://127.0.0.1:54544"
EVENTS = sys.argv[2] if len(sys.argv) > 2 else "tcp://127.0.0.1:54543"
TIMEOUT = 120  # seconds for each step

context = zmq.Context()
events = context.socket(zmq.SUB)
events.connect(EVENTS)
events.subscribe(b"")  # subscribe before anything is asked: events are not kept
requests = context.socket(zmq.REQ)
requests.RCVTIMEO = TIMEOUT * 1000
requests.connect(REQUESTS)
seq = 0


def ask(msg_id, **fields):
    """Sends one request and returns its reply (requests are served one at a time)."""
    global seq
    seq += 1
    requests.send_json({"msg_type": "Request", "msg_id": msg_id, "msg_seq_num": seq, "msg_user_id": 7, **fields})
    reply = requests.recv_json()
    if reply.get("msg_seq_num") != seq:
        raise RuntimeError(f"{msg_id}: the reply is not this request's: {reply}")
    return reply


def ready_cameras():
    reply = ask("GetCamera", CameraSelection="All")
    return [c for c in reply.get("CameraInfo", []) if c.get("CameraStatus") == "Ready"]


def main():
    # Internal options are texts, whatever they hold.
    if not ask("SetConfig", ConfigKey="zwcamera.num_test_devices", ConfigValue="2")["msg_result"]:
        raise RuntimeError("SetConfig refused")

    # Shoot answers true even with no camera: wait until both are Ready.
    deadline = time.time() + TIMEOUT
    cameras = ready_cameras()
    while len(cameras) < 2:
        if time.time() > deadline:
            raise TimeoutError(f"{len(cameras)} cameras Ready, 2 wanted")
        time.sleep(0.2)
        cameras = ready_cameras()
    keys = {c["CameraKey"] for c in cameras}
    expected = sum(c.get("CameraPhotosPerCapture", 1) or 1 for c in cameras)
    print("cameras:", ", ".join(f'{c["CameraName"] or c["CameraKey"]} ({c["CameraModel"]})' for c in cameras))

    # Events from before the shot are of no interest.
    while events.poll(0):
        events.recv()

    shot = ask("Shoot", CameraSelection="Multiple", CameraKeys=sorted(keys))
    if not shot["msg_result"]:
        raise RuntimeError(f"Shoot failed: {shot}")

    # A photo is saved when a PhotoUpdated says "Local Disk" with a file name.
    saved = {}
    deadline = time.time() + TIMEOUT
    while len(saved) < expected:
        left = deadline - time.time()
        if left <= 0 or not events.poll(left * 1000):
            raise TimeoutError(f"{len(saved)} of {expected} photos saved")
        event = json.loads(events.recv())
        if (event.get("msg_id") == "PhotoUpdated" and event.get("CameraKey") in keys
                and event.get("PhotoLocation") == "Local Disk" and event.get("PhotoFilename")):
            saved[event["PhotoKey"]] = event["PhotoFilename"]
    print("saved:")
    for path in sorted(saved.values()):
        print("  " + path)
        if not os.path.isfile(path):
            raise RuntimeError(f"{path} is announced but not there")

    # The cameras' settings are their properties.
    for camera in ask("GetCamera", CameraSelection="Multiple", CameraKeys=sorted(keys))["CameraInfo"]:
        settings = {p["CameraPropertyType"]: p["CameraPropertyValue"] for p in camera.get("CameraPropertyInfo", [])}
        print(f'{camera["CameraKey"]}: ' + ", ".join(f"{k} {v}" for k, v in settings.items() if v))
    return 0


if __name__ == "__main__":
    sys.exit(main())
