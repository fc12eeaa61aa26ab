"""What can be checked of Pensly.app without a Mac: the libraries the bundle
step carries (packaging/macos/bundle_libraries.py, run here against a
Homebrew-like tree of stand-in Mach-O files and stand-in Apple tools,
fake_macho.py), the Info.plist's keys, and the entitlements file that the
README's signing step names.

    python3 -m unittest -v bundle_test      (in tests/macos)
"""
import json
import os
import plistlib
import re
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
PACKAGING = os.path.join(ROOT, "packaging", "macos")
SCRIPT = os.path.join(PACKAGING, "bundle_libraries.py")
FAKE = os.path.join(HERE, "fake_macho.py")

SYSTEM = ["/usr/lib/libc++.1.dylib", "/usr/lib/libSystem.B.dylib",
          "/System/Library/Frameworks/AppKit.framework/Versions/C/AppKit",
          "/System/Library/Frameworks/WebKit.framework/Versions/A/WebKit"]


class Tree:
    """A temporary folder with Homebrew-like libraries and a Pensly.app."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="pensly-bundle-")
        self.root = self.dir.name
        self.brew = os.path.join(self.root, "opt", "homebrew")
        self.app = os.path.join(self.root, "build", "app", "Pensly.app")
        self.log = os.path.join(self.root, "codesign.log")
        tools = os.path.join(self.root, "tools")
        os.makedirs(tools)
        self.env = dict(os.environ, FAKE_CODESIGN_LOG=self.log)
        for name in ("otool", "install_name_tool", "codesign"):
            path = os.path.join(tools, name)
            with open(path, "w") as f:
                f.write(f'#!/bin/sh\nexec "{sys.executable}" -S -E "{FAKE}" {name} "$@"\n')
            os.chmod(path, 0o755)
            self.env[name.upper()] = path

    def lib(self, relative, deps=(), rpaths=(), link=None):
        """A library at brew/relative (its install name the absolute path,
        or `link`, a symbolic link naming the real file, as Homebrew's
        versioned names do)."""
        path = os.path.join(self.brew, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        real = path if link is None else os.path.join(os.path.dirname(path), link)
        with open(real, "w") as f:
            json.dump({"id": path, "deps": list(deps), "rpaths": list(rpaths)}, f)
        if link is not None:
            os.symlink(link, path)
        return path

    def executable(self, deps, rpaths=()):
        contents = os.path.join(self.app, "Contents")
        os.makedirs(os.path.join(contents, "MacOS"), exist_ok=True)
        with open(os.path.join(contents, "Info.plist"), "wb") as f:
            plistlib.dump({"CFBundleExecutable": "Pensly"}, f)
        path = os.path.join(contents, "MacOS", "Pensly")
        with open(path, "w") as f:
            json.dump({"id": None, "deps": SYSTEM[:2] + list(deps) + SYSTEM[2:],
                       "rpaths": list(rpaths)}, f)
        return path

    def run(self, command):
        return subprocess.run([sys.executable, SCRIPT, command, self.app], env=self.env,
                              capture_output=True, text=True)

    def macho(self, path):
        with open(path) as f:
            return json.load(f)

    def frameworks(self):
        folder = os.path.join(self.app, "Contents", "Frameworks")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def signed(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [line.split()[-1] for line in f.read().splitlines()]

    def close(self):
        self.dir.cleanup()


class BundleLibraries(unittest.TestCase):
    def setUp(self):
        self.tree = Tree()
        self.addCleanup(self.tree.close)

    def homebrew(self):
        """The program's libraries as Homebrew installs them: absolute names,
        @loader_path and @rpath references, a run path into Homebrew."""
        t = self.tree
        data = t.lib("opt/icu4c/lib/libicudata.74.dylib", link="libicudata.74.2.dylib")
        uc = t.lib("opt/icu4c/lib/libicuuc.74.dylib", ["@loader_path/libicudata.74.dylib"]
                   + SYSTEM[:1], link="libicuuc.74.2.dylib")
        i18n = t.lib("opt/icu4c/lib/libicui18n.74.dylib",
                     ["@loader_path/libicuuc.74.dylib", data], link="libicui18n.74.2.dylib")
        lz4 = t.lib("opt/lz4/lib/liblz4.1.dylib", SYSTEM[1:2])
        archive = t.lib("opt/libarchive/lib/libarchive.13.dylib",
                        [lz4, "/usr/lib/libz.1.dylib", "/usr/lib/libiconv.2.dylib"])
        ssl = t.lib("opt/openssl@3/lib/libssl.3.dylib", [])
        curl = t.lib("opt/curl/lib/libcurl.4.dylib", ["@rpath/libssl.3.dylib"],
                     rpaths=[os.path.join(t.brew, "opt/openssl@3/lib")])
        sodium = t.lib("opt/libsodium/lib/libsodium.26.dylib")
        exe = t.executable([uc, i18n, archive, curl, sodium],
                           rpaths=[os.path.join(t.brew, "lib")])
        return exe

    def test_carries_every_library_from_outside_the_system_and_nothing_else(self):
        t = self.tree
        exe = self.homebrew()
        before = t.run("check")
        self.assertEqual(before.returncode, 1, before.stdout)
        self.assertIn("opt/icu4c/lib/libicuuc.74.dylib", before.stderr)
        self.assertIn("run path " + os.path.join(t.brew, "lib"), before.stderr)

        done = t.run("carry")
        self.assertEqual(done.returncode, 0, done.stderr)
        carried = ["libarchive.13.dylib", "libcurl.4.dylib", "libicudata.74.dylib",
                   "libicui18n.74.dylib", "libicuuc.74.dylib", "liblz4.1.dylib",
                   "libsodium.26.dylib", "libssl.3.dylib"]
        self.assertEqual(t.frameworks(), carried)
        self.assertIn("carries 8 libraries", done.stdout)
        for name in carried:
            path = os.path.join(t.app, "Contents", "Frameworks", name)
            self.assertFalse(os.path.islink(path), name)
            lib = t.macho(path)
            self.assertEqual(lib["id"], "@rpath/" + name)
            for dep in lib["deps"]:
                self.assertTrue(dep.startswith(("/usr/lib/", "/System/", "@rpath/")),
                                f"{name}: {dep}")
            self.assertEqual(lib["rpaths"], [], name)
        program = t.macho(exe)
        self.assertEqual(program["rpaths"], ["@executable_path/../Frameworks"])
        self.assertEqual(program["deps"][:2], SYSTEM[:2])
        self.assertEqual(program["deps"][-2:], SYSTEM[2:])
        self.assertEqual(program["deps"][2:-2], ["@rpath/libicuuc.74.dylib",
                                                 "@rpath/libicui18n.74.dylib",
                                                 "@rpath/libarchive.13.dylib",
                                                 "@rpath/libcurl.4.dylib",
                                                 "@rpath/libsodium.26.dylib"])
        # Each changed file is signed again, the executable after what it loads.
        signed = t.signed()
        self.assertEqual(sorted(os.path.basename(p) for p in signed), sorted(carried + ["Pensly"]))
        self.assertEqual(signed[-1], exe)

        after = t.run("check")
        self.assertEqual(after.returncode, 0, after.stderr)

    def test_a_second_run_after_a_new_link_carries_the_same(self):
        t = self.tree
        self.homebrew()
        self.assertEqual(t.run("carry").returncode, 0)
        first = t.frameworks()
        # A new link writes a new executable with Homebrew's names again.
        exe = self.homebrew_again()
        again = t.run("carry")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(t.frameworks(), first)
        self.assertEqual(t.macho(exe)["rpaths"], ["@executable_path/../Frameworks"])
        self.assertEqual(t.run("check").returncode, 0)
        # Nothing to change: nothing carried again, nothing signed again.
        count = len(t.signed())
        self.assertEqual(t.run("carry").returncode, 0)
        self.assertEqual(len(t.signed()), count)

    def homebrew_again(self):
        t = self.tree
        return t.executable([os.path.join(t.brew, "opt/icu4c/lib/libicuuc.74.dylib"),
                             os.path.join(t.brew, "opt/curl/lib/libcurl.4.dylib")],
                            rpaths=[os.path.join(t.brew, "lib")])

    def test_a_program_of_system_libraries_alone_carries_nothing(self):
        t = self.tree
        t.executable([])
        done = t.run("carry")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(t.frameworks(), [])
        self.assertEqual(t.signed(), [])
        self.assertEqual(t.run("check").returncode, 0)

    def test_a_missing_library_is_named_with_the_file_that_needs_it(self):
        t = self.tree
        archive = t.lib("opt/libarchive/lib/libarchive.13.dylib",
                        [os.path.join(t.brew, "opt/xz/lib/liblzma.5.dylib")])
        t.executable([archive])
        done = t.run("carry")
        self.assertEqual(done.returncode, 1)
        self.assertIn("opt/xz/lib/liblzma.5.dylib, which libarchive.13.dylib loads, was not found",
                      done.stderr)

    def test_two_libraries_of_one_name_are_refused(self):
        t = self.tree
        a = t.lib("opt/one/lib/libz.1.dylib")
        b = t.lib("opt/two/lib/libz.1.dylib")
        t.executable([a, t.lib("opt/x/lib/libx.dylib", [b])])
        done = t.run("carry")
        self.assertEqual(done.returncode, 1)
        self.assertIn("two libraries are named libz.1.dylib", done.stderr)

    def test_check_names_what_a_carried_library_still_loads_from_outside(self):
        t = self.tree
        exe = t.executable([])
        frameworks = os.path.join(t.app, "Contents", "Frameworks")
        os.makedirs(frameworks)
        with open(os.path.join(frameworks, "libcurl.4.dylib"), "w") as f:
            json.dump({"id": "@rpath/libcurl.4.dylib",
                       "deps": ["/usr/local/opt/openssl@3/lib/libssl.3.dylib"], "rpaths": []}, f)
        with open(exe, "w") as f:
            json.dump({"id": None, "deps": ["@rpath/libcurl.4.dylib", "@rpath/libgone.dylib"],
                       "rpaths": ["@executable_path/../Frameworks"]}, f)
        done = t.run("check")
        self.assertEqual(done.returncode, 1)
        self.assertIn("Contents/Frameworks/libcurl.4.dylib: /usr/local/opt/openssl@3/lib/libssl.3.dylib",
                      done.stderr)
        self.assertIn("Contents/MacOS/Pensly: @rpath/libgone.dylib", done.stderr)
        self.assertNotIn("Pensly: @rpath/libcurl.4.dylib", done.stderr)


class BundleFiles(unittest.TestCase):
    def info_plist(self):
        with open(os.path.join(PACKAGING, "Info.plist.in"), encoding="utf-8") as f:
            text = f.read()
        names = set(re.findall(r"@([A-Z_]+)@", text))
        for name in names:
            text = text.replace(f"@{name}@", f"[{name}]")
        return plistlib.loads(text.encode())

    def test_info_plist_declares_what_the_system_needs_to_start_the_bundle(self):
        plist = self.info_plist()
        self.assertEqual(plist["CFBundleExecutable"], "[PENSLY_MAC_EXECUTABLE]")
        self.assertEqual(plist["CFBundleIdentifier"], "[PENSLY_MAC_IDENTIFIER]")
        self.assertEqual(plist["CFBundlePackageType"], "APPL")
        # The macOS the executable is built for, never a fixed older one.
        self.assertEqual(plist["LSMinimumSystemVersion"], "[PENSLY_MAC_MINIMUM_SYSTEM_VERSION]")
        with open(os.path.join(PACKAGING, "CMakeLists.txt")) as f:
            cmake = f.read()
        self.assertRegex(cmake, r"pensly_mac_minimum_system\(PENSLY_MAC_MINIMUM_SYSTEM_VERSION "
                                r"\"\$\{CMAKE_OSX_DEPLOYMENT_TARGET\}\"")
        # The bundle step runs after each link of the bundle's executable.
        self.assertRegex(cmake, r"POST_BUILD\s+COMMAND \$\{Python3_EXECUTABLE\} "
                                r"\$\{CMAKE_CURRENT_SOURCE_DIR\}/bundle_libraries.py carry")

    def test_camera_and_microphone_have_usage_texts(self):
        plist = self.info_plist()
        for key, device in (("NSCameraUsageDescription", "camera"),
                            ("NSMicrophoneUsageDescription", "microphone")):
            self.assertIn(device, plist.get(key, ""), key)

    def test_entitlements_open_the_camera_and_the_microphone_and_nothing_else(self):
        with open(os.path.join(PACKAGING, "Pensly.entitlements"), "rb") as f:
            entitlements = plistlib.load(f)
        self.assertEqual(entitlements, {"com.apple.security.device.camera": True,
                                        "com.apple.security.device.audio-input": True})

    def test_the_signing_steps_use_the_entitlements_and_the_hardened_runtime(self):
        # The maker's steps and the workflow's ad hoc copy of them.
        for path in ("README.md", ".github/workflows/macos.yml"):
            with open(os.path.join(ROOT, path)) as f:
                commands = re.split(r"(?<!\\)\n", f.read())
            signs = [c for c in commands if "codesign --force" in c]
            bundle = [c for c in signs if c.rstrip().endswith(("Pensly.app", '"$app"'))]
            libraries = [c for c in signs if "Frameworks" in c or '"$f"' in c]
            self.assertEqual(len(bundle), 1, path)
            self.assertEqual(len(libraries), 1, path)
            # The libraries before the bundle, whose seal covers them.
            self.assertLess(signs.index(libraries[0]), signs.index(bundle[0]), path)
            for command in signs:
                self.assertIn("--options runtime", command, path)
            self.assertIn("--entitlements packaging/macos/Pensly.entitlements", bundle[0], path)

if __name__ == "__main__":
    unittest.main()
