#!/usr/bin/env python3
"""kova_registers.py ends with one line on standard error and status 1 when it cannot talk to a Kova server: a port
that refuses the connection, a server that refuses the handshake, one that closes the connection during it.

Usage: kova_registers_test.py SCRIPT"""
import socket
import subprocess
import sys
import threading
import unittest

SCRIPT = sys.argv[1]


def serve_once(listener, answer):
    """Takes one connection on the listener, reads the client's handshake, sends answer and closes."""
    connection, _ = listener.accept()
    with connection:
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            chunk = connection.recv(4096)
            if not chunk:
                return
            head += chunk
        connection.sendall(answer)


class RefusedConnection(unittest.TestCase):
    def run_against(self, port):
        return subprocess.run([sys.executable, SCRIPT, "--port", str(port)], capture_output=True, text=True,
                              timeout=30)

    def test_a_connection_that_fails_ends_with_one_line_and_status_1(self):
        cases = [
            ("nothing listens", None, "Connection refused"),
            ("the handshake is refused", b"KovaRpc/1.0 505 KovaRpc version not supported\r\n\r\n",
             "handshake refused"),
            ("the server closes during the handshake", b"", "the server closed the connection"),
        ]
        for name, answer, reason in cases:
            with self.subTest(name), socket.socket() as listener:
                # A bound socket that does not listen refuses connections, and no other program can take its port.
                listener.bind(("127.0.0.1", 0))
                port = listener.getsockname()[1]
                server = None
                if answer is not None:
                    listener.listen(1)
                    server = threading.Thread(target=serve_once, args=(listener, answer))
                    server.start()
                result = self.run_against(port)
                if server is not None:
                    server.join(timeout=30)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, "")
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn("127.0.0.1:%d" % port, lines[0])
                self.assertIn(reason, lines[0])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
