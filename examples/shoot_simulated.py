"""{
    "name": "Shoot simulated",
    "description": "Asks for two simulated cameras, shoots once with both, prints where the photos were saved and then shuts the program down."
}"""
# The block above is the script's description, read by the script panel.
#
# Shoots with two simulated cameras and prints where the photos were saved.
# Run it with `pelloro --cli --run examples/shoot_simulated.py`: what it prints
# goes to the program's log. It asks for two simulated cameras, waits until
# both are Ready, shoots with all cameras, collects the two saved photos from
# the PhotoUpdated events and then shuts the program down.
import json
import time

import apphooks


def ask(msg_id, **fields):
    apphooks.send_request(json.dumps({"msg_type": "Request", "msg_id": msg_id, "msg_seq_num": 1,
                                      "msg_user_id": 1, **fields}))
    reply = apphooks.recv_reply()
    if reply is None:
        raise SystemExit("the program is quitting")
    return json.loads(reply)


def go_on(deadline, what):
    if not apphooks.check_status():
        raise SystemExit("the program is quitting")
    if time.time() > deadline:
        raise TimeoutError(what)


def shoot():
    ask("SetConfig", ConfigKey="zwcamera.num_test_devices", ConfigValue="2")
    deadline = time.time() + 120
    cameras = []
    while len(cameras) < 2:
        go_on(deadline, "two Ready cameras")
        cameras = [c["CameraKey"] for c in ask("GetCamera", CameraSelection="All").get("CameraInfo", [])
                   if c.get("CameraStatus") == "Ready"]
        time.sleep(0.2)
    print("cameras:", *cameras)
    if not ask("Shoot", CameraSelection="All")["msg_result"]:
        raise RuntimeError("Shoot refused")
    saved = {}
    while len(saved) < len(cameras):
        go_on(deadline, "the photos of both cameras")
        event = apphooks.recv_event()
        if event is None:
            continue
        e = json.loads(event)
        if e.get("msg_id") == "PhotoUpdated" and e.get("PhotoLocation") == "Local Disk" and e.get("PhotoFilename"):
            saved[e["PhotoKey"]] = e["PhotoFilename"]
    print("saved:", *sorted(saved.values()), sep="\n  ")


try:
    shoot()
finally:
    ask("Shutdown")
