"""nginx (Debian's nginx-light) serving a folder on a free loopback port, and
a proxy in front of it that cuts an answer after so many bytes of its body:
a real static server's ETags, ranges and pre-compressed files, with the
network's faults added."""
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

NGINX = shutil.which("nginx") or next((p for p in ("/usr/sbin/nginx", "/usr/local/sbin/nginx")
                                        if os.access(p, os.X_OK)), None)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def open_to_workers(root):
    """nginx's workers run as another user when it starts as root: the folder,
    the folders above it that are ours, and its files must let them in."""
    folder = os.path.abspath(root)
    while folder != os.path.dirname(folder):
        status = os.stat(folder)
        if status.st_mode & 0o011 != 0o011:
            if status.st_uid != os.geteuid():
                break
            os.chmod(folder, (status.st_mode & 0o7777) | 0o055)
        folder = os.path.dirname(folder)
    for top, folders, files in os.walk(root):
        for name in folders:
            path = os.path.join(top, name)
            os.chmod(path, (os.stat(path).st_mode & 0o7777) | 0o055)
        for name in files:
            path = os.path.join(top, name)
            if not os.path.islink(path):
                os.chmod(path, (os.stat(path).st_mode & 0o7777) | 0o044)


class Nginx:
    """Serves `root` with ETags, gzip_static and "Cache-Control: no-cache" on
    index.json, in the foreground, with its configuration, pid, logs and
    temporary files in a folder of its own."""

    def __init__(self, root):
        if not NGINX:
            raise AssertionError("nginx is not installed (scripts/setup installs nginx-light)")
        self.work = tempfile.mkdtemp(prefix="lorvex-nginx-")
        os.makedirs(os.path.join(self.work, "tmp"))
        open_to_workers(root)
        self.proc = None
        for _ in range(5):  # another process may take the port first
            self.port = free_port()
            conf = os.path.join(self.work, "nginx.conf")
            with open(conf, "w") as f:
                f.write(self.configuration(os.path.abspath(root)))
            with open(os.path.join(self.work, "output.txt"), "a") as out:
                proc = subprocess.Popen([NGINX, "-c", conf, "-p", self.work + "/", "-e",
                                         os.path.join(self.work, "error.log")],
                                        stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
            until = time.monotonic() + 60
            while time.monotonic() < until and proc.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", self.port), timeout=5).close()
                    self.proc = proc
                    return
                except OSError:
                    time.sleep(0.02)
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        with open(os.path.join(self.work, "error.log")) as f:
            raise AssertionError("nginx did not serve: " + f.read())

    def configuration(self, root):
        work = self.work
        temp = "".join(f"  {kind}_temp_path {work}/tmp/{kind};\n"
                       for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        return (f"daemon off;\nworker_processes 1;\npid {work}/nginx.pid;\nerror_log {work}/error.log;\n"
                "events { worker_connections 64; }\nhttp {\n"
                f"  access_log {work}/access.log;\n{temp}"
                "  types { application/json json; application/zip zip; application/gzip gz; }\n"
                "  default_type application/octet-stream;\n"
                f"  server {{\n    listen 127.0.0.1:{self.port};\n    root {root};\n"
                "    etag on;\n    gzip_static on;\n    gzip_vary on;\n"
                "    location = /index.json { add_header Cache-Control \"no-cache\"; }\n  }\n}\n")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(30)
        shutil.rmtree(self.work, ignore_errors=True)


def one_request(head):
    """The request head with "Connection: close": the answer then says so, and
    no client sends a second request on the connection (one that passed
    through unseen)."""
    end = head.index(b"\r\n\r\n")
    lines = [line for line in head[:end].split(b"\r\n") if not line.lower().startswith(b"connection:")]
    return b"\r\n".join(lines + [b"Connection: close"]) + head[end:]


class FaultProxy:
    """A proxy on 127.0.0.1 in front of a server: each connection carries one
    request (the server is asked to close it after its answer); the next one whose target starts with a path given to cut() is
    closed after that many bytes of the answer's body. Keeps what passed:
    (request head, response head, bytes to the client) per connection."""

    def __init__(self, server_port):
        self.server_port = server_port
        self.lock = threading.Lock()
        self.faults = []  # (path, body bytes let through)
        self.exchanges = []
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.base = f"http://127.0.0.1:{self.port}/"
        threading.Thread(target=self.accept, daemon=True).start()

    def cut(self, path, after):
        with self.lock:
            self.faults.append((path, after))

    def seen(self, path):
        """The exchanges whose request named `path`."""
        with self.lock:
            return [e for e in self.exchanges if e["request"].startswith(f"GET {path} ")]

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.carry, args=(client,), daemon=True).start()

    def carry(self, client):
        try:
            with client, socket.create_connection(("127.0.0.1", self.server_port)) as server:
                self.relay(client, server)
        except OSError:
            pass  # either side went away: so does the connection

    def relay(self, client, server):
        head = b""
        while b"\r\n\r\n" not in head:
            data = client.recv(65536)
            if not data:
                return
            head += data
        request = head.decode("latin-1")
        target = request.split(" ", 2)[1]
        limit = None
        exchange = {"request": request, "response": "", "toClient": 0}
        with self.lock:
            for i, (path, after) in enumerate(self.faults):
                if target.startswith(path):
                    limit = after
                    del self.faults[i]
                    break
            self.exchanges.append(exchange)
        server.sendall(one_request(head))
        answer = b""
        body = None  # bytes of the body so far, once the head has passed
        while True:
            data = server.recv(65536)
            if not data:
                return
            if body is None:
                answer += data
                end = answer.find(b"\r\n\r\n")
                if end >= 0:
                    exchange["response"] = answer[:end + 4].decode("latin-1")
                    body = len(answer) - end - 4
            else:
                body += len(data)
            if limit is not None and body is not None and body >= limit:
                keep = len(data) - (body - limit)
                client.sendall(data[:keep])
                exchange["toClient"] += keep
                return  # both connections close here
            client.sendall(data)
            exchange["toClient"] += len(data)

    def stop(self):
        self.listener.close()
