"""The release packages as CPack makes them: the .tar.gz whose one top folder
is the application folder, and the .deb (contents, control data, the
executable marked as a .deb copy, lintian, and an install and removal in a
throw-away root)."""
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest

BUILD = os.environ.get("PENSLY_BUILD_DIR", "")
CPACK = os.environ.get("PENSLY_CPACK", "cpack")
IDENTIFIER = os.environ.get("PENSLY_PRODUCT_IDENTIFIER", "app.pensly.desktop")
VERSION = os.environ.get("PENSLY_VERSION", "0.1.0")
UNMARKED = b"__PENSLY_BUNDLE_MARKER__UNK"
DEB_MARKED = b"__PENSLY_BUNDLE_MARKER__DEB"
# cmake/Portable.cmake: what the release may need from the system, the
# libraries it carries in lib/, and the newest C library it may need.
SYSTEM = set(filter(None, os.environ.get("PENSLY_SYSTEM_LIBRARIES", "").split(",")))
CARRIED = [re.compile(r) for r in filter(None, os.environ.get("PENSLY_CARRIED_REGEXES", "").split(","))]
GLIBC_FLOOR = os.environ.get("PENSLY_GLIBC_FLOOR", "")


def version_key(text):
    return tuple(int(part) for part in text.split("."))


def elf_files(folder):
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        yield path


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, **kwargs)


PACKAGES = None  # the folder CPack made the packages in, once per run


def setUpModule():
    global PACKAGES
    for tool in ("dpkg-deb", "lintian", "appstreamcli", "desktop-file-validate", "dpkg"):
        if not shutil.which(tool):
            raise AssertionError(f"{tool} is missing (run scripts/setup)")
    PACKAGES = tempfile.TemporaryDirectory(prefix="pensly-packages-")
    made = run([CPACK, "-G", "TGZ;DEB", "--config", f"{BUILD}/CPackConfig.cmake",
                "-B", PACKAGES.name], timeout=900)
    if made.returncode != 0:
        raise AssertionError("cpack failed:\n" + made.stdout + made.stderr)


def tearDownModule():
    PACKAGES.cleanup()


class Made(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tgz = f"{PACKAGES.name}/pensly-{VERSION}-linux-x86_64.tar.gz"
        cls.deb = f"{PACKAGES.name}/pensly_{VERSION}_amd64.deb"


class Packages(Made):
    def test_release_archive_is_the_application_folder(self):
        with tarfile.open(self.tgz) as tar:
            members = {m.name.lstrip("./"): m for m in tar.getmembers()}
            names = set(members) - {""}
            self.assertEqual({n.split("/")[0] for n in names}, {"pensly"})
            exe = members["pensly/bin/pensly"]
            self.assertTrue(exe.isfile() and exe.mode & 0o111)
            self.assertEqual(tar.extractfile(members["pensly/.pensly-application"]).read(),
                             (IDENTIFIER + "\n").encode())
            for path in (f"share/applications/{IDENTIFIER}.desktop",
                         f"share/metainfo/{IDENTIFIER}.metainfo.xml",
                         f"share/icons/hicolor/256x256/apps/{IDENTIFIER}.png"):
                self.assertIn(f"pensly/{path}", names)
            # The archive's copy updates itself: its marker is left alone.
            self.assertIn(UNMARKED, tar.extractfile(exe).read())

    def test_metadata_files_validate(self):
        with tempfile.TemporaryDirectory() as out:
            with tarfile.open(self.tgz) as tar:
                tar.extractall(out)
            share = f"{out}/pensly/share"
            checked = run(["appstreamcli", "validate", "--no-net",
                           f"{share}/metainfo/{IDENTIFIER}.metainfo.xml"])
            self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
            checked = run(["desktop-file-validate", f"{share}/applications/{IDENTIFIER}.desktop"])
            self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_deb_installs_with_apt_here(self):
        # Resolves the .deb's dependencies against this machine's packages
        # (Debian 12 where the release is built); Debian 13 is
        # test_other_release.
        if not shutil.which("apt-get"):
            raise AssertionError("apt-get is missing")
        checked = run(["apt-get", "install", "--simulate", "--no-install-recommends", self.deb])
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertRegex(checked.stdout, r"(?m)^Inst pensly ")

    def test_deb_contents_control_and_marker(self):
        listing = run(["dpkg-deb", "-c", self.deb]).stdout
        paths = {line.split()[5].lstrip(".") for line in listing.splitlines()}
        for path in ("/usr/lib/pensly/bin/pensly", "/usr/lib/pensly/.pensly-application",
                     "/usr/bin/pensly", f"/usr/share/applications/{IDENTIFIER}.desktop",
                     f"/usr/share/metainfo/{IDENTIFIER}.metainfo.xml",
                     f"/usr/share/icons/hicolor/32x32/apps/{IDENTIFIER}.png",
                     "/usr/share/doc/pensly/copyright", "/usr/share/man/man1/pensly.1.gz"):
            self.assertIn(path, paths)
        self.assertEqual([p for p in paths if not p.startswith("/usr/")], ["/"] if "/" in paths else [])

        info = run(["dpkg-deb", "-I", self.deb]).stdout
        self.assertIn(" Package: pensly\n", info)
        self.assertIn(f" Version: {VERSION}\n", info)
        self.assertIn("libwebkit2gtk-4.1-0", info)  # from the executable's libraries
        # The desktop and icon caches are refreshed by dpkg triggers: the
        # package needs no maintainer scripts.
        for script in ("preinst", "postinst", "prerm", "postrm"):
            self.assertNotIn(f" {script} ", info)

        with tempfile.TemporaryDirectory() as out:
            run(["dpkg-deb", "-x", self.deb, out])
            with open(f"{out}/usr/lib/pensly/bin/pensly", "rb") as f:
                exe = f.read()
            self.assertIn(DEB_MARKED, exe)
            self.assertNotIn(UNMARKED, exe)

    def test_lintian_finds_no_errors(self):
        checked = run(["lintian", "--tag-display-limit", "0", self.deb], timeout=600)
        errors = [line for line in checked.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], checked.stdout + checked.stderr)
        # An internal error (a check that crashed, an unreadable package)
        # prints no "E:" line: only the status tells.
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_installs_into_and_leaves_a_throwaway_root(self):
        with tempfile.TemporaryDirectory(prefix="pensly-dpkg-root-") as root:
            for d in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"):
                os.makedirs(f"{root}/{d}")
            open(f"{root}/var/lib/dpkg/status", "w").close()
            # The libraries it needs live on the machine, not in this root.
            dpkg = ["dpkg", f"--root={root}", f"--log={root}/dpkg.log", "--force-depends",
                    "--force-not-root"]
            done = run(dpkg + ["--install", self.deb])
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertTrue(os.path.isfile(f"{root}/usr/lib/pensly/bin/pensly"))
            self.assertEqual(os.readlink(f"{root}/usr/bin/pensly"), "../lib/pensly/bin/pensly")
            done = run(dpkg + ["--purge", "pensly"])
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            left = [os.path.join(b, n) for b, ds, fs in os.walk(f"{root}/usr") for n in fs]
            self.assertEqual(left, [])


