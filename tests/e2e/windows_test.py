"""The Windows program end to end under Wine, headless, in a fresh prefix (a
copy of the one scripts/wine-prefix boots for the build): the first start
from a downloads folder installs it, the installed copy
installs, updates, opens and removes the demo apps through its API, updates
itself and restarts with the same arguments, "--portable" touches nothing,
"--remove" and "--uninstall" do their part, and the folder's removal is not
misled by its path. Libraries planted beside the download never load, and
the programs it starts work in folders of their own; last, the program built
with publisher keys takes a signed catalog, updates itself from it and
refuses a changed one. The steps build on each other, in order.

    LORVEX_EXE=build/windows/lorvex-desktop/Lorvex.exe LORVEX_NEXT_EXE=... \\
    LORVEX_DEMO_CATALOG=build/windows/demo-catalog LORVEX_POWERSHELL=.../powershell.exe \\
    LORVEX_E2E_PREFIX=build/windows/wineprefix-e2e LORVEX_PLANTED_LIBRARY=.../planted_library.dll \\
    LORVEX_OBJDUMP=x86_64-w64-mingw32-objdump python3 -m unittest -v windows_test
"""
import base64
import glob
import gzip
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

from nginx import FaultProxy, Nginx
from world import api, wait_for

EXE = os.environ.get("LORVEX_EXE", "")
NEXT_EXE = os.environ.get("LORVEX_NEXT_EXE", "")
SIGNED_EXE = os.environ.get("LORVEX_SIGNED_EXE", "")
TEST_KEYS = os.environ.get("LORVEX_TEST_KEYS", "")
DEMO = os.environ.get("LORVEX_DEMO_CATALOG", "")
POWERSHELL = os.environ.get("LORVEX_POWERSHELL", "")
PREFIX = os.environ.get("LORVEX_E2E_PREFIX", "")
PLANTED = os.environ.get("LORVEX_PLANTED_LIBRARY", "")
OBJDUMP = os.environ.get("LORVEX_OBJDUMP", "")
READY = all((EXE, NEXT_EXE, DEMO, POWERSHELL, PREFIX, PLANTED)) and shutil.which("wine") is not None
# The libraries the program once imported at start that are not among the
# system's KnownDLLs: Windows looks for each beside the program first.
PLANTED_NAMES = ("VERSION.dll", "WINHTTP.dll", "bcrypt.dll", "MSWSOCK.dll")
# What Windows always loads from the system folder, whatever lies beside a program.
KNOWN_DLLS = {"advapi32", "clbcatq", "combase", "comdlg32", "coml2", "difxapi", "gdi32", "gdiplus", "imagehlp",
              "imm32", "kernel32", "msctf", "msvcrt", "normaliz", "nsi", "ole32", "oleaut32", "psapi", "rpcrt4",
              "sechost", "setupapi", "shcore", "shell32", "shlwapi", "user32", "wldap32", "ws2_32"}
