"""Install, update and concurrent-install figures of the real store program
against the standard tools, on the same archives in the same run.

    python3 bench/install.py --lorvex PROGRAM --catalog-tool TOOL [--data DIR] [--runs N] [--seed S]

bench/install.sh builds both programs and calls this. The archives are made
once from the seed and kept in DIR (build/bench-data/install) for later runs.

Every measurement starts a fresh store in a private world (AppData,
LOCALAPPDATA, XDG_DESKTOP_DIR and TMPDIR in a folder of its own) against the
catalog tool serving DIR/catalog on 127.0.0.1, with one open event stream as
a window would have. Times are taken here, when a "state" or "job" event
shows the job's phase; the tools are timed around their shell command. Each figure is
the median of N runs; ours and the tools take turns (ABBA), and the disk is
synced before every timed run so that one run's write-back does not fall into
the next.
"""
import argparse
import http.client
import itertools
import json
import os
import random
import resource
import shutil
import signal
import statistics
import subprocess
import tempfile
import threading
import time
import zipfile

GENERATOR = 2  # bump when the data below changes, so that old data is made anew

# id, name, version, seed, bytes of files, number of files
BIG = ("big", "Big App", "1.0", 200_000_000, 2000)
UPDATE = ("upd", "Update App", ("1.0", "2.0"), 75_000_000, 700)
FIVE = [(f"five-{n}", f"Five App {n}", "1.0", 40_000_000, 400) for n in range(1, 6)]


# ---- data ----

# Byte values squeezed towards the low end: machine code and tables use some
# bytes far more than others.
SKEW = bytes.maketrans(bytes(range(256)), bytes(int(256 * (b / 256.0) ** 2.2) for b in range(256)))


def binary_bytes(rng, size):
    """Like compiled code and its data: runs of skewed bytes, repeats of
    recent stretches within deflate's window, zero padding. Deflate level 6
    makes about 56% of it."""
    out = bytearray()
    while len(out) < size:
        r = rng.random()
        if r < 0.40 or len(out) < 1024:
            out += rng.randbytes(rng.randint(16, 400)).translate(SKEW)
        elif r < 0.90:
            n = rng.randint(8, 200)
            start = len(out) - rng.randint(n, min(len(out), 30000))
            out += out[start:start + n]
        else:
            out += bytes(rng.randint(4, 64))
    return bytes(out[:size])


