# Shoots with two simulated cameras through Pelloro's External API and prints where the photos were saved.
# A reply may wait for a busy camera (three quarters of NodeTimeout, at most 60 s): the time-out is longer.
import sys, time, zmq
ctx = zmq.Context(); req = ctx.socket(zmq.REQ); req.RCVTIMEO = 75000; sub = ctx.socket(zmq.SUB); sub.subscribe(b"")
req.connect(sys.argv[1] if len(sys.argv) > 1 else "tcp://127.0.0.1:54544"); sub.connect(sys.argv[2] if len(sys.argv) > 2 else "tcp://127.0.0.1:54543")
def ask(msg_id, **fields):
    req.send_json({"msg_type": "Request", "msg_id": msg_id, "msg_seq_num": 1, "msg_user_id": 1, **fields}); return req.recv_json()
ask("SetConfig", ConfigKey="zwcamera.num_test_devices", ConfigValue="2"); deadline = time.time() + 60
while len(cams := [c["CameraKey"] for c in ask("GetCamera", CameraSelection="All").get("CameraInfo", []) if c.get("CameraStatus") == "Ready"]) < 2 and time.time() < deadline: time.sleep(0.2)
print("cameras:", *cams); assert ask("Shoot", CameraSelection="All")["msg_result"], "Shoot refused"; saved = {}
while len(saved) < len(cams) and sub.poll(max(0, deadline - time.time()) * 1000) and (e := sub.recv_json()):
    if e.get("msg_id") == "PhotoUpdated" and e.get("PhotoLocation") == "Local Disk" and e.get("PhotoFilename"): saved[e["PhotoKey"]] = e["PhotoFilename"]
print("saved:", *sorted(saved.values()), sep="\n  "); sys.exit(0 if cams and len(saved) == len(cams) else 1)
