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

from world import api, code_of, open_session, port_of, wait_for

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
            # The installed copy makes its missing shortcuts: here, not on the user's desktop.
            "XDG_DESKTOP_DIR": os.path.join(home, "desktop"),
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


def read_instance(home):
    with open(os.path.join(config_dir(home), "instance.json")) as f:
        return json.load(f)


def open_stream(port, token):
    """Opens a window's event stream and waits for hello."""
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
        self.assertEqual(second.proc.returncode, 0)
        # A window address of its own on the running instance: a fresh code for the same session.
        prefix = f"already running: http://127.0.0.1:{port_of(url)}/?code="
        self.assertTrue(out.startswith(prefix) and out.endswith("\n"), out)
        handed = out[len("already running: "):].strip()
        self.assertNotEqual(code_of(handed), code_of(url))
        self.assertEqual(open_session(handed), open_session(url))
        with open(log_path) as f:
            after = f.read()
        self.assertTrue(after.startswith(before), "the log was rewritten")
        self.assertEqual(after.count("starting"), 1)
        self.assertIsNone(first.proc.poll())

    def test_a_window_code_opens_one_window_and_no_address_holds_the_token(self):
        program = self.start()
        url = program.first_line().strip()
        token = read_instance(self.home)["token"]
        self.assertNotIn(token, url)
        self.assertEqual(open_session(url), token)
        status, reply = api(port_of(url), None, "POST", "/api/session", {"code": code_of(url)})
        self.assertEqual((status, reply), (403, {"error": "This window has expired. Open Lorvex again."}))

    def test_browser_command_lines_hold_a_code_never_the_token(self):
        # A stand-in browser that writes down its arguments, one file per start.
        bin_dir = os.path.join(self.home, "bin")
        os.makedirs(bin_dir)
        starts = os.path.join(self.home, "browser-starts")
        os.makedirs(starts)
        browser = os.path.join(bin_dir, "chromium")
        with open(browser, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" > "{starts}/$$"\n')
        os.chmod(browser, 0o755)
        env = {"DESKTOPAPP_NO_WINDOW": "", "PATH": bin_dir + os.pathsep + os.environ.get("PATH", "")}

        self.start(env=env)
        wait_for(lambda: len(os.listdir(starts)) == 1, what="the first window")
        second = self.start(env=env)
        self.assertEqual(second.proc.wait(60), 0)
        wait_for(lambda: len(os.listdir(starts)) == 2, what="the window of the second start")

        token = read_instance(self.home)["token"]
        for name in os.listdir(starts):
            with open(os.path.join(starts, name)) as f:
                args = f.read()
            self.assertNotIn(token, args)
            address = args.splitlines()[0][len("--app="):]
            self.assertEqual(open_session(address), token)

    def test_stale_instance_file_does_not_stop_the_start(self):
        os.makedirs(config_dir(self.home))
        lock = os.path.join(config_dir(self.home), "instance.json")
        stale_token = "0123456789abcdef" * 2

        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        dead_port = listener.getsockname()[1]
        listener.close()

        seen = []

        def answering(status):
            class Answer(http.server.BaseHTTPRequestHandler):
                def reply(self):
                    seen.append(f"{self.command} {self.path}\n{self.headers}")
                    body = b"forbidden\n" if status == 403 else b'{"proof":"' + b"0" * 64 + b'","address":""}'
                    self.send_response(status)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)

                do_GET = do_POST = reply

                def log_message(self, *args):
                    pass
            server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answer)
            threading.Thread(target=server.serve_forever, daemon=True).start()
            return server

        # Whatever holds a stale port now: nothing, a server that refuses, one that says yes to everything.
        refusing, agreeing = answering(403), answering(200)
        try:
            for port in (dead_port, refusing.server_address[1], agreeing.server_address[1]):
                with self.subTest(port=port):
                    with open(lock, "w") as f:
                        f.write(json.dumps({"port": port, "token": stale_token, "pid": 1}))
                    program = self.start()
                    line = program.first_line()
                    self.assertTrue(line.startswith("http://127.0.0.1:"), line)
                    written = read_instance(self.home)
                    self.assertEqual(written["port"], port_of(line))
                    self.assertEqual(written["pid"], program.proc.pid)
                    program.stop()
            self.assertTrue(seen, "the servers were asked")
            for request in seen:
                self.assertNotIn(stale_token, request)
        finally:
            for server in (refusing, agreeing):
                server.shutdown()
                server.server_close()

    def test_probe_connects_directly_whatever_the_proxy(self):
        # The probe's second request carries the session token: a proxy must never see it.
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
            handed = second.first_line()
            self.assertTrue(handed.startswith(f"already running: http://127.0.0.1:{port_of(url)}/?code="), handed)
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
        token = open_session(url)  # as the page does
        first = open_stream(port_of(url), token)
        second = open_stream(port_of(url), token)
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
