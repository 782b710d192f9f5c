#!/usr/bin/python3
"""A stand-in for the relay that the tunnel agent connects to, on 127.0.0.1 (--port, else a free port).

Prints {"port": N} first, then one JSON line per event:
  {"ev": "open", "path": "/opds-agent?token=..."}   an agent connected
  {"ev": "text", "data": "..."}                      a text frame from the agent
  {"ev": "bin", "b64": "..."}                        a binary frame from the agent
  {"ev": "closed"}                                   the agent's connection ended
Reads one JSON command a line on standard input, for the connection open last:
  {"op": "send", "text": "..."}   send a text frame
  {"op": "send_bin", "b64": "..."} send a binary frame
  {"op": "close"}                  send a close frame
  {"op": "drop"}                   cut the TCP connection without a close frame
With --cert FILE --key FILE it speaks wss:// instead of ws://.
"""
import argparse
import asyncio
import base64
import json
import ssl
import sys
import threading

import websockets

current = None


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


async def handler(ws, path=None):
    global current
    current = ws
    emit({"ev": "open", "path": ws.path})
    try:
        async for message in ws:
            if isinstance(message, bytes):
                emit({"ev": "bin", "b64": base64.b64encode(message).decode()})
            else:
                emit({"ev": "text", "data": message})
    except websockets.ConnectionClosed:
        pass
    finally:
        emit({"ev": "closed"})


async def run_command(line):
    cmd = json.loads(line)
    ws = current
    if ws is None:
        return
    op = cmd["op"]
    if op == "send":
        await ws.send(cmd["text"])
    elif op == "send_bin":
        await ws.send(base64.b64decode(cmd["b64"]))
    elif op == "close":
        await ws.close()
    elif op == "drop":
        ws.transport.abort()


def read_stdin(loop, done):
    for line in sys.stdin:
        line = line.strip()
        if line:
            asyncio.run_coroutine_threadsafe(run_command(line), loop)
    loop.call_soon_threadsafe(done.set)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    done = asyncio.Event()
    async with websockets.serve(handler, "127.0.0.1", args.port, ssl=context, max_size=None) as server:
        port = server.sockets[0].getsockname()[1]
        emit({"port": port})
        threading.Thread(target=read_stdin, args=(asyncio.get_running_loop(), done), daemon=True).start()
        # Ends when the test closes standard input.
        await done.wait()


asyncio.run(main())
