"""The shell with the real program: command line, single instance, stale
instance files and the idle exit in real time.

    LORVEX_BINARY=build/linux/lorvex-desktop/lorvex python3 -m unittest -v shell_test
"""
import http.server
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

BINARY = os.environ.get("LORVEX_BINARY", "")


class Program:
    """One run of the program on a private configuration folder. Only this
    test's own processes are ever stopped, by their id."""

    def __init__(self, home, *args, env=None):
        self.env = dict(os.environ)
        self.env.update({
            "AppData": os.path.join(home, "roaming"),
            "LOCALAPPDATA": os.path.join(home, "local"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "DESKTOPAPP_NO_WINDOW": "1",
            "LORVEX_BASE": "http://127.0.0.1:9/",  # nothing listens there: no network
        })
        self.env.pop("DESKTOPAPP_STAY", None)
        self.env.update(env or {})
        # Standard error goes to a file so that a chatty run never blocks on a full pipe.
        self.stderr = open(os.path.join(home, f"stderr-{time.monotonic_ns()}.txt"), "w")
        # The program runs as its installed copy, as a user's program does, so
        # that its self-install leaves start-up to this process.
        program = os.path.join(home, "local", "Programs", "Lorvex", "lorvex")
        if not os.path.exists(program):
            os.makedirs(os.path.dirname(program), exist_ok=True)
            shutil.copy2(BINARY, program)
        self.proc = subprocess.Popen([program, *args], env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=self.stderr, text=True)

    def first_line(self, timeout=60):
        result = []
        reader = threading.Thread(target=lambda: result.append(self.proc.stdout.readline()))
        reader.daemon = True
        reader.start()
        reader.join(timeout)
        return result[0] if result else None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(30)
        self.proc.stdout.close()
        self.stderr.close()


def config_dir(home):
    return os.path.join(home, "roaming", "Lorvex")


def port_of(url):
    return int(url.split(":")[2].split("/")[0])


def open_stream(url):
    """Opens the event stream of the window address and waits for hello."""
    port = port_of(url)
    token = url.split("?t=")[1].strip()
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    sock.sendall(f"GET /api/events?t={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    received = b""
    while b"event: hello" not in received:
        piece = sock.recv(4096)
        if not piece:
            raise AssertionError("stream closed before hello")
        received += piece
    return sock


@unittest.skipUnless(BINARY, "LORVEX_BINARY names the program to test")
class Shell(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="lorvex-e2e-")
        self.programs = []

    def tearDown(self):
        for program in self.programs:
            program.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self, *args, env=None):
        program = Program(self.home, *args, env=env)
        self.programs.append(program)
        return program

    def test_version_prints_and_touches_nothing(self):
        program = self.start("--version")
        out, _ = program.proc.communicate(timeout=60)
        self.assertEqual(out, "1.0.0\n")
        self.assertEqual(program.proc.returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(self.home, "roaming")))

    def test_arguments_that_start_the_store(self):
        for args in (["--version", "x"], ["--VERSION"], ["--remove"], ["--remove", "a", "b"], ["--whatever"]):
            with self.subTest(args=args):
                program = self.start(*args)
                line = program.first_line()
                self.assertIsNotNone(line)
                self.assertTrue(line.startswith("http://127.0.0.1:"), line)
                program.stop()

    def test_remove_with_one_id_starts_no_server(self):
        program = self.start("--remove", "some-app")
        out, _ = program.proc.communicate(timeout=120)
        self.assertNotIn("http://", out)
        self.assertFalse(os.path.exists(os.path.join(config_dir(self.home), "instance.json")))

    def test_second_start_hands_over_and_leaves_the_log_alone(self):
        first = self.start()
        url = first.first_line().strip()
        log_path = os.path.join(config_dir(self.home), "app.log")
        with open(log_path) as f:
            before = f.read()
        self.assertIn("Lorvex 1.0.0 starting", before)

        second = self.start()
        out, _ = second.proc.communicate(timeout=60)
        self.assertEqual(out, f"already running: {url}\n")
        self.assertEqual(second.proc.returncode, 0)
        with open(log_path) as f:
            after = f.read()
        self.assertTrue(after.startswith(before), "the log was rewritten")
        self.assertEqual(after.count("starting"), 1)
        self.assertIsNone(first.proc.poll())

    def test_stale_instance_file_does_not_stop_the_start(self):
        os.makedirs(config_dir(self.home))
        lock = os.path.join(config_dir(self.home), "instance.json")

        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        dead_port = listener.getsockname()[1]
        listener.close()

        class Refuse(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(403)
                self.send_header("Content-Length", "10")
                self.end_headers()
                self.wfile.write(b"forbidden\n")

            def log_message(self, *args):
                pass

        refusing = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Refuse)
        threading.Thread(target=refusing.serve_forever, daemon=True).start()
        try:
            for port in (dead_port, refusing.server_address[1]):
                with self.subTest(port=port):
                    with open(lock, "w") as f:
                        f.write(json.dumps({"port": port, "token": "0" * 32, "pid": 1}))
                    program = self.start()
                    line = program.first_line()
                    self.assertTrue(line.startswith("http://127.0.0.1:"), line)
                    with open(lock) as f:
                        written = json.load(f)
                    self.assertEqual(written["port"], port_of(line))
                    self.assertEqual(written["pid"], program.proc.pid)
                    program.stop()
        finally:
            refusing.shutdown()
            refusing.server_close()

    def test_probe_connects_directly_whatever_the_proxy(self):
        # The probe carries the session token: a proxy must never see it.
        seen = []
        proxy = socket.socket()
        proxy.bind(("127.0.0.1", 0))
        proxy.listen(8)

        def record():
            while True:
                try:
                    conn, _ = proxy.accept()
                except OSError:
                    return
                with conn:
                    conn.settimeout(5)
                    try:
                        seen.append(conn.recv(65536))
                    except OSError:
                        seen.append(b"(connected)")

        threading.Thread(target=record, daemon=True).start()
        try:
            first = self.start(env={"DESKTOPAPP_STAY": "1"})
            url = first.first_line().strip()
            address = f"http://127.0.0.1:{proxy.getsockname()[1]}"
            proxied = {"http_proxy": address, "HTTP_PROXY": address, "https_proxy": address,
                       "HTTPS_PROXY": address, "all_proxy": address, "ALL_PROXY": address,
                       "no_proxy": "", "NO_PROXY": ""}
            second = self.start(env=proxied)
            self.assertEqual(second.first_line(), f"already running: {url}\n")
            self.assertEqual(second.proc.wait(60), 0)
            self.assertEqual(seen, [])
            with open(os.path.join(config_dir(self.home), "instance.json")) as f:
                self.assertEqual(json.load(f)["pid"], first.proc.pid)
        finally:
            try:
                proxy.shutdown(socket.SHUT_RDWR)  # wakes the recorder's accept
            except OSError:
                pass
            proxy.close()

    def test_exits_ten_seconds_after_the_last_window_closes(self):
        program = self.start()
        url = program.first_line().strip()
        first = open_stream(url)
        second = open_stream(url)
        first.close()
        time.sleep(12)
        self.assertIsNone(program.proc.poll(), "one window is still open")
        second.close()
        closed = time.monotonic()
        program.proc.wait(60)
        waited = time.monotonic() - closed
        self.assertEqual(program.proc.returncode, 0)
        # The rule is 10 to 11 s; the upper bound leaves room for a loaded machine.
        self.assertGreaterEqual(waited, 9.9)
        self.assertLess(waited, 13.0)
        with open(os.path.join(config_dir(self.home), "app.log")) as f:
            self.assertIn("no window open for 10 s, exiting", f.read())
        self.assertFalse(os.path.exists(os.path.join(config_dir(self.home), "instance.json")))


if __name__ == "__main__":
    unittest.main()