UNINSTALL = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall"
WINE_PREFIX_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wine-prefix")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Wine:
    """A fresh prefix with one persistent wineserver, headless."""

    def __init__(self, prefix):
        self.prefix = os.path.abspath(prefix)
        self.env = dict(os.environ)
        # Windows takes a library beside the program before the system's; Wine
        # does so only for the ones it is told to prefer a native copy of.
        self.env.update({"WINEPREFIX": self.prefix, "WINEDEBUG": "-all",
                         "WINEDLLOVERRIDES": "mscoree,mshtml=;version,winhttp,bcrypt,mswsock=n,b", "DISPLAY": ""})
        for variable in ("DESKTOPAPP_STAY", "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "LORVEX_BASE"):
            self.env.pop(variable, None)
        # A copy of the prefix that scripts/wine-prefix booted once for the
        # build (it boots one when there is none).
        subprocess.run([WINE_PREFIX_SCRIPT, "copy", self.prefix], env=self.env, timeout=600, check=True)
        # The server lives on, holding whatever it was given: no pipes for it.
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        subprocess.run(["wineserver", "-p"], env=self.env, timeout=60, **quiet)
        self.user = os.environ.get("USER") or os.environ.get("LOGNAME") or "root"
        if not os.path.isdir(self.drive("users", self.user)):
            self.user = [u for u in os.listdir(self.drive("users")) if u != "Public"][0]
        # Wine links the user's folders to the real home folder; the downloads
        # folder, where the test leaves a program and planted libraries, is
        # made the prefix's own.
        downloads = self.home("Downloads")
        if os.path.islink(downloads):
            os.unlink(downloads)
        os.makedirs(downloads, exist_ok=True)

    def drive(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)

    def home(self, *parts):
        return self.drive("users", self.user, *parts)

    def local(self, *parts):
        return self.home("AppData", "Local", *parts)

    def roaming(self, *parts):
        return self.home("AppData", "Roaming", *parts)

    def windows_path(self, linux_path):
        relative = os.path.relpath(linux_path, self.drive())
        return "C:\\" + relative.replace("/", "\\")

    def run(self, program, *args, env=None, timeout=120, cwd=None):
        """Runs `program`; with `cwd`, a folder in the prefix, it starts there, as
        a program opened from a folder window does."""
        environment = dict(self.env)
        environment.update(env or {})
        # Output goes through files: a program started from this one may
        # inherit the streams and outlive it, and a pipe would wait for it.
        with open(os.path.join(self.prefix, "out.txt"), "w+") as out, \
                open(os.path.join(self.prefix, "err.txt"), "w+") as err:
            proc = subprocess.run(["wine", self.windows_path(program), *args], env=environment, cwd=cwd,
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=timeout)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(proc.args, proc.returncode, out.read(), err.read())

    def reg(self, key):
        """The values of a registry key as {name: data text}, or None when it is missing."""
        for attempt in range(2):
            done = subprocess.run(["wine", "reg", "query", key], env=dict(self.env, LANG="C.UTF-8"),
                                  capture_output=True, text=True, timeout=120)
            if done.returncode == 0 or "Unable to find" in done.stdout + done.stderr:
                break
            # reg.exe did not answer at all (it says so when the key is missing): the
            # tool failed, not the program, and says how here.
            print(f"reg query {key} failed ({done.returncode}): {done.stdout!r} {done.stderr!r}", file=sys.stderr)
        else:
            raise AssertionError(f"reg query {key} failed twice; see above")
        if done.returncode != 0:
            return None
        values = {}
        for line in done.stdout.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2] if len(parts) == 3 else ""
        return values

    def set_local_app_data(self, path):
        subprocess.run(["wine", "reg", "add", r"HKCU\Volatile Environment", "/v", "LOCALAPPDATA", "/d", path, "/f"],
                       env=dict(self.env, LANG="C.UTF-8"), capture_output=True, timeout=120, check=True)

    def stop_all(self, restart=True):
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60, **quiet)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=60, **quiet)
        if restart:
            subprocess.run(["wineserver", "-p"], env=self.env, timeout=60, **quiet)


class Catalog:
    """A static catalog folder whose index.json and index.json.gz (as the
    catalog tool writes them) the test writes, served by nginx behind a proxy
    that can cut an answer short."""

    def __init__(self, folder):
        self.folder = folder
        self.published = 0
        self.nginx = Nginx(folder)
        self.proxy = FaultProxy(self.nginx.port)
        self.base = self.proxy.base

    def publish(self, desktop, key=None):
        """Writes index.json, and index.json.sig signed by `openssl dgst` with
        the private key file `key` when it is given."""
        for app in desktop:
            file = app["files"]["windows"]
            path = os.path.join(self.folder, file["file"])
            file.update({"size": os.path.getsize(path), "sha256": sha256(path)})
        text = json.dumps({"desktop": desktop, "apps": []}).encode()
        # nginx names a file by its time (to the second) and size: each
        # version gets a later time, so that no two share a name.
        self.published = max(self.published + 1, int(time.time()))
        for name, data in (("index.json.gz", gzip.compress(text, mtime=0)), ("index.json", text)):
            path = os.path.join(self.folder, name)
            with open(path + ".tmp", "wb") as f:
                f.write(data)
            os.chmod(path + ".tmp", 0o644)
            os.utime(path + ".tmp", (self.published, self.published))
            os.replace(path + ".tmp", path)
        if key:
            index = os.path.join(self.folder, "index.json")
            subprocess.run(["openssl", "dgst", "-sha256", "-sign", key, "-out", index + ".sig", index], check=True,
                           capture_output=True)

    def stop(self):
        self.proxy.stop()
        self.nginx.stop()


