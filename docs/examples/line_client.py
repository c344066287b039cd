#!/usr/bin/env python3
"""Reads the line that a running sdx holds and sends it one frame: the standard library only.

    python3 line_client.py COM301 [VALUE]...

Prints the port, then the first five frames received, then sends the values (if any) and prints
whether the holder took them.
"""
import json
import os
import socket
import sys


def socket_path(port):
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    folder = runtime + "/sdx" if runtime.startswith("/") else "/tmp/sdx-%d" % os.getuid()
    return os.path.join(folder, port)


def main():
    port, values = sys.argv[1], [float(v) for v in sys.argv[2:]]
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as line:
        line.connect(socket_path(port))
        messages = line.makefile("r", encoding="utf-8")
        greeting = json.loads(messages.readline())
        if greeting.get("version") != 1:
            sys.exit("a version this client does not know: %s" % greeting.get("version"))
        print("%s (%s) at %d baud" % (greeting["port"], greeting["device"], greeting["baud"]))
        frames = 0
        while frames < 5:
            message = json.loads(messages.readline())
            if "in" in message:
                frames += 1
                print("in", message["t"], message["in"])
        if values:
            line.sendall((json.dumps({"send": values, "id": 1}) + "\n").encode())
            for text in messages:
                message = json.loads(text)
                if message.get("sent") == 1:
                    print("sent")
                    break
                if message.get("refused") == 1:
                    sys.exit("refused: " + message["reason"])


if __name__ == "__main__":
    main()
