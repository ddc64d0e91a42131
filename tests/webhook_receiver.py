#!/usr/bin/env python3
"""Receives Alertmanager's webhook notifications for the tests: serves
HTTP on ADDRESS:PORT and appends each POSTed JSON body, on one line, to
FILE. Answers every POST 200 and nothing else; ends on SIGTERM.

Usage: webhook_receiver.py ADDRESS PORT FILE
"""
import json
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer


class Receiver(BaseHTTPRequestHandler):
    """Each notification as one line of FILE."""

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with open(self.server.file, "a", encoding="utf-8") as out:
            out.write(json.dumps(json.loads(body), separators=(",", ":")) + "\n")
        self.send_response(200)
        self.end_headers()

    def log_message(self, *args):
        pass


def main():
    address, port, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    server = HTTPServer((address, port), Receiver)
    server.file = path
    server.serve_forever()


if __name__ == "__main__":
    main()