class Words:
    def __init__(self):
        r = random.Random(99)
        self.words = [''.join(r.choices('abcdefghijklmnopqrstuvwxyz_', k=r.randint(2, 12))) for _ in range(3000)]
        self.words += ['{', '}', '(', ');', '=', 'return', 'function', 'const', 'if', 'this.', '\n', '\n  ', '"',
                       ':', ',', '0', '1', 'null', 'true']
        r.shuffle(self.words)
        self.weights = list(itertools.accumulate(1.0 / (i + 1) for i in range(len(self.words))))

    def text(self, rng, size):
        """Source-like text with a Zipf spread of words: deflate makes about 30%."""
        out = b''
        while len(out) < size:
            out += ' '.join(rng.choices(self.words, cum_weights=self.weights, k=size // 5 + 16)).encode()
        return out[:size]


def plan(rng, total, count, program):
    """(path, kind) and sizes of an app's files: a few large binaries and
    packs, many small scripts, styles and locale files, in nested folders."""
    sizes = [rng.lognormvariate(9.5, 1.6) for _ in range(count)]
    scale = total / sum(sizes)
    sizes = [max(1, int(s * scale)) for s in sizes]
    sizes[0] += total - sum(sizes)
    sizes.sort(reverse=True)
    # About one folder per dozen files, each below a random earlier one.
    folders = [""]
    for n in range(max(4, count // 12)):
        parent = rng.choice(folders)
        base = rng.choice(["lib", "res", "modules", "pkg", "locales", "assets", "dist", "plugins"])
        folders.append(f"{parent}{base}{n}/")
    files = []
    for i, size in enumerate(sizes):
        if i == 0:
            files.append((program, "binary", size))
            continue
        if size > 256 * 1024:
            kind = rng.choices(["binary", "media"], weights=[55, 45])[0]
        else:
            kind = rng.choices(["text", "binary", "media"], weights=[60, 25, 15])[0]
        ext = {"binary": [".dll", ".node", ".bin"], "media": [".pak", ".png", ".woff2", ".ogg"],
               "text": [".js", ".json", ".css", ".html", ".txt", ".xml"]}[kind]
        folder = rng.choice(folders)
        name = f"file{i}{rng.choice(ext)}"
        if kind == "binary" and rng.random() < 0.02:
            name = f"helper{i}.exe"
        files.append((folder + name, kind, size))
    return sorted(files)  # as a folder walk stores them


def make_zip(path, top, program, seed, total, count, words):
    """A zip of one top folder holding the app, deflated at level 6 (what zip
    tools use by default). Returns the byte mix of the content."""
    rng = random.Random(seed)
    mix = {"binary": 0, "media": 0, "text": 0}
    folders = set()
    part = path + ".part"
    with zipfile.ZipFile(part, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
        for name, kind, size in plan(rng, total, count, program):
            full = f"{top}/{name}"
            parents = full.split("/")[:-1]
            for depth in range(1, len(parents) + 1):
                folder = "/".join(parents[:depth]) + "/"
                if folder not in folders:
                    folders.add(folder)
                    info = zipfile.ZipInfo(folder, date_time=(2026, 1, 1, 0, 0, 0))
                    info.external_attr = (0o40755 << 16) | 0x10
                    archive.writestr(info, b"")
            if kind == "binary":
                data = binary_bytes(rng, size)
            elif kind == "media":
                data = rng.randbytes(size)
            else:
                data = words.text(rng, size)
            info = zipfile.ZipInfo(full, date_time=(2026, 1, 1, 0, 0, 0))
            info.external_attr = (0o100755 if full.endswith(".exe") else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data, compresslevel=6)
            mix[kind] += size
    os.replace(part, path)
    return mix


def entry(app_id, name, version, file):
    return {"id": app_id, "name": name, "description": f"About {name}", "version": version,
            "files": {"windows": {"file": file}}}


def prepare(data, seed, catalog_tool):
    """Makes the archives and two catalogs (the update app at 1.0 and at 2.0)
    unless the folder already holds those of this seed."""
    folder = os.path.join(data, "catalog")
    marker = os.path.join(data, "complete.json")
    wanted = {"generator": GENERATOR, "seed": seed}
    try:
        with open(marker) as f:
            made = json.load(f)
        if {k: made.get(k) for k in wanted} == wanted:
            return made
    except (OSError, ValueError):
        pass
    print(f"making the archives in {data} (seed {seed}; kept for later runs)", flush=True)
    shutil.rmtree(data, ignore_errors=True)
    os.makedirs(os.path.join(folder, "files"))
    words = Words()
    sizes = {}

    def build(app_id, name, version, total, count, app_seed):
        top = name.replace(" ", "") + "-" + version
        file = f"files/{app_id}-{version}.zip"
        mix = make_zip(os.path.join(folder, file), top, name.replace(" ", "") + ".exe", app_seed, total, count, words)
        sizes[file] = {"files": count, "bytes": total, "archive": os.path.getsize(os.path.join(folder, file)),
                       "mix": mix}
        print(f"  {file}: {count} files, {total / 1e6:.0f} MB -> {sizes[file]['archive'] / 1e6:.1f} MB", flush=True)
        return entry(app_id, name, version, file)

    app_id, name, version, total, count = BIG
    big = build(app_id, name, version, total, count, seed)
    app_id, name, versions, total, count = UPDATE
    updates = [build(app_id, name, v, total, count, seed + 1 + i) for i, v in enumerate(versions)]
    five = [build(a, n, v, t, c, seed + 10 + i) for i, (a, n, v, t, c) in enumerate(FIVE)]

    for label, update in (("v1", updates[0]), ("v2", updates[1])):
        source = os.path.join(data, f"catalog-{label}.json")
        with open(source, "w") as f:
            json.dump({"desktop": [big, update, *five], "apps": []}, f, indent=1)
        subprocess.run([catalog_tool, "build", folder, source], check=True, capture_output=True)
        os.replace(os.path.join(folder, "index.json"), os.path.join(data, f"index-{label}.json"))
    made = dict(wanted, archives=sizes)
    with open(marker, "w") as f:
        json.dump(made, f, indent=1)
    return made


def use_catalog(data, label):
    folder = os.path.join(data, "catalog")
    shutil.copyfile(os.path.join(data, f"index-{label}.json"), os.path.join(folder, "index.json.tmp"))
    os.replace(os.path.join(folder, "index.json.tmp"), os.path.join(folder, "index.json"))


def catalog_entry(data, label, app_id):
    with open(os.path.join(data, f"index-{label}.json")) as f:
        for app in json.load(f)["desktop"]:
            if app["id"] == app_id:
                return app
    raise KeyError(app_id)


# ---- the programs ----

class CatalogServer:
    def __init__(self, tool, folder):
        self.proc = subprocess.Popen([tool, "serve", folder], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True)
        self.base = self.proc.stdout.readline().strip().split(" at ")[1]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(30)


class World:
    """One user's private folders."""

    def __init__(self, parent):
        os.makedirs(parent, exist_ok=True)
        self.home = tempfile.mkdtemp(prefix="world-", dir=parent)
        self.env = dict(os.environ)
        for variable in ("DESKTOPAPP_STAY", "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            self.env.pop(variable, None)
        self.env.update({"AppData": self.path("roaming"), "LOCALAPPDATA": self.path("local"),
                         "XDG_DESKTOP_DIR": self.path("desktop"), "TMPDIR": self.path("tmp"),
                         "DESKTOPAPP_NO_WINDOW": "1"})
        for folder in ("roaming", "local", "desktop", "tmp", "tools"):
            os.makedirs(self.path(folder))

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def remove(self):
        shutil.rmtree(self.home, ignore_errors=True)


class Store:
    """The real program in a world, with one event stream read on a thread:
    the arrival time of each job phase per app, and how many states came."""

    def __init__(self, program, world, base):
        env = dict(world.env, LORVEX_BASE=base)
        self.proc = subprocess.Popen([program, "--portable"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline().strip()
        if not line.startswith("http://127.0.0.1:"):
            raise RuntimeError(f"the store printed no window address: {line!r}")
        self.port = int(line.split(":")[2].split("/")[0])
        self.token = self._open_session(line.split("?code=")[1])
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.connected = False
        self.states = 0
        self.download_states = 0
        self.phases = {}  # app id -> {phase: (first arrival time, the store's CPU seconds then)}
        self.last = {}  # app id -> last job seen
        threading.Thread(target=self._read, daemon=True).start()
        # The first push may come before the stream is open: ask until loaded.
        until = time.monotonic() + 60
        while not self.request("GET", "/api/state")["loaded"]:
            if time.monotonic() > until:
                raise RuntimeError("the store did not load the catalog")
            time.sleep(0.02)
        self.wait(lambda: self.connected, 60, "the event stream")

    def _read(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=3600)
        connection.request("GET", f"/api/events?t={self.token}")
        response = connection.getresponse()
        with self.lock:
            self.connected = True
            self.changed.notify_all()
        name = None
        try:
            for raw in response:
                line = raw.decode().rstrip("\n")
                if line.startswith("event: "):
                    name = line[7:]
                elif line.startswith("data: ") and name in ("state", "job"):
                    now = (time.monotonic(), self.cpu())
                    data = json.loads(line[6:])
                    # A state carries every card's job; a job event the one app's.
                    jobs = [(card["id"], card.get("job")) for card in data["desktop"]] if name == "state" \
                        else [(data["id"], data["job"])]
                    with self.lock:
                        self.states += 1
                        downloading = False
                        for app_id, job in jobs:
                            if not job:
                                continue
                            self.phases.setdefault(app_id, {}).setdefault(job["phase"], now)
                            self.last[app_id] = job
                            downloading = downloading or job["phase"] == "download"
                        if downloading:
                            self.download_states += 1
                        self.changed.notify_all()
        except (OSError, http.client.HTTPException, ValueError):
            pass

    def wait(self, condition, timeout, what):
        with self.lock:
            if not self.changed.wait_for(condition, timeout):
                raise RuntimeError(f"timed out waiting for {what}")

    def _open_session(self, code):
        """The session token for the printed window address's one-time code, as the page trades it."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        connection.request("POST", "/api/session", body=json.dumps({"code": code}),
                           headers={"Content-Type": "application/json"})
        response = connection.getresponse()
        data = response.read()
        connection.close()
        if response.status != 200:
            raise RuntimeError(f"the window code was refused: {response.status} {data[:200]!r}")
        return json.loads(data)["token"]

    def request(self, method, path, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        headers = {"X-Token": self.token}
        if body is not None:
            headers["Content-Type"] = "application/json"
        connection.request(method, path, body=None if body is None else json.dumps(body), headers=headers)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        if response.status != 200:
            raise RuntimeError(f"{method} {path} {body}: {response.status} {data[:200]!r}")
        return json.loads(data)

    def install(self, app_id):
        """Sends the install request; the time and CPU seconds just before it."""
        with self.lock:
            self.phases.pop(app_id, None)
        started = (time.monotonic(), self.cpu())
        self.request("POST", "/api/install", {"id": app_id})
        return started

    def cpu(self):
        """User and system seconds of the store process so far (all threads)."""
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS

    def finished(self, app_id, timeout=1800):
        """Arrival times and CPU seconds of the app's phases once its job has
        ended in "done"."""
        self.wait(lambda: any(p in self.phases.get(app_id, {}) for p in ("done", "error")), timeout,
                  f"the job of {app_id}")
        with self.lock:
            if "done" not in self.phases[app_id]:
                raise RuntimeError(f"the job of {app_id} failed: {self.last.get(app_id)}")
            return dict(self.phases[app_id])

    def memory(self):
        """(VmRSS, VmHWM) in KiB."""
        values = {}
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("VmRSS", "VmHWM"):
                    values[key] = int(rest.split()[0])
        return values["VmRSS"], values["VmHWM"]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait(30)
        self.proc.stdout.close()


TICKS = os.sysconf("SC_CLK_TCK")


class Sample:
    """Wall and CPU (user + system) seconds of one run."""

    def __init__(self, wall, cpu):
        self.wall, self.cpu = wall, cpu

    @staticmethod
    def between(start, end):
        return Sample(end[0] - start[0], end[1] - start[1])


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def sync():
    subprocess.run(["sync"], check=True)


def timed_steps(commands):
    """Each command's Sample, run one after another after one sync."""
    sync()
    samples = []
    for command in commands:
        started = (time.monotonic(), children_cpu())
        subprocess.run(["sh", "-c", command], check=True)
        samples.append(Sample.between(started, (time.monotonic(), children_cpu())))
    return samples


def q(text):
    return "'" + text.replace("'", "'\\''") + "'"


# ---- the measurements ----

def install_big(args, server, data):
    """Ours: POST to "done" in a fresh world and store. Tools: curl -o,
    sha256sum -c, unzip -q, mv. Plus the store's peak resident size."""
    app_id = BIG[0]
    app = catalog_entry(data, "v1", app_id)
    url = server.base + app["files"]["windows"]["file"]
    r = {"ours": [], "tools": [], "steps": [], "phases": [], "peak": [], "start": [], "pushes": []}

    def run_ours():
        world = World(os.path.join(data, "runs"))
        store = Store(args.lorvex, world, server.base)
        try:
            r["start"].append(store.memory()[0])
            sync()
            begun = store.install(app_id)
            seen = store.finished(app_id)
            r["peak"].append(store.memory()[1])
            r["ours"].append(Sample.between(begun, seen["done"]))
            r["phases"].append({phase: Sample.between(begun, at) for phase, at in seen.items()})
            r["pushes"].append(store.download_states)
        finally:
            store.stop()
            world.remove()

    def run_tools():
        world = World(os.path.join(data, "runs"))
        try:
            archive = world.path("tools", "big.zip")
            stage = world.path("tools", "BigApp.new")
            final = world.path("local", "Programs", "BigApp")
            os.makedirs(os.path.dirname(final))
            check = f"{app['files']['windows']['sha256']}  {archive}"
            steps = timed_steps([f"curl -s -f -o {q(archive)} {q(url)}",
                                 f"echo {q(check)} | sha256sum -c --quiet -",
                                 f"unzip -q {q(archive)} -d {q(stage)}",
                                 f"mv {q(stage)} {q(final)}"])
            r["tools"].append(Sample(sum(s.wall for s in steps), sum(s.cpu for s in steps)))
            r["steps"].append(steps)
        finally:
            world.remove()

    for run in range(args.runs):
        for step in ((run_ours, run_tools) if run % 2 == 0 else (run_tools, run_ours)):
            step()
    return r


def update(args, server, data):
    """Ours: from the "install" phase to "done" while replacing the app's
    folder (versions 1.0 and 2.0 take turns). Tools: unzip -q of the same
    archive into a fresh folder, then what else an update does: the old
    folder (written and synced before, as an installed app's is) renamed
    away, the new one renamed in, the old one deleted with rm -rf."""
    app_id = UPDATE[0]
    world = World(os.path.join(data, "runs"))
    r = {"ours": [], "whole": [], "unzip": [], "renames": [], "rm": [], "tools": []}
    try:
        use_catalog(data, "v1")
        store = Store(args.lorvex, world, server.base)
        try:
            store.install(app_id)
            store.finished(app_id)
        finally:
            store.stop()
        for run in range(args.runs):
            label = "v2" if run % 2 == 0 else "v1"
            use_catalog(data, label)
            archive = os.path.join(data, "catalog", catalog_entry(data, label, app_id)["files"]["windows"]["file"])
            other = catalog_entry(data, "v1" if label == "v2" else "v2", app_id)["files"]["windows"]["file"]
            out = world.path("tools", "UpdateApp")

            def run_ours():
                store = Store(args.lorvex, world, server.base)
                try:
                    sync()
                    begun = store.install(app_id)
                    seen = store.finished(app_id)
                    r["ours"].append(Sample.between(seen["install"], seen["done"]))
                    r["whole"].append(Sample.between(begun, seen["done"]))
                finally:
                    store.stop()

            def run_unzip():
                for folder in (out, out + ".new", out + ".old"):
                    shutil.rmtree(folder, ignore_errors=True)
                subprocess.run(["unzip", "-q", os.path.join(data, "catalog", other), "-d", out], check=True)
                steps = timed_steps([f"unzip -q {q(archive)} -d {q(out + '.new')}",
                                     f"mv {q(out)} {q(out + '.old')} && mv {q(out + '.new')} {q(out)}",
                                     f"rm -rf {q(out + '.old')}"])
                for key, step in zip(("unzip", "renames", "rm"), steps):
                    r[key].append(step)
                r["tools"].append(Sample(sum(s.wall for s in steps), sum(s.cpu for s in steps)))
                shutil.rmtree(out, ignore_errors=True)

            for step in ((run_ours, run_unzip) if run % 2 == 0 else (run_unzip, run_ours)):
                step()
    finally:
        use_catalog(data, "v1")
        world.remove()
    return r


def five(args, server, data):
    """Five apps: five POSTs back to back against one at a time, each in a
    fresh world and store; first POST to the last "done"."""
    ids = [f[0] for f in FIVE]
    r = {"together": [], "one_by_one": [], "peak": []}

    def run(parallel):
        world = World(os.path.join(data, "runs"))
        store = Store(args.lorvex, world, server.base)
        try:
            sync()
            if parallel:
                begun = [store.install(app_id) for app_id in ids]
                ends = [store.finished(app_id)["done"] for app_id in ids]
                r["together"].append(Sample.between(begun[0], max(ends)))
                r["peak"].append(store.memory()[1])
            else:
                first = None
                for app_id in ids:
                    start = store.install(app_id)
                    first = first or start
                    last = store.finished(app_id)["done"]
                r["one_by_one"].append(Sample.between(first, last))
        finally:
            store.stop()
            world.remove()

    for n in range(args.runs):
        for parallel in ((True, False) if n % 2 == 0 else (False, True)):
            run(parallel)
    return r


def median(values):
    return statistics.median(values) if values else float("nan")


def line(label, samples, note=""):
    """One row: every run's wall time, then the medians of wall and CPU."""
    walls = ", ".join(f"{s.wall:.3f}" for s in samples)
    print(f"   {label:<12} wall {walls} s;  median wall {median([s.wall for s in samples]):.3f} s, "
          f"cpu {median([s.cpu for s in samples]):.3f} s{note}")


def ratios(label, ours, theirs):
    wall = median([s.wall for s in ours]) / median([s.wall for s in theirs])
    cpu = median([s.cpu for s in ours]) / median([s.cpu for s in theirs])
    print(f"   {label}: wall {wall:.2f}, cpu {cpu:.2f}")
    return wall


def verdict(met):
    return "met" if met else "MISSED"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lorvex", required=True)
    parser.add_argument("--catalog-tool", required=True)
    parser.add_argument("--data", default="build/bench-data/install")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seed", type=int, default=2026)
    parser.add_argument("--only", choices=["install", "update", "five"], action="append")
    args = parser.parse_args()
    args.runs = max(1, args.runs)
    data = os.path.abspath(args.data)
    made = prepare(data, args.seed, os.path.abspath(args.catalog_tool))
    shutil.rmtree(os.path.join(data, "runs"), ignore_errors=True)
    use_catalog(data, "v1")
    server = CatalogServer(args.catalog_tool, os.path.join(data, "catalog"))
    wanted = args.only or ["install", "update", "five"]
    load = os.getloadavg()
    print(f"load before: {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} on {os.cpu_count()} cores; "
          f"{args.runs} runs each, ours and the tools in turns; seed {args.seed}")
    print("wall times are what a user waits; on a loaded machine the CPU times (user + system, "
          "all threads) are the steadier figure")
    for file, about in sorted(made["archives"].items()):
        mix = about["mix"]
        print(f"  {file}: {about['files']} files, {about['bytes'] / 1e6:.0f} MB "
              f"(binary {mix['binary'] / about['bytes']:.0%}, incompressible {mix['media'] / about['bytes']:.0%}, "
              f"text {mix['text'] / about['bytes']:.0%}), archive {about['archive'] / 1e6:.1f} MB", flush=True)
    try:
        if "install" in wanted:
            r = install_big(args, server, data)
            print("\n1. install of the 200 MB app, POST to \"done\", against curl -o + sha256sum -c + unzip -q + mv")
            line("ours", r["ours"])
            line("tools", r["tools"])
            for phase in ("verify", "install"):
                line(f"ours, to {phase}", [p[phase] for p in r["phases"]])
            for i, tool in enumerate(("curl", "sha256sum", "unzip", "mv")):
                line(f"  {tool}", [steps[i] for steps in r["steps"]])
            allowed = [int(p["verify"].wall / 0.15) + 1 for p in r["phases"]]
            print(f"   states pushed during the download: {', '.join(map(str, r['pushes']))} "
                  f"(one per 150 ms would allow {', '.join(map(str, allowed))})")
            ratio = ratios("ours/tools", r["ours"], r["tools"])
            # coreutils' sha256sum has no SHA extensions; the store's libcrypto does.
            unhashed = [Sample(t.wall - steps[1].wall, t.cpu - steps[1].cpu) for t, steps in zip(r["tools"], r["steps"])]
            ratios("ours/tools without sha256sum", r["ours"], unhashed)
            print(f"   target ours/tools <= 0.90 (wall): {verdict(ratio <= 0.9)}")
            peak = max(r["peak"]) / 1024
            print(f"   store's peak resident size (VmHWM): {', '.join(f'{p / 1024:.1f}' for p in r['peak'])} MiB; "
                  f"after start (VmRSS): {', '.join(f'{p / 1024:.1f}' for p in r['start'])} MiB")
            print(f"   target peak < 24 MiB: {verdict(peak < 24)} ({peak:.1f} MiB)", flush=True)
        if "update" in wanted:
            r = update(args, server, data)
            print("\n2. update of the 75 MB app, \"install\" phase to \"done\", against unzip -q into a fresh folder;")
            print("   also the whole swap by tools: unzip -q, mv old away and new in, rm -rf old (synced before)")
            line("ours", r["ours"])
            line("whole job", r["whole"])
            line("unzip", r["unzip"])
            line("  mv, mv", r["renames"])
            line("  rm -rf old", r["rm"])
            line("all three", r["tools"])
            ratios("ours/unzip", r["ours"], r["unzip"])
            ratios("ours/all three", r["ours"], r["tools"])
            wall = median([s.wall for s in r["ours"]])
            print(f"   target < 0.5 s (wall): {verdict(wall < 0.5)} ({wall:.3f} s; "
                  f"cpu {median([s.cpu for s in r['ours']]):.3f} s)", flush=True)
        if "five" in wanted:
            r = five(args, server, data)
            print("\n3. five 40 MB apps, first POST to the last \"done\": five POSTs back to back against one at a time")
            line("together", r["together"])
            line("one by one", r["one_by_one"])
            ratios("together/one by one", r["together"], r["one_by_one"])
            print(f"   store's peak resident size with five jobs: {', '.join(f'{p / 1024:.1f}' for p in r['peak'])} MiB")
    finally:
        server.stop()
        shutil.rmtree(os.path.join(data, "runs"), ignore_errors=True)
    load = os.getloadavg()
    print(f"\nload after: {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")


if __name__ == "__main__":
    main()