def app(app_id, name, version, file):
    return {"id": app_id, "name": name, "description": f"About {name}", "version": version,
            "files": {"windows": {"file": file}}}


@unittest.skipUnless(READY, "LORVEX_EXE, LORVEX_NEXT_EXE, LORVEX_DEMO_CATALOG, LORVEX_POWERSHELL and "
                            "LORVEX_E2E_PREFIX name what to test, and wine must be installed")
class WindowsProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.wine = Wine(PREFIX)
        # Wine has no PowerShell: a stand-in that records its arguments sits
        # where the program looks for the system's.
        target = cls.wine.drive("windows", "system32", "WindowsPowerShell", "v1.0", "powershell.exe")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(POWERSHELL, target)
        cls.ps_log = cls.wine.drive("ps.log")
        cls.folder_log = cls.wine.drive("folders.log")
        cls.folder = os.path.join(cls.wine.prefix, "catalog")
        shutil.copytree(DEMO, cls.folder)
        shutil.copy2(NEXT_EXE, os.path.join(cls.folder, "Lorvex.exe"))
        cls.catalog = Catalog(cls.folder)
        cls.env = {"LORVEX_BASE": cls.catalog.base, "DESKTOPAPP_NO_WINDOW": "1",
                   "LORVEX_PS_LOG": cls.wine.windows_path(cls.ps_log),
                   "LORVEX_FOLDER_LOG": cls.wine.windows_path(cls.folder_log)}
        cls.downloads = cls.wine.home("Downloads")
        cls.installed = cls.wine.local("Programs", "Lorvex", "Lorvex.exe")
        cls.demo = [app("jotter", "Jotter", "1.4.0", "files/jotter-1.4.0.zip"),
                    app("sketchpad", "Sketchpad", "2.1.0", "files/sketchpad-2.1.0.tar.gz"),
                    app("egg-timer", "Egg Timer", "1.1.0", "old/egg-timer-1.1.0.zip")]
        cls.catalog.publish(cls.demo)

    @classmethod
    def tearDownClass(cls):
        cls.wine.stop_all(restart=False)
        cls.catalog.stop()
        # LORVEX_E2E_KEEP=1 leaves the prefix, with the program's log, for a look after a failure.
        if not os.environ.get("LORVEX_E2E_KEEP"):
            shutil.rmtree(cls.wine.prefix, ignore_errors=True)

    # ---- helpers ----

    def scripts(self):
        """The scripts the stand-in PowerShell ran, decoded."""
        try:
            with open(self.ps_log, encoding="utf-8") as f:
                runs = f.read().split("\n\n")
        except FileNotFoundError:
            return []
        decoded = []
        for run in runs:
            args = run.splitlines()
            if "-EncodedCommand" in args:
                decoded.append(base64.b64decode(args[args.index("-EncodedCommand") + 1]).decode("utf-16-le"))
        return decoded

    def planted_that_ran(self):
        """The planted libraries that were loaded, with the programs that loaded
        them: each leaves NAME.ran beside itself, a line per program."""
        ran = {}
        for name in sorted(os.listdir(self.downloads)):
            if name.lower().endswith(".dll.ran"):
                with open(os.path.join(self.downloads, name), "rb") as f:
                    ran[name] = f.read().decode("utf-16-le", errors="replace").split()
        return ran

    def command_lines(self):
        """The command lines of this machine's processes (a Windows program under
        Wine shows its own)."""
        lines = []
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    lines.append(f.read().replace(b"\0", b" ").decode(errors="replace"))
            except OSError:
                pass
        return lines

    def instance(self, other_than=None):
        def read():
            try:
                with open(self.wine.roaming("Lorvex", "instance.json")) as f:
                    found = json.load(f)
            except (OSError, ValueError):
                return None
            return found if found != other_than and self.call(found, "GET", "/api/hello")[0] == 200 else None
        return wait_for(read, 120, "a serving Lorvex.exe")

    def call(self, instance, method, path, body=None):
        try:
            return api(instance["port"], instance["token"], method, path, body)
        except OSError:
            return 0, None

    def card(self, instance, app_id):
        return next(c for c in self.call(instance, "GET", "/api/state")[1]["desktop"] if c["id"] == app_id)

    def install(self, instance, app_id):
        status, reply = self.call(instance, "POST", "/api/install", {"id": app_id})
        self.assertEqual(status, 200, reply)

        def ended():
            job = self.card(instance, app_id)["job"]
            return job if job and job["phase"] in ("done", "error") else None
        job = wait_for(ended, 180, f"the job of {app_id}")
        self.assertEqual(job["phase"], "done", job)

    # ---- the steps, in order ----

    @unittest.skipUnless(OBJDUMP and shutil.which(OBJDUMP), "LORVEX_OBJDUMP names the toolchain's objdump")
    def test_0_imports_only_libraries_the_system_keeps_to_itself(self):
        for program in (EXE, NEXT_EXE):
            dump = subprocess.run([OBJDUMP, "-p", program], capture_output=True, text=True, timeout=120,
                                  check=True).stdout
            imports = dump[dump.index("The Import Tables"):]
            following = re.search(r"^The ", imports[1:], re.MULTILINE)
            if following:
                imports = imports[:following.start() + 1]
            names = {name.lower().removesuffix(".dll") for name in re.findall(r"DLL Name: (\S+)", imports)}
            self.assertIn("kernel32", names, dump[:2000])
            self.assertEqual(names - KNOWN_DLLS, set(), f"{program} imports at start")

    def test_1_first_start_installs_the_program(self):
        downloaded = os.path.join(self.downloads, "Lorvex.exe")
        shutil.copy2(EXE, downloaded)
        # A web page may leave files in the downloads folder: libraries named
        # like the ones the program uses lie beside it, and it starts there.
        for name in PLANTED_NAMES:
            shutil.copy2(PLANTED, os.path.join(self.downloads, name))
        done = self.wine.run(downloaded, "--from-downloads", env=self.env, cwd=self.downloads)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.installed, "rb") as f, open(EXE, "rb") as g:
            self.assertEqual(f.read(), g.read())
        entry = self.wine.reg(UNINSTALL + r"\Lorvex")
        folder = self.wine.windows_path(self.wine.local("Programs", "Lorvex"))
        program = folder + r"\Lorvex.exe"
        self.assertEqual({k: v for k, v in entry.items() if k != "EstimatedSize"}, {
            "DisplayName": "Lorvex", "DisplayVersion": "1.0.0", "DisplayIcon": program, "Publisher": "Lorvex",
            "InstallLocation": folder, "UninstallString": f'"{program}" --uninstall', "NoModify": "0x1",
            "NoRepair": "0x1"})
        self.assertEqual(int(entry["EstimatedSize"], 16), os.path.getsize(self.installed) // 1024)
        scripts = self.scripts()
        self.assertTrue(any("Lorvex.lnk" in s and program in s for s in scripts), scripts)
        # The installed copy was started with the same arguments and serves.
        instance = self.instance()
        self.assertEqual(self.call(instance, "GET", "/api/hello")[1], {"name": "Lorvex", "version": "1.0.0"})
        self.assertTrue(any("Programs" in line and "Lorvex.exe" in line and "--from-downloads" in line
                            for line in self.command_lines()), self.command_lines())
        self.assertEqual(self.planted_that_ran(), {})
        type(self).running = instance

    def test_1a_catalog_and_downloads_through_nginx(self):
        instance = self.running
        proxy = self.catalog.proxy
        # The catalog came compressed; asked again, nginx confirms the copy in hand.
        fetched = proxy.seen("/index.json")
        self.assertTrue(any(e["response"].startswith("HTTP/1.1 200 ") and "Content-Encoding: gzip" in e["response"]
                            for e in fetched), fetched)
        status, state = self.call(instance, "POST", "/api/refresh", {})
        self.assertEqual(status, 200, state)
        self.assertTrue(state["online"])
        confirmed = proxy.seen("/index.json")[-1]
        self.assertTrue(confirmed["response"].startswith("HTTP/1.1 304 "), confirmed)
        self.assertIn("If-None-Match: ", confirmed["request"])

        # A download cut at 90 % goes on from where it stopped.
        size = os.path.getsize(os.path.join(self.folder, "files", "jotter-1.4.0.zip"))
        proxy.cut("/files/jotter-1.4.0.zip", size * 9 // 10)
        self.install(instance, "jotter")
        seen = proxy.seen("/files/jotter-1.4.0.zip")
        self.assertEqual(len(seen), 2, seen)
        self.assertIn(f"\r\nRange: bytes={size * 9 // 10}-\r\n", seen[1]["request"])
        self.assertIn("\r\nIf-Range: ", seen[1]["request"])
        self.assertTrue(seen[1]["response"].startswith("HTTP/1.1 206 "), seen[1])

    def test_2_apps_install_update_open_and_remove(self):
        instance = self.running
        # The first catalog read may still be on its way when the server answers.
        wait_for(lambda: self.call(instance, "GET", "/api/state")[1]["loaded"], 120, "the catalog")
        for app_id, name in (("jotter", "Jotter"), ("sketchpad", "Sketchpad"), ("egg-timer", "Egg Timer")):
            with self.subTest(app=app_id):
                self.install(instance, app_id)
                self.assertIsNotNone(self.wine.reg(UNINSTALL + "\\" + name))
                self.assertTrue(any(f"{name}.lnk" in s for s in self.scripts()))
        self.assertTrue(os.path.exists(self.wine.local("Programs", "Jotter", "Jotter.exe")))
        self.assertTrue(os.path.exists(self.wine.local("Programs", "Sketchpad", "Sketchpad-2.1.0", "Sketchpad.exe")))
        with open(self.wine.roaming("Lorvex", "installed.json")) as f:
            self.assertEqual(sorted(json.load(f)), ["egg-timer", "jotter", "sketchpad"])
        entry = self.wine.reg(UNINSTALL + r"\Jotter")
        self.assertEqual(entry["UninstallString"],
                         f'"{self.wine.windows_path(self.installed)}" --remove jotter')

        # The version resource of the installed program says 1.1.0; the catalog now offers 1.2.0.
        self.catalog.publish(self.demo[:2] + [app("egg-timer", "Egg Timer", "1.2.0", "files/egg-timer-1.2.0.zip")])
        status, state = self.call(instance, "POST", "/api/refresh", {})
        card = next(c for c in state["desktop"] if c["id"] == "egg-timer")
        self.assertEqual((card["status"], card["installed"]), ("update", "1.1.0"))
        self.install(instance, "egg-timer")
        self.assertEqual(self.card(instance, "egg-timer")["status"], "open")

        self.assertEqual(self.call(instance, "POST", "/api/open", {"id": "egg-timer"}), (200, {"ok": True}))

        def started():
            for log in glob.glob(self.wine.drive("**", "lorvex-demo-apps.log"), recursive=True):
                with open(log) as f:
                    if "Egg Timer 1.2.0 started" in f.read():
                        return True
            return False
        wait_for(started, 60, "the app to run")

        status, _ = self.call(instance, "POST", "/api/remove", {"id": "sketchpad"})
        self.assertEqual(status, 200)
        self.assertFalse(os.path.exists(self.wine.local("Programs", "Sketchpad")))
        self.assertIsNone(self.wine.reg(UNINSTALL + r"\Sketchpad"))
        self.assertTrue(any("Sketchpad.lnk" in s and "Remove-Item" in s for s in self.scripts()))

        # The installed copy fetched the catalog, checked downloads, read a
        # file version and served all along, and no planted library ran.
        self.assertEqual(self.planted_that_ran(), {})
        # PowerShell worked in the system folder, never in the store's.
        with open(self.folder_log, encoding="utf-8") as f:
            folders = {line.strip().lower() for line in f if line.strip()}
        self.assertEqual(folders, {r"c:\windows\system32"})

    def test_3_remove_from_the_command_line(self):
        # Without a display Wine answers the question box at once, with no "yes".
        for app_id in ("nothing", "jotter"):
            done = self.wine.run(self.installed, "--remove", app_id, env=self.env)
            self.assertEqual(done.returncode, 0)
        self.assertTrue(os.path.exists(self.wine.local("Programs", "Jotter")))

    def test_4_self_update_and_restart(self):
        instance = self.running
        with open(os.path.join(self.folder, "lorvex.zip"), "wb") as f:
            import zipfile
            with zipfile.ZipFile(f, "w") as archive:
                archive.write(os.path.join(self.folder, "Lorvex.exe"), "Lorvex.exe")
        self.catalog.publish(self.demo[:2] + [app("lorvex-desktop", "Lorvex", "1.1.0", "lorvex.zip")])
        self.call(instance, "POST", "/api/refresh", {})
        wait_for(lambda: self.call(instance, "GET", "/api/state")[1]["selfReady"] == "1.1.0", 180,
                 "the update to be in place")
        with open(self.installed, "rb") as f, open(NEXT_EXE, "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertTrue(os.path.exists(self.installed + ".old"))

        self.assertEqual(self.call(instance, "POST", "/api/restart", {}), (200, {"ok": True}))
        restarted = self.instance(other_than=instance)
        self.assertEqual(self.call(restarted, "GET", "/api/hello")[1], {"name": "Lorvex", "version": "1.1.0"})
        wait_for(lambda: not os.path.exists(self.installed + ".old"), 60, "the old program to go")
        # Restarted with the arguments of the first start; the entry tells the new version.
        installed = [line for line in self.command_lines() if "Programs" in line and "Lorvex.exe" in line]
        self.assertTrue(installed and all("--from-downloads" in line for line in installed), installed)
        self.assertEqual(self.wine.reg(UNINSTALL + r"\Lorvex")["DisplayVersion"], "1.1.0")
        type(self).running = restarted

    def test_5_portable_touches_nothing(self):
        before = (os.stat(self.installed).st_mtime_ns, self.wine.reg(UNINSTALL + r"\Lorvex"), len(self.scripts()))
        downloaded = self.wine.home("Downloads", "Lorvex.exe")
        done = self.wine.run(downloaded, "--portable", env=self.env)
        # The running copy takes over: this one prints where it runs and ends.
        self.assertEqual(done.returncode, 0)
        self.assertTrue(done.stdout.startswith("already running: http://127.0.0.1:"), done.stdout)
        after = (os.stat(self.installed).st_mtime_ns, self.wine.reg(UNINSTALL + r"\Lorvex"), len(self.scripts()))
        self.assertEqual(after, before)

    def test_6_uninstall(self):
        # The store still runs and holds the program file: it is asked to end first.
        running = self.running
        self.assertEqual(self.call(running, "GET", "/api/hello")[0], 200)
        scripts = len(self.scripts())
        done = self.wine.run(self.installed, "--uninstall", env=self.env)
        self.assertEqual(done.returncode, 0)
        self.assertEqual(self.call(running, "GET", "/api/hello"), (0, None), "the running store ended")
        self.assertIsNone(self.wine.reg(UNINSTALL + r"\Lorvex"))
        removed = self.scripts()[scripts:]
        self.assertEqual(len([s for s in removed if "Lorvex.lnk" in s]), 2, removed)
        self.assertFalse(os.path.exists(self.wine.roaming("Lorvex")))
        # The folder goes once the process has ended, by the command shell.
        wait_for(lambda: not os.path.exists(self.wine.local("Programs", "Lorvex")), 60, "the program's folder to go")
        # The apps stay.
        self.assertTrue(os.path.exists(self.wine.local("Programs", "Jotter", "Jotter.exe")))
        self.assertIsNotNone(self.wine.reg(UNINSTALL + r"\Jotter"))

    def test_7_the_folder_removal_reads_no_command_in_its_path(self):
        # The command shell expands "%OS%" in a command and runs what follows
        # "&"; the folder's path must reach it as nothing but a path. The
        # decoy is named as the expansion would name it.
        weird = self.wine.drive("t", "a%OS%b ^&c \u00e9!")
        decoy = self.wine.drive("t", "aWindows_NTb ^&c \u00e9!")
        for base in (weird, decoy):
            os.makedirs(os.path.join(base, "Programs", "Lorvex"))
            with open(os.path.join(base, "Programs", "Lorvex", "Lorvex.exe"), "wb") as f:
                f.write(b"program")
        program = self.wine.drive("t", "Lorvex.exe")
        shutil.copy2(EXE, program)
        # Wine takes LOCALAPPDATA from the registry, not from the environment.
        self.wine.set_local_app_data(self.wine.windows_path(weird))
        try:
            done = self.wine.run(program, "--uninstall", env=self.env)
        finally:
            self.wine.set_local_app_data(self.wine.windows_path(self.wine.local()))
        self.assertEqual(done.returncode, 0, done.stderr)
        wait_for(lambda: not os.path.exists(os.path.join(weird, "Programs", "Lorvex")), 60,
                 "the program's folder to go")
        self.assertTrue(os.path.exists(os.path.join(decoy, "Programs", "Lorvex", "Lorvex.exe")))

    @unittest.skipUnless(SIGNED_EXE and TEST_KEYS, "LORVEX_SIGNED_EXE and LORVEX_TEST_KEYS name the program with keys")
    def test_8_signed_catalog(self):
        self.wine.stop_all()
        # A copy of its own: the update replaces the program where it runs.
        program = self.wine.drive("signed", "Lorvex.exe")
        os.makedirs(os.path.dirname(program), exist_ok=True)
        shutil.copy2(SIGNED_EXE, program)
        key = os.path.join(TEST_KEYS, "second.pem")
        signed = self.demo[:2] + [app("lorvex-desktop", "Lorvex", "1.1.0", "lorvex.zip")]
        self.catalog.publish(signed, key=key)

        with open(os.path.join(self.wine.prefix, "signed.txt"), "w") as out:
            proc = subprocess.Popen(["wine", self.wine.windows_path(program), "--portable"],
                                    env={**self.wine.env, **self.env}, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT)
        # Cleanups run last first: the wineserver goes, then the process ends.
        self.addCleanup(proc.wait, 60)
        self.addCleanup(self.wine.stop_all)
        instance = self.instance()
        # Verified with the second built-in key, the catalog's own entry
        # brings the program whose version resource says 1.1.0.
        wait_for(lambda: self.call(instance, "GET", "/api/state")[1]["selfReady"] == "1.1.0", 180,
                 "the update to be in place")
        with open(program, "rb") as f, open(NEXT_EXE, "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertNotIn("warning", self.call(instance, "GET", "/api/state")[1])

        # Changed without the key: refused, and the page is told.
        with open(os.path.join(self.folder, "index.json")) as f:
            text = f.read().replace("About Jotter", "About something else")
        # Both forms the server sends (nginx answers gzip from index.json.gz).
        with open(os.path.join(self.folder, "index.json"), "w") as f:
            f.write(text)
        with open(os.path.join(self.folder, "index.json.gz"), "wb") as f:
            f.write(gzip.compress(text.encode(), mtime=0))
        status, state = self.call(instance, "POST", "/api/refresh", {})
        self.assertEqual(status, 200)
        untrusted = "The app list from the server could not be verified, so Lorvex keeps the last one it trusted."
        self.assertEqual((state["error"], state["warning"]), (untrusted, untrusted))
        self.assertEqual(next(c for c in state["desktop"] if c["id"] == "jotter")["description"], "About Jotter")
        with open(self.wine.roaming("Lorvex", "app.log")) as f:
            self.assertIn("index: the app list was not taken: its signature was not made from these bytes", f.read())


if __name__ == "__main__":
    unittest.main()
