"""The program built with publisher keys (the two test keys) against catalogs
that the catalog tool builds, signs and serves: a signed catalog is used, a
changed one is refused and the page is told, the saved copy must be intact,
and the program's own update runs only from a catalog that a built-in key
signed (the second key here, as after a key rotation).

    LORVEX_SIGNED_BINARY=... LORVEX_NEXT_BINARY=... LORVEX_TEST_KEYS=... \\
    LORVEX_CATALOG_TOOL=... LORVEX_DEMO_CATALOG=... python3 -m unittest -v signed_test
"""
import os
import subprocess
import unittest

from world import (CATALOG_TOOL, DEMO_CATALOG, NEXT_BINARY, SIGNED_BINARY, TEST_KEYS, Catalog, Store, World,
                   demo_program, make_zip, wait_for)

READY = bool(SIGNED_BINARY and NEXT_BINARY and TEST_KEYS and CATALOG_TOOL and DEMO_CATALOG)
UNTRUSTED = "The app list from the server could not be verified, so Lorvex keeps the last one it trusted."


def entry(app_id, name, version, file):
    return {"id": app_id, "name": name, "description": f"About {name}", "version": version,
            "files": {"windows": {"file": file}}}


@unittest.skipUnless(READY, "LORVEX_SIGNED_BINARY, LORVEX_NEXT_BINARY, LORVEX_TEST_KEYS, LORVEX_CATALOG_TOOL and "
                            "LORVEX_DEMO_CATALOG name what to test")
class SignedCatalogs(unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.catalog = Catalog(self.world.path("catalog"))
        self.stores = []

    def tearDown(self):
        for store in self.stores:
            store.stop()
        self.catalog.stop()
        self.world.remove()

    def key(self, name):
        return os.path.join(TEST_KEYS, name)

    def start(self, **kwargs):
        store = Store(self.world, self.catalog.base, **kwargs)
        self.stores.append(store)
        return store

    def log(self):
        with open(self.world.config("app.log")) as f:
            return f.read()

    def test_a_changed_catalog_is_refused_and_the_page_is_told(self):
        make_zip(os.path.join(self.catalog.folder, "files", "jotter.zip"), {"Jotter.exe": demo_program("Jotter.exe")})
        self.catalog.publish([entry("jotter", "Jotter", "1.0", "files/jotter.zip")], key=self.key("first.pem"))
        self.catalog.serve()
        store = self.start(binary=SIGNED_BINARY)
        wait_for(lambda: store.state()["loaded"], what="the signed catalog")
        self.assertNotIn("warning", store.state())
        job, _ = store.install("jotter")
        self.assertEqual(job["phase"], "done", job)

        # Someone changes index.json on the server without the publisher's key.
        index = os.path.join(self.catalog.folder, "index.json")
        with open(index) as f:
            text = f.read()
        with open(index, "w") as f:
            f.write(text.replace("About Jotter", "Jotter, now better"))
        status, reply = store.call("POST", "/api/refresh", {})
        self.assertEqual(status, 200)
        self.assertEqual((reply["error"], reply["warning"], reply["online"]), (UNTRUSTED, UNTRUSTED, False))
        self.assertEqual(store.card("jotter", reply)["description"], "About Jotter")
        self.assertIn("index: the app list was not taken: its signature was not made from these bytes by a "
                      "trusted key", self.log())
        store.stop()

        # The saved copy is the last trusted catalog; changed on disk, it is not loaded.
        cache = self.world.config("index-cache.json")
        with open(cache) as f:
            self.assertIn("About Jotter", f.read())
        self.catalog.stop()
        store = self.start(binary=SIGNED_BINARY)
        wait_for(lambda: store.state()["loaded"], what="the saved catalog")
        self.assertEqual(store.card("jotter")["status"], "open")
        store.stop()
        with open(cache) as f:
            text = f.read()
        with open(cache, "w") as f:
            f.write(text.replace("About Jotter", "About Jotter!"))
        store = self.start(binary=SIGNED_BINARY)
        wait_for(lambda: "index: the saved app list was not loaded" in self.log(), what="the refused cache")
        self.assertFalse(store.state()["loaded"])

    def test_the_own_update_runs_only_from_a_catalog_a_built_in_key_signed(self):
        program = self.world.programs("Lorvex", "lorvex")
        os.makedirs(os.path.dirname(program))
        with open(SIGNED_BINARY, "rb") as f, open(program, "wb") as out:
            running = f.read()
            out.write(running)
        os.chmod(program, 0o755)
        with open(NEXT_BINARY, "rb") as f:
            newer = f.read()
        make_zip(os.path.join(self.catalog.folder, "files", "lorvex-1.1.0.zip"), {"lorvex": newer})
        # Signed by a key that is not built in.
        self.catalog.publish([entry("lorvex-desktop", "Lorvex", "1.1.0", "files/lorvex-1.1.0.zip")])
        other = self.world.path("other.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-out", other], check=True, capture_output=True)
        subprocess.run([CATALOG_TOOL, "sign", self.catalog.folder, other], check=True, capture_output=True)
        self.catalog.serve()

        store = self.start(binary=program, args=())
        wait_for(lambda: "index: the app list was not taken" in self.log(), what="the refused catalog")
        state = store.state()
        self.assertEqual((state["loaded"], state["selfReady"], state["warning"]), (False, "", UNTRUSTED))
        status, reply = store.call("POST", "/api/install", {"id": "lorvex-desktop"})
        self.assertEqual((status, reply), (400, {"error": "that app is no longer on the list"}))
        with open(program, "rb") as f:
            self.assertEqual(f.read(), running)

        # The publisher signs with the second key, which the program also trusts.
        subprocess.run([CATALOG_TOOL, "sign", self.catalog.folder, self.key("second.pem")], check=True,
                       capture_output=True)
        store.call("POST", "/api/refresh", {})
        wait_for(lambda: store.state()["selfReady"] == "1.1.0", 120, "the update to be in place")
        with open(program, "rb") as f:
            self.assertEqual(f.read(), newer)


if __name__ == "__main__":
    unittest.main()
