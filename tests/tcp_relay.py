#!/usr/bin/env python3
"""A site's link for the tests: relays every TCP connection accepted on
LISTEN_ADDRESS:PORT to TO_ADDRESS:PORT, both ways, until it ends. Stopping
the process (SIGTERM) closes the listener and every relayed connection at
once: the link is cut; started again, it is back.

Usage: tcp_relay.py LISTEN_ADDRESS PORT TO_ADDRESS PORT
"""
import asyncio
import signal
import sys


async def pipe(reader, writer):
    """Copies one direction until its end, then closes the other side."""
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    except ConnectionError:
        pass
    finally:
        writer.close()


async def main():
    listen, port, to, to_port = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])

    async def relay(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection(to, to_port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pipe(client_reader, server_writer), pipe(server_reader, client_writer))

    server = await asyncio.start_server(relay, listen, port)
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    async with server:
        await stop.wait()


if __name__ == "__main__":
    asyncio.run(main())