class PortableRelease(Made):
    """A build with PENSLY_PORTABLE_RELEASE (the default): the application
    folder starts on any desktop system with the libraries below."""

    def test_release_needs_only_the_allowed_system_libraries(self):
        if not SYSTEM or not GLIBC_FLOOR:
            raise AssertionError("PENSLY_SYSTEM_LIBRARIES and PENSLY_GLIBC_FLOOR are not set")
        for tool in ("readelf", "objdump"):
            if not shutil.which(tool):
                raise AssertionError(f"{tool} is missing (binutils; run scripts/setup)")
        with tempfile.TemporaryDirectory() as out:
            with tarfile.open(self.tgz) as tar:
                tar.extractall(out)
            folder = f"{out}/pensly"
            lib = f"{folder}/lib"
            carried = set(os.listdir(lib)) if os.path.isdir(lib) else set()
            for name in carried:
                self.assertTrue(any(r.match(name) for r in CARRIED), f"lib/{name} is not meant to be carried")
            elves = list(elf_files(folder))
            self.assertIn(f"{folder}/bin/pensly", elves)
            for path in elves:
                where = os.path.relpath(path, folder)
                dynamic = run(["readelf", "-d", "-W", path]).stdout
                needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic))
                self.assertEqual(needed - SYSTEM - carried, set(), f"{where} needs libraries a system may lack")
                # Carried libraries are found next to the program, never in
                # a folder of the build machine.
                for paths in re.findall(r"\((?:RPATH|RUNPATH)\)\s+Library (?:rpath|runpath): \[(.+?)\]", dynamic):
                    for entry in paths.split(":"):
                        self.assertTrue(entry.startswith("$ORIGIN"), f"{where} searches {entry}")
                # The C library is the floor: nothing newer than it, and
                # nothing of the C++ runtime, which is linked in.
                symbols = run(["objdump", "-T", path]).stdout
                glibc = set(re.findall(r"\bGLIBC_([0-9.]+)\b", symbols))
                newest = max(glibc, key=version_key, default="0")
                self.assertLessEqual(version_key(newest), version_key(GLIBC_FLOOR),
                                     f"{where} needs the C library {newest}")
                runtime = set(re.findall(r"\b(GLIBCXX_[0-9.]+|CXXABI_[0-9.]+|GCC_[0-9.]+)\b", symbols))
                self.assertEqual(runtime, set(), f"{where} needs the system's C++ runtime")


if __name__ == "__main__":
    unittest.main()
