"""The program installing and removing itself, with the real program on
Linux: the first start from a downloads folder, the repair of a missing
entry, "--portable", "--uninstall" and which of the two wins.

    LORVEX_BINARY=build/linux/lorvex-desktop/lorvex python3 -m unittest -v selfinstall_test
"""
import json
import os
import shutil
import subprocess
import unittest

from world import BINARY, World, wait_for


@unittest.skipUnless(BINARY, "LORVEX_BINARY names the program to test")
class SelfInstall(unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.world.env["LORVEX_BASE"] = "http://127.0.0.1:9/"  # nothing listens there
        self.downloaded = self.world.path("Downloads", "lorvex")
        os.makedirs(os.path.dirname(self.downloaded))
        shutil.copy2(BINARY, self.downloaded)
        self.installed = self.world.programs("Lorvex", "lorvex")
        self.pids = []

    def tearDown(self):
        for pid in self.pids:
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        self.world.remove()

    def run_program(self, program, *args, timeout=60, cwd=None):
        return subprocess.run([program, *args], env=self.world.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=timeout, cwd=cwd)

    def instance(self):
        """The instance file of the copy that serves, once it is written."""
        def read():
            try:
                with open(self.world.config("instance.json")) as f:
                    return json.load(f)
            except (OSError, ValueError):
                return None
        found = wait_for(read, 60, "a serving copy")
        self.pids.append(found["pid"])
        return found

    def entry(self):
        return self.world.entry("Lorvex")

    def test_first_start_installs_and_hands_over(self):
        done = self.run_program(self.downloaded, "--some-flag", cwd=os.path.dirname(self.downloaded))
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stdout, "", "the installed copy serves, not this one")
        with open(self.installed, "rb") as f, open(BINARY, "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertTrue(os.access(self.installed, os.X_OK))
        self.assertEqual(self.world.shortcuts("Lorvex"), [True, True])
        entry = self.entry()
        self.assertEqual(list(entry.items()), [
            ("DisplayName", "Lorvex"), ("DisplayVersion", "1.0.0"), ("DisplayIcon", self.installed),
            ("Publisher", "Lorvex"), ("InstallLocation", self.world.programs("Lorvex")),
            ("UninstallString", f'"{self.installed}" --uninstall'), ("NoModify", 1), ("NoRepair", 1),
            ("EstimatedSize", entry["EstimatedSize"])])
        self.assertEqual(entry["EstimatedSize"], os.path.getsize(self.installed) // 1024)
        # The installed copy was started with the same arguments and serves.
        instance = self.instance()
        with open(f"/proc/{instance['pid']}/cmdline", "rb") as f:
            self.assertEqual(f.read().split(b"\0")[:-1], [self.installed.encode(), b"--some-flag"])
        # It works in its own folder, not in the downloads folder it was started from.
        self.assertEqual(os.path.realpath(f"/proc/{instance['pid']}/cwd"),
                         os.path.realpath(self.world.programs("Lorvex")))

    def test_the_installed_copy_repairs_a_missing_entry_and_nothing_else(self):
        self.assertEqual(self.run_program(self.downloaded).returncode, 0)
        pid = self.instance()["pid"]
        os.kill(pid, 9)
        os.remove(self.world.config("instance.json"))
        entry_file = self.world.path("local", "Lorvex", "uninstall", "lorvex.json")
        stamp = os.stat(entry_file).st_mtime_ns
        # With its entry present nothing is written.
        started = subprocess.Popen([self.installed], env=self.world.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        self.pids.append(started.pid)
        self.assertTrue(started.stdout.readline().startswith("http://127.0.0.1:"))
        self.assertEqual(os.stat(entry_file).st_mtime_ns, stamp)
        started.kill()
        started.wait()
        started.stdout.close()
        # With its entry deleted by hand, entry and shortcuts come back.
        os.remove(entry_file)
        os.remove(self.world.path("desktop", "Lorvex.desktop"))
        started = subprocess.Popen([self.installed], env=self.world.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        self.pids.append(started.pid)
        self.assertTrue(started.stdout.readline().startswith("http://127.0.0.1:"))
        self.assertIsNotNone(self.entry())
        self.assertEqual(self.world.shortcuts("Lorvex"), [True, True])
        started.kill()
        started.wait()
        started.stdout.close()

    def test_portable_touches_nothing(self):
        # "--uninstall" counts only as the whole command line.
        for args in (["--portable"], ["x", "--portable", "--uninstall"], ["--uninstall", "--portable"]):
            with self.subTest(args=args):
                started = subprocess.Popen([self.downloaded, *args], env=self.world.env, stdout=subprocess.PIPE,
                                           stderr=subprocess.DEVNULL, text=True)
                self.pids.append(started.pid)
                self.assertTrue(started.stdout.readline().startswith("http://127.0.0.1:"))
                started.kill()
                started.wait()
                started.stdout.close()
                self.assertFalse(os.path.exists(self.world.programs()))
                self.assertIsNone(self.entry())
                self.assertEqual(self.world.shortcuts("Lorvex"), [False, False])

    def test_switches_are_exact(self):
        # Other letter case or a slash is no switch: the program installs itself.
        done = self.run_program(self.downloaded, "--Portable", "/uninstall")
        self.assertEqual(done.returncode, 0)
        self.assertTrue(os.path.exists(self.installed))
        self.instance()

    def test_uninstall_removes_the_program_but_not_the_apps(self):
        self.assertEqual(self.run_program(self.downloaded).returncode, 0)
        os.kill(self.instance()["pid"], 9)
        # An app the program installed stays.
        app = self.world.programs("Jotter")
        os.makedirs(app)
        with open(os.path.join(app, "Jotter.exe"), "w") as f:
            f.write("app")
        done = self.run_program(self.installed, "--uninstall")
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stderr, "Lorvex: Lorvex has been removed from this computer.\n")
        self.assertIsNone(self.entry())
        self.assertEqual(self.world.shortcuts("Lorvex"), [False, False])
        self.assertFalse(os.path.exists(self.world.config()))
        # The folder goes once the process has ended.
        wait_for(lambda: not os.path.exists(self.world.programs("Lorvex")), 30, "the program's folder to go")
        self.assertTrue(os.path.exists(os.path.join(app, "Jotter.exe")))


    def test_uninstall_beside_the_running_store_ends_it_first_and_names_the_apps_that_stay(self):
        self.assertEqual(self.run_program(self.downloaded).returncode, 0)
        serving = self.instance()
        # An app that Lorvex installed: its folder with its note, and its entry.
        app = self.world.programs("Jotter")
        os.makedirs(app)
        with open(os.path.join(app, "Jotter.exe"), "w") as f:
            f.write("app")
        with open(os.path.join(app, ".lorvex-app"), "w") as f:
            json.dump({"id": "jotter"}, f)
        entries = self.world.path("local", "Lorvex", "uninstall")
        with open(os.path.join(entries, "jotter.json"), "w") as f:
            json.dump({"DisplayName": "Jotter", "DisplayVersion": "1.0", "DisplayIcon": os.path.join(app, "Jotter.exe"),
                       "Publisher": "Lorvex", "InstallLocation": app,
                       "UninstallString": f'"{self.installed}" --remove jotter'}, f)

        done = self.run_program(self.installed, "--uninstall", timeout=120)
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stderr, "Lorvex: Lorvex has been removed from this computer. These apps stay "
                                      "installed: Jotter. Install Lorvex again to update or remove them.\n")
        # The running copy ended (it held the program file), and the folder goes.
        wait_for(lambda: not os.path.exists(f"/proc/{serving['pid']}") or
                 open(f"/proc/{serving['pid']}/stat").read().split()[2] == "Z", 30, "the running copy to end")
        wait_for(lambda: not os.path.exists(self.world.programs("Lorvex")), 30, "the program's folder to go")

        # Installed again, Lorvex knows the app as its own.
        self.assertEqual(self.run_program(self.downloaded).returncode, 0)
        self.instance()
        self.assertIn("jotter", json.load(open(self.world.config("installed.json"))))


if __name__ == "__main__":
    unittest.main()
