"""What the end-to-end tests of the store share: a private per-user world in
a temporary folder, a catalog folder served by the catalog tool, the real
program started in that world, its API and its event stream."""
import http.client
import io
import json
import os
import shutil
import signal
import subprocess
import tarfile
import tempfile
import threading
import time
import urllib.parse
import zipfile

BINARY = os.environ.get("LORVEX_BINARY", "")
NEXT_BINARY = os.environ.get("LORVEX_NEXT_BINARY", "")
CATALOG_TOOL = os.environ.get("LORVEX_CATALOG_TOOL", "")
DEMO_CATALOG = os.environ.get("LORVEX_DEMO_CATALOG", "")
SIGNED_BINARY = os.environ.get("LORVEX_SIGNED_BINARY", "")
TEST_KEYS = os.environ.get("LORVEX_TEST_KEYS", "")


def wait_for(condition, timeout=60, what="a condition"):
    until = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > until:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)


def demo_program(name):
    """The bytes of a demo app's program: it appends "NAME VERSION started" to
    $TMPDIR/lorvex-demo-apps.log when it runs."""
    with zipfile.ZipFile(os.path.join(DEMO_CATALOG, "files", "jotter-1.4.0.zip")) as archive:
        return archive.read(name)


def make_zip(path, files):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in files.items():
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.external_attr = (0o100755 if name.endswith(".exe") else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)


def make_tgz(path, files):
    with tarfile.open(path, "w:gz") as archive:
        for name, data in files.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = 0o755 if name.endswith(".exe") else 0o644
            archive.addfile(info, io.BytesIO(data))


