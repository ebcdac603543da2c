#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that delays every chunk by a fixed time in each
direction, so that a client on this machine sees the round trips of a real
network: 10 ms each way make a 20 ms round trip.

    delay_relay.py --target-port PORT [--delay-ms MS] [--port PORT]
                   [--max-seconds S]

Prints the port it listens on (one line) once it accepts connections, then
relays until it is killed or --max-seconds have passed, whichever is first.
It only ever connects to 127.0.0.1.

Each chunk is held from its arrival, not from the moment the previous one
left: the delay is a latency, never a limit on throughput, and a pipelining
client that keeps many commands in flight pays it once, not once per
command. Order is kept within each direction.
"""
import argparse
import asyncio
import signal
import socket
import sys

CHUNK = 1 << 16


def no_delay(writer: asyncio.StreamWriter) -> None:
    # Without this, Nagle's algorithm meets the peer's delayed
    # acknowledgement and small replies wait tens of milliseconds more than
    # the delay asked for.
    sock = writer.get_extra_info("socket")
    if sock is not None:
        try:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass


async def pump(reader: asyncio.StreamReader, writer: asyncio.StreamWriter,
               delay: float) -> None:
    """Copies one direction: a reading task stamps each chunk with the time
    it is due, a writing task sends the chunks when they are due, in order."""
    loop = asyncio.get_running_loop()
    queue: asyncio.Queue = asyncio.Queue()

    async def read_side() -> None:
        try:
            while True:
                data = await reader.read(CHUNK)
                queue.put_nowait((loop.time() + delay, data))
                if not data:
                    return
        except (ConnectionError, OSError):
            queue.put_nowait((loop.time() + delay, b""))

    async def write_side() -> None:
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                # The sender is done: pass the end on, so that the far side
                # sees the close as it would on a direct connection.
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    reading = asyncio.ensure_future(read_side())
    try:
        await write_side()
    except (ConnectionError, OSError):
        pass
    finally:
        reading.cancel()


async def relay_connection(client_reader: asyncio.StreamReader,
                           client_writer: asyncio.StreamWriter,
                           target_port: int, delay: float) -> None:
    no_delay(client_writer)
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
    except OSError as e:
        print(f"delay_relay.py: cannot reach 127.0.0.1:{target_port}: {e}", file=sys.stderr)
        client_writer.close()
        return
    no_delay(server_writer)
    up = asyncio.ensure_future(pump(client_reader, server_writer, delay))
    down = asyncio.ensure_future(pump(server_reader, client_writer, delay))
    # A direction ends at its end of stream; the connection ends when the
    # server has finished talking, or when both directions have.
    await asyncio.wait([up, down], return_when=asyncio.ALL_COMPLETED)
    for w in (client_writer, server_writer):
        w.close()
    for w in (client_writer, server_writer):
        try:
            await w.wait_closed()
        except (ConnectionError, OSError):
            pass


async def run(args: argparse.Namespace) -> int:
    delay = args.delay_ms / 1000.0
    connections = set()

    async def on_connect(r: asyncio.StreamReader, w: asyncio.StreamWriter) -> None:
        task = asyncio.current_task()
        connections.add(task)
        try:
            await relay_connection(r, w, args.target_port, delay)
        except asyncio.CancelledError:
            pass  # the relay is stopping
        finally:
            connections.discard(task)

    server = await asyncio.start_server(on_connect, "127.0.0.1", args.port)
    port = server.sockets[0].getsockname()[1]
    print(port, flush=True)

    loop = asyncio.get_running_loop()
    stop = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, lambda: stop.done() or stop.set_result(None))
    loop.call_later(args.max_seconds, lambda: stop.done() or stop.set_result(None))
    await stop
    server.close()
    for task in list(connections):
        task.cancel()
    await server.wait_closed()
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--target-host", default="127.0.0.1",
                        help="must be 127.0.0.1: nothing off this machine is relayed to")
    parser.add_argument("--target-port", type=int, required=True)
    parser.add_argument("--delay-ms", type=float, default=0.0,
                        help="time each chunk is held, in each direction (ms)")
    parser.add_argument("--port", type=int, default=0,
                        help="port to listen on, 0 for one the system chooses")
    parser.add_argument("--max-seconds", type=float, default=600.0,
                        help="stop after this long in any case")
    args = parser.parse_args()
    if args.target_host != "127.0.0.1":
        print("delay_relay.py: the target must be 127.0.0.1", file=sys.stderr)
        return 2
    if not 0 < args.target_port < 65536 or not 0 <= args.port < 65536:
        print("delay_relay.py: ports are 1..65535 (0 for --port: any)", file=sys.stderr)
        return 2
    if args.delay_ms < 0 or args.max_seconds <= 0:
        print("delay_relay.py: the delay must not be negative, --max-seconds must be positive",
              file=sys.stderr)
        return 2
    return asyncio.run(run(args))


if __name__ == "__main__":
    sys.exit(main())
