# Helpers of scripts/run and scripts/gui (sourced): the External API's two
# default ports and the wait until the program answers on them. Needs $py.

# Fails, with a message naming the caller ($1), when 127.0.0.1:54544 or
# :54543 is taken.
api_ports_free() {
    local port
    for port in 54544 54543; do
        if ! "$py" -c "import socket,sys; s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(('127.0.0.1', int(sys.argv[1])))" "$port" 2>/dev/null; then
            echo "$1: 127.0.0.1:$port is already taken; another instance of pelloro is probably running" >&2
            return 1
        fi
    done
}

# Waits until a request is answered (any answer will do); fails when the
# program ($1) ends first or nothing answers within about 60 s.
api_wait_answer() {
    local _
    for _ in $(seq 1 100); do
        kill -0 "$1" 2>/dev/null || return 1
        if "$py" - <<'PY' 2>/dev/null; then return 0; fi
import sys, zmq
s = zmq.Context().socket(zmq.REQ); s.RCVTIMEO = 500; s.LINGER = 0; s.connect("tcp://127.0.0.1:54544")
s.send_json({"msg_type": "Request", "msg_id": "GetCamera", "msg_seq_num": 1, "msg_user_id": 1, "CameraSelection": "All"})
s.recv_json()
PY
        sleep 0.1
    done
    return 1
}
