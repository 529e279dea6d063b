"""The store with the real program against a catalog that the catalog tool
serves on 127.0.0.1: install, update, open and remove a zip app and a tar.gz
app, the program's own update and restart, "--remove ID", and what a kill
in the middle of a job leaves.

    LORVEX_BINARY=... LORVEX_NEXT_BINARY=... LORVEX_CATALOG_TOOL=... \\
    LORVEX_DEMO_CATALOG=... python3 -m unittest -v store_test
"""
import http.server
import json
import os
import subprocess
import threading
import time
import unittest

from world import (BINARY, api, CATALOG_TOOL, DEMO_CATALOG, NEXT_BINARY, Catalog, Store, World, demo_program,
                   make_tgz, make_zip, wait_for)

READY = bool(BINARY and CATALOG_TOOL and DEMO_CATALOG)


class SlowFolderServer:
    """Serves a folder on 127.0.0.1 like the catalog tool, but sends one file
    in small pieces spread over `seconds`."""

    def __init__(self, folder, slow_path, seconds):
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path = self.path.split("?")[0]
                try:
                    with open(os.path.join(folder, path.lstrip("/")), "rb") as f:
                        body = f.read()
                except OSError:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                pieces = 30 if path == slow_path else 1
                step = -(-len(body) // pieces)
                for at in range(0, len(body), step):
                    if outer.stopping.is_set():
                        return
                    self.wfile.write(body[at:at + step])
                    self.wfile.flush()
                    if pieces > 1:
                        time.sleep(seconds / pieces)

            def log_message(self, *args):
                pass

        self.stopping = threading.Event()
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()


def entry(app_id, name, version, file, **extra):
    return {"id": app_id, "name": name, "description": f"About {name}", "version": version,
            "files": {"windows": {"file": file, **extra}}}


@unittest.skipUnless(READY, "LORVEX_BINARY, LORVEX_CATALOG_TOOL and LORVEX_DEMO_CATALOG name what to test")
class Store_(unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.catalog = Catalog(self.world.path("catalog"))
        self.stores = []

    def tearDown(self):
        for store in self.stores:
            store.stop()
        self.catalog.stop()
        self.world.remove()

    def restarted(self, store):
        """The instance file of the copy that a restart of `store` started."""
        def read():
            try:
                with open(self.world.config("instance.json")) as f:
                    instance = json.load(f)
            except (OSError, ValueError):
                return None
            return instance if instance["pid"] != store.proc.pid else None
        return wait_for(read, 60, "the restarted program")

    def start(self, base=None, **kwargs):
        store = Store(self.world, base or self.catalog.base, **kwargs)
        self.stores.append(store)
        wait_for(lambda: store.state()["loaded"], what="the catalog")
        return store

    def round_trip(self, kind):
        """Install, update, open and remove one app packed as `kind`."""
        program = demo_program("Jotter.exe")
        pack = make_zip if kind == "zip" else make_tgz
        suffix = ".zip" if kind == "zip" else ".tar.gz"
        # The tar.gz app has one top folder, as such archives usually do.
        top = "" if kind == "zip" else "Jotter-1/"
        pack(os.path.join(self.catalog.folder, "files", "jotter-1" + suffix),
             {top + "Jotter.exe": program, top + "only-in-1.txt": b"first"})
        self.catalog.publish([entry("jotter", "Jotter", "1.0", "files/jotter-1" + suffix)])
        self.catalog.serve()
        store = self.start()
        self.assertEqual(store.card("jotter")["status"], "install")

        job, phases = store.install("jotter")
        self.assertEqual(job["phase"], "done", job)
        names = [phase for phase, *_ in phases]
        self.assertEqual(names, ["download", "verify", "install", "done"])
        _, done, total, _ = phases[0]
        self.assertGreater(done, 0)
        self.assertEqual(total, os.path.getsize(os.path.join(self.catalog.folder, "files", "jotter-1" + suffix)))

        folder = self.world.programs("Jotter")
        exec_path = os.path.join(folder, top, "Jotter.exe") if top else os.path.join(folder, "Jotter.exe")
        self.assertTrue(os.path.exists(exec_path))
        record = self.world.installed()["jotter"]
        self.assertEqual((record["name"], record["version"], record["dir"], record["exec"]),
                         ("Jotter", "1.0", folder, os.path.normpath(exec_path)))
        self.assertEqual(self.world.shortcuts("Jotter"), [True, True])
        registered = self.world.entry("Jotter")
        self.assertEqual(registered["DisplayVersion"], "1.0")
        self.assertEqual(registered["UninstallString"], f'"{BINARY}" --remove jotter')
        self.assertEqual(os.listdir(self.world.downloads()), [])
        self.assertEqual(store.card("jotter")["status"], "open")

        # A newer version replaces the folder whole.
        pack(os.path.join(self.catalog.folder, "files", "jotter-2" + suffix),
             {top + "Jotter.exe": program, top + "only-in-2.txt": b"second"})
        self.catalog.publish([entry("jotter", "Jotter", "2.0", "files/jotter-2" + suffix)])
        status, refreshed = store.call("POST", "/api/refresh", {})
        self.assertEqual(status, 200)
        self.assertEqual(store.card("jotter", refreshed)["status"], "update")
        job, phases = store.install("jotter")
        self.assertEqual(job["phase"], "done", job)
        self.assertFalse(os.path.exists(os.path.join(folder, top, "only-in-1.txt")))
        self.assertTrue(os.path.exists(os.path.join(folder, top, "only-in-2.txt")))
        self.assertEqual(self.world.installed()["jotter"]["version"], "2.0")
        self.assertEqual(sorted(os.listdir(self.world.programs())), ["Jotter"])

        # Open: the app really runs.
        self.assertEqual(store.call("POST", "/api/open", {"id": "jotter"}), (200, {"ok": True}))
        wait_for(lambda: "Jotter 1.4.0 started" in self.world.launched(), what="the app to run")

        # Remove: everything goes.
        status, after = store.call("POST", "/api/remove", {"id": "jotter"})
        self.assertEqual(status, 200)
        card = store.card("jotter", after)
        self.assertEqual((card["status"], card["job"]), ("install", None))
        self.assertFalse(os.path.exists(folder))
        self.assertEqual(self.world.installed(), {})
        self.assertEqual(self.world.shortcuts("Jotter"), [False, False])
        self.assertIsNone(self.world.entry("Jotter"))
        self.assertEqual(os.listdir(self.world.programs()), [])

    def test_a_zip_app_from_install_to_removal(self):
        self.round_trip("zip")

    def test_a_tar_gz_app_from_install_to_removal(self):
        self.round_trip("tar.gz")

    def test_the_demo_catalog_installs_opens_and_removes(self):
        self.catalog.folder = DEMO_CATALOG
        self.catalog.serve()
        store = self.start()
        for app_id in ("jotter", "sketchpad", "egg-timer"):
            with self.subTest(app=app_id):
                job, _ = store.install(app_id)
                self.assertEqual(job["phase"], "done", job)
                self.assertEqual(store.card(app_id)["status"], "open")
        self.assertEqual(store.card("lorvex-desktop")["status"], "self")
        for app_id, line in (("sketchpad", "Sketchpad 2.1.0 started"), ("egg-timer", "Egg Timer 1.2.0 started")):
            self.assertEqual(store.call("POST", "/api/open", {"id": app_id})[0], 200)
            wait_for(lambda: line in self.world.launched(), what=line)
        for app_id in ("jotter", "sketchpad", "egg-timer"):
            self.assertEqual(store.call("POST", "/api/remove", {"id": app_id})[0], 200)
        self.assertEqual(os.listdir(self.world.programs()), [])

    @unittest.skipUnless(NEXT_BINARY, "LORVEX_NEXT_BINARY names the program at a newer version")
    def test_self_update_and_restart(self):
        with open(NEXT_BINARY, "rb") as f:
            newer = f.read()
        make_zip(os.path.join(self.catalog.folder, "files", "lorvex-1.1.0.zip"), {"lorvex/lorvex": newer})
        self.catalog.publish([entry("lorvex-desktop", "Lorvex", "1.1.0", "files/lorvex-1.1.0.zip")])
        self.catalog.serve()
        # A "--portable" copy, which must stay one across the restart (not
        # install itself), then the installed copy.
        for where, args in ((self.world.path("Downloads", "lorvex"), ("--portable", "--x")),
                            (self.world.programs("Lorvex", "lorvex"), ())):
            with self.subTest(args=args):
                self.update_and_restart(where, args, newer)

    def update_and_restart(self, program, args, newer):
        os.makedirs(os.path.dirname(program), exist_ok=True)
        with open(BINARY, "rb") as f, open(program, "wb") as out:
            out.write(f.read())
        os.chmod(program, 0o755)
        store = Store(self.world, self.catalog.base, binary=program, args=args)
        self.stores.append(store)
        # Nobody asks: the first catalog read starts the update.
        wait_for(lambda: store.state()["selfReady"] == "1.1.0", 120, "the update to be in place")
        card = store.card("lorvex-desktop")
        self.assertEqual((card["status"], card["installed"], card["job"]["phase"]), ("self", "1.1.0", "done"))
        with open(program, "rb") as f:
            self.assertEqual(f.read(), newer)
        self.assertTrue(os.path.exists(program + ".old"))

        self.assertEqual(store.call("POST", "/api/restart", {}), (200, {"ok": True}))
        self.assertEqual(store.proc.wait(30), 0)
        # The new program starts detached; its instance file names it.
        instance = self.restarted(store)
        try:
            self.assertEqual(api(instance["port"], instance["token"], "GET", "/api/hello"),
                             (200, {"name": "Lorvex", "version": "1.1.0"}))
            # The same program with the same arguments.
            with open(f"/proc/{instance['pid']}/cmdline", "rb") as f:
                self.assertEqual(f.read().split(b"\0")[:-1], [program.encode(), *(a.encode() for a in args)])
            self.assertFalse(os.path.exists(program + ".old"))
            if args:
                self.assertFalse(os.path.exists(self.world.programs("Lorvex")), "a portable copy installs nothing")
                self.assertIsNone(self.world.entry("Lorvex"))
            else:
                # The installed copy's entry tells the new version.
                self.assertEqual(self.world.entry("Lorvex")["DisplayVersion"], "1.1.0")
        finally:
            os.kill(instance["pid"], 9)
            os.remove(self.world.config("instance.json"))

    def test_remove_from_the_command_line(self):
        program = demo_program("Jotter.exe")
        make_zip(os.path.join(self.catalog.folder, "files", "jotter.zip"), {"Jotter.exe": program})
        self.catalog.publish([entry("jotter", "Jotter", "1.0", "files/jotter.zip")])
        self.catalog.serve()
        store = self.start()
        self.assertEqual(store.install("jotter")[0]["phase"], "done")
        store.stop()
        with open(self.world.config("instance.json")) as f:
            instance = f.read()  # left by the killed store

        def remove(app_id, answer):
            done = subprocess.run([BINARY, "--remove", app_id], env=self.world.env, input=answer,
                                  capture_output=True, text=True, timeout=120)
            self.assertEqual(done.returncode, 0)
            self.assertEqual(done.stdout, "")
            return done.stderr

        self.assertEqual(remove("nothing", ""), "Lorvex: That app is already removed.\n")
        self.assertEqual(remove("jotter", "n\n"), "Lorvex: Remove Jotter from this computer? [y/N] ")
        self.assertEqual(remove("jotter", ""), "Lorvex: Remove Jotter from this computer? [y/N] ")
        self.assertIn("jotter", self.world.installed())
        self.assertTrue(os.path.exists(self.world.programs("Jotter")))
        self.assertEqual(remove("jotter", "y\n"),
                         "Lorvex: Remove Jotter from this computer? [y/N] Lorvex: Jotter has been removed.\n")
        self.assertEqual(self.world.installed(), {})
        self.assertFalse(os.path.exists(self.world.programs("Jotter")))
        self.assertIsNone(self.world.entry("Jotter"))
        with open(self.world.config("instance.json")) as f:
            self.assertEqual(f.read(), instance, "no server was started")

    def test_remove_from_the_command_line_beside_a_running_store(self):
        for name in ("Jotter", "Sketchpad"):
            make_zip(os.path.join(self.catalog.folder, "files", f"{name.lower()}.zip"),
                     {f"{name}.exe": demo_program("Jotter.exe")})
        self.catalog.publish([entry("jotter", "Jotter", "1.0", "files/jotter.zip"),
                              entry("sketchpad", "Sketchpad", "1.0", "files/sketchpad.zip")])
        self.catalog.serve()
        store = self.start()
        self.assertEqual(store.install("jotter")[0]["phase"], "done")

        # The question waits while the page installs another app.
        question = self.world.path("remove-stderr.txt")
        with open(question, "w") as stderr:
            remover = subprocess.Popen([BINARY, "--remove", "jotter"], env=self.world.env, stdin=subprocess.PIPE,
                                       stdout=subprocess.DEVNULL, stderr=stderr, text=True)
        self.addCleanup(lambda: remover.poll() is None and remover.kill())

        def asked():
            with open(question) as f:
                return "Remove Jotter from this computer?" in f.read()

        wait_for(asked, what="the question")
        self.assertEqual(store.install("sketchpad")[0]["phase"], "done")
        since = len(store.states())
        remover.communicate("y\n", timeout=120)
        self.assertEqual(remover.returncode, 0)
        with open(question) as f:
            self.assertTrue(f.read().endswith("Lorvex: Jotter has been removed.\n"))

        # The running store did it: its records, its page and the file agree.
        self.assertEqual(sorted(self.world.installed()), ["sketchpad"])
        self.assertEqual((store.card("jotter")["status"], store.card("sketchpad")["status"]), ("install", "open"))
        wait_for(lambda: any(store.card("jotter", state)["status"] == "install" for state in store.states()[since:]),
                 what="the page to hear of it")
        self.assertFalse(os.path.exists(self.world.programs("Jotter")))

    def test_a_kill_in_the_middle_of_a_job_leaves_old_or_new(self):
        # Many files make the install phase long enough to be cut.
        program = demo_program("Jotter.exe")

        def version(number):
            files = {"Jotter.exe": program, "version.txt": number.encode()}
            files.update({f"data/{number}/{i}.txt": os.urandom(512) for i in range(3000)})
            make_zip(os.path.join(self.catalog.folder, "files", f"big-{number}.zip"), files)
            self.catalog.publish([entry("big", "Big", number, f"files/big-{number}.zip")])

        self.catalog.serve()
        # A fresh install cut while unpacking, then updates cut while
        # unpacking and while downloading.
        for phase, number in (("install", "1"), ("install", "2"), ("download", "3")):
            with self.subTest(cut_in=phase, version=number):
                version(number)
                store = self.start()
                before = store.card("big")["installed"]
                since = len(store.jobs_seen("big"))
                self.assertEqual(store.call("POST", "/api/install", {"id": "big"})[0], 200)
                wait_for(lambda: any(p == phase for p, *_ in store.job_phases("big", since)), what=phase)
                store.kill()

                # What a kill leaves is the old app or the new one, never a mix.
                with open(self.world.config("installed.json")) if os.path.exists(
                        self.world.config("installed.json")) else open(os.devnull) as f:
                    text = f.read()
                records = json.loads(text) if text else {}
                folder = self.world.programs("Big")
                if os.path.exists(os.path.join(folder, "version.txt")):
                    with open(os.path.join(folder, "version.txt")) as f:
                        on_disk = f.read()
                    self.assertEqual(os.listdir(os.path.join(folder, "data")), [on_disk])
                    self.assertIn(on_disk, (before, number))
                    self.assertIn(records.get("big", {}).get("version", before), (before, number))

                # The next start clears what the killed job left and installs it cleanly.
                store = self.start()
                job, _ = store.install("big")
                self.assertEqual(job["phase"], "done", job)
                self.assertEqual(os.listdir(self.world.programs()), ["Big"])
                self.assertEqual(os.listdir(self.world.downloads()), [])
                self.assertEqual(self.world.installed()["big"]["version"], number)
                store.stop()

    def test_a_restart_waits_for_the_running_job(self):
        program = demo_program("Jotter.exe")
        make_zip(os.path.join(self.catalog.folder, "files", "slow.zip"),
                 {"Jotter.exe": program, "data.bin": os.urandom(256 * 1024)})
        self.catalog.publish([entry("slow", "Slow", "1", "files/slow.zip")])
        # The archive trickles in over about three seconds, so the restart
        # comes in the middle of the download.
        server = SlowFolderServer(self.catalog.folder, "/files/slow.zip", seconds=3)
        self.addCleanup(server.stop)
        store = self.start(base=server.base)
        since = len(store.jobs_seen("slow"))
        self.assertEqual(store.call("POST", "/api/install", {"id": "slow"})[0], 200)
        wait_for(lambda: any(p == "download" and done > 0 for p, done, *_ in store.job_phases("slow", since)),
                 what="the download to begin")
        self.assertEqual(store.call("POST", "/api/restart", {}), (200, {"ok": True}))
        self.assertEqual(store.proc.wait(120), 0)

        # The job ended before the process did: the app is whole and recorded.
        self.assertEqual(self.world.installed()["slow"]["version"], "1")
        self.assertTrue(os.path.exists(self.world.programs("Slow", "data.bin")))
        self.assertEqual(os.listdir(self.world.downloads()), [])
        os.kill(self.restarted(store)["pid"], 9)


if __name__ == "__main__":
    unittest.main()
