"""What the tool says and returns when something is wrong: one plain line, a code for scripts."""
import http.server
import re
import signal
import socket
import subprocess
import threading
import time
import unittest

from peers import TOOL, PeerTest, free_port, process, tool


class Messages(PeerTest):
    def check(self, code, text, *arguments):
        result = tool(*arguments)
        self.assertEqual(result.returncode, code, result.stderr)
        self.assertIn(text, result.stderr.decode())
        self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)

    def test_faults(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            self.check(1, "cannot listen on port", "demo", "--port", str(taken.getsockname()[1]), "--seconds", "1")
        self.check(7, "onnection refused", "get", f"http://127.0.0.1:{free_port()}/")
        self.check(6, "no host \"no-such-host.invalid\" is known", "get", "http://no-such-host.invalid/")
        self.check(2, "is no URL", "get", "http://")
        self.check(2, "only http://", "get", "ftp://x/")
        self.check(26, "cannot read", "get", "http://127.0.0.1/", "--post", self.folder + "/none")
        self.check(2, "takes a number", "demo", "--cameras", "many")
        self.assertEqual(tool("nonsense").returncode, 2)
        self.assertEqual(tool("--help").returncode, 0)

    def test_answers_that_are_no_http(self):
        with socket.socket() as server:
            server.bind(("127.0.0.1", 0))
            server.listen()
            child = subprocess.Popen([TOOL, "get", f"http://127.0.0.1:{server.getsockname()[1]}/"], stderr=subprocess.PIPE)
            connection, _ = server.accept()
            connection.sendall(b"SSH-2.0-peer\r\n\r\n")
            _, errors = child.communicate(timeout=20)
            connection.close()
        self.assertEqual(child.returncode, 56)
        self.assertIn(b"no HTTP", errors)

    def test_watch_goes_on_after_its_camera_comes_back(self):
        port = free_port()
        url = f"http://127.0.0.1:{port}/picture.jpg"
        with process([TOOL, "watch", url, "--port", "0", "--seconds", "60"], stdout=subprocess.PIPE, text=True) as child:
            time.sleep(1.5)  # refused
            with socket.socket() as server:
                server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                server.bind(("127.0.0.1", port))
                server.listen()
                server.settimeout(20)
                connection, _ = server.accept()
                connection.recv(4096)
                connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 3\r\n\r\nabc")
                time.sleep(0.3)
                connection.close()
            child.send_signal(signal.SIGINT)
            text, _ = child.communicate(timeout=20)
        self.assertEqual(child.returncode, 0, text)
        self.assertRegex(text, r"1 cameras, 1 pictures")

    def test_demo_serves_hundreds_of_cameras(self):
        result = tool("demo", "--cameras", "100", "--port", "0", "--seconds", "5")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn(b"100 of 100 cameras receiving", result.stdout)
        rates = [float(r) for r in re.findall(rb"([\d.]+) pictures/s", result.stdout)]
        self.assertGreater(rates[-1], 600, "pictures a second; the cameras send 1200")

    def test_wrong_password_of_a_camera(self):
        class Refusing(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Digest realm="r", nonce="n", qop="auth"')
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *_):
                pass

        with http.server.ThreadingHTTPServer(("127.0.0.1", 0), Refusing) as camera:
            threading.Thread(target=camera.serve_forever, daemon=True).start()
            result = tool("watch", f"http://u:wrong@127.0.0.1:{camera.server_address[1]}/", "--port", "0", "--seconds", "2")
            camera.shutdown()
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"delivered nothing: wrong user or password", result.stdout)



if __name__ == "__main__":
    unittest.main()