def api(port, token, method, path, body=None):
    """One request to a running program's API: the status and the decoded JSON
    reply (None when empty). No token: no X-Token header."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    payload = None if body is None else json.dumps(body)
    headers = {"X-Token": token} if token else {}
    if payload is not None:
        headers["Content-Type"] = "application/json"
    connection.request(method, path, body=payload, headers=headers)
    response = connection.getresponse()
    data = response.read().decode()
    connection.close()
    return response.status, json.loads(data) if data.strip() else None


def port_of(address):
    return urllib.parse.urlsplit(address).port


def code_of(address):
    """The one-time code of a window address."""
    return urllib.parse.parse_qs(urllib.parse.urlsplit(address).query)["code"][0]


def open_session(address):
    """Trades a window address's one-time code for the session token, as the
    page does when it loads."""
    status, reply = api(port_of(address), None, "POST", "/api/session", {"code": code_of(address)})
    if status != 200:
        raise AssertionError(f"the window code of {address} was refused: {status} {reply}")
    return reply["token"]


class Catalog:
    """A catalog folder built by the catalog tool and served by it on 127.0.0.1."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(os.path.join(folder, "files"), exist_ok=True)
        self.proc = None
        self.base = None

    def publish(self, desktop, key=None):
        """Writes catalog.json with these desktop entries and builds index.json,
        signed with the private key file `key` when it is given."""
        with open(os.path.join(self.folder, "catalog.json"), "w") as f:
            json.dump({"desktop": desktop, "apps": []}, f)
        sign = ["--sign", key] if key else []
        subprocess.run([CATALOG_TOOL, "build", self.folder, *sign], check=True, capture_output=True)

    def serve(self):
        self.proc = subprocess.Popen([CATALOG_TOOL, "serve", self.folder], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        self.base = line.strip().split(" at ")[1]
        return self.base

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(30)


class World:
    """One user's folders: configuration (AppData), programs and key store
    (LOCALAPPDATA), desktop, temporary folder."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="lorvex-e2e-")
        self.env = dict(os.environ)
        self.env.update({
            "AppData": self.path("roaming"),
            "LOCALAPPDATA": self.path("local"),
            "XDG_DESKTOP_DIR": self.path("desktop"),
            "TMPDIR": self.path("tmp"),
            "DESKTOPAPP_NO_WINDOW": "1",
        })
        for variable in ("DESKTOPAPP_STAY", "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"):
            self.env.pop(variable, None)
        for folder in ("roaming", "local", "desktop", "tmp"):
            os.makedirs(self.path(folder))

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def config(self, *parts):
        return self.path("roaming", "Lorvex", *parts)

    def programs(self, *parts):
        return self.path("local", "Programs", *parts)

    def downloads(self):
        return self.path("local", "Lorvex", "downloads")

    def installed(self):
        with open(self.config("installed.json")) as f:
            return json.load(f)

    def launched(self):
        """Lines the demo apps wrote when they ran."""
        try:
            with open(self.path("tmp", "lorvex-demo-apps.log")) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def shortcuts(self, name):
        return [os.path.exists(self.path("local", "applications", name + ".desktop")),
                os.path.exists(self.path("desktop", name + ".desktop"))]

    def entry(self, name):
        path = self.path("local", "Lorvex", "uninstall", name.lower() + ".json")
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return json.load(f)

    def remove(self):
        shutil.rmtree(self.home, ignore_errors=True)


class Store:
    """The real program in a World, with its API and its event stream."""

    # "--portable": the program runs where it is built instead of installing
    # itself first; the self-install has tests of its own.
    def __init__(self, world, base, binary=BINARY, args=("--portable",), env=None):
        self.world = world
        environment = dict(world.env)
        environment["LORVEX_BASE"] = base
        environment.update(env or {})
        self.stderr = open(world.path(f"stderr-{time.monotonic_ns()}.txt"), "w")
        self.proc = subprocess.Popen([binary, *args], env=environment, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=self.stderr, text=True)
        line = self.proc.stdout.readline().strip()
        if not line.startswith("http://127.0.0.1:"):
            raise AssertionError(f"no window address: {line!r}")
        self.url = line
        self.port = port_of(line)
        self.token = open_session(line)
        self.events = []  # (name, data) in arrival order
        self.lock = threading.Lock()
        self.stream = None
        self.reader = threading.Thread(target=self._read_events, daemon=True)
        self.reader.start()
        wait_for(lambda: self.event_names().count("hello"), what="the hello event")

    def _read_events(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=600)
        connection.request("GET", f"/api/events?t={self.token}")
        response = connection.getresponse()
        self.stream = connection
        name = None
        try:
            for raw in response:
                line = raw.decode().rstrip("\n")
                if line.startswith("event: "):
                    name = line[7:]
                elif line.startswith("data: ") and name:
                    with self.lock:
                        self.events.append((name, line[6:]))
                    name = None
        except (OSError, http.client.HTTPException, ValueError):
            pass

    def event_names(self):
        with self.lock:
            return [name for name, _ in self.events]

    def states(self):
        with self.lock:
            return [json.loads(data) for name, data in self.events if name == "state"]

    def call(self, method, path, body=None):
        return api(self.port, self.token, method, path, body)

    def state(self):
        return self.call("GET", "/api/state")[1]

    def card(self, app_id, state=None):
        for card in (state or self.state())["desktop"]:
            if card["id"] == app_id:
                return card
        return None

    def jobs_seen(self, app_id):
        """The app's job in each pushed state and each "job" or "card" event
        about it, in arrival order."""
        with self.lock:
            events = list(self.events)
        seen = []
        for name, data in events:
            if name == "state":
                card = self.card(app_id, json.loads(data))
                seen.append(card and card["job"])
            elif name == "job":
                event = json.loads(data)
                if event["id"] == app_id:
                    seen.append(event["job"])
            elif name == "card":
                event = json.loads(data)
                if event["id"] == app_id and event["desktop"]:
                    seen.append(event["desktop"][0]["job"])
        return seen

    def job_phases(self, app_id, since=0):
        """The job phases of the app in what was pushed from `since` on (a
        count of jobs_seen), repeats folded: the order in which a window saw
        them, each with the last figures seen in it."""
        phases = []
        for job in self.jobs_seen(app_id)[since:]:
            if not job:
                continue
            seen = (job["phase"], job["done"], job["total"], job.get("error", ""))
            if phases and phases[-1][0] == job["phase"]:
                phases[-1] = seen
            else:
                phases.append(seen)
        return phases

    def wait_job(self, app_id, timeout=120):
        def ended():
            job = (self.card(app_id) or {}).get("job")
            return job if job and job["phase"] in ("done", "error") else None
        return wait_for(ended, timeout, f"the job of {app_id}")

    def install(self, app_id, timeout=120):
        since = len(self.jobs_seen(app_id))
        status, reply = self.call("POST", "/api/install", {"id": app_id})
        if status != 200:
            raise AssertionError(f"install {app_id}: {status} {reply}")
        job = self.wait_job(app_id, timeout)
        # The push of "done" may trail the state reply by a moment.
        wait_for(lambda: self.job_phases(app_id, since) and self.job_phases(app_id, since)[-1][0] == job["phase"],
                 what="the last phase's push")
        return job, self.job_phases(app_id, since)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(30)

    def stop(self):
        self.kill()
        self.proc.stdout.close()
        self.stderr.close()
