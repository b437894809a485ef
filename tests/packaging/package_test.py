"""The installed program and its Debian package, built for real.

Installs the build tree with `cmake --install` into a scratch DESTDIR, makes
the .deb with cpack and unpacks it with `dpkg -x` into a scratch root, then
checks both trees: every file at its place, the binary's libraries, the
package's computed dependencies, what lintian says of it, the binaries'
hardening, the manual pages, the changelog and the licence, the desktop
entry, the icon, and the launcher preparing the working folder (with a
stand-in program, and once with the real one on the test desktop).

Usage: package_test.py BUILD_DIR"""

import glob
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from debian import copyright as dep5

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import desktop  # noqa: E402

BUILD_DIR = None
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CHIMES = ("tone_chime1.wav", "tone_chime2.wav")

# Every file the program installs, below the prefix /usr.
INSTALLED_FILES = (
    "bin/parlaro",
    "bin/parlaro-launcher",
    "bin/parlaro-schedule",
    "libexec/parlaro/parlaro-duck",
    "libexec/parlaro/parlaro-rooms-mix",
    "libexec/parlaro/parlaro-window",
    "share/parlaro/tone_chime1.wav",
    "share/parlaro/tone_chime2.wav",
    "share/applications/io.github.parlaro.Parlaro.desktop",
    "share/metainfo/io.github.parlaro.Parlaro.metainfo.xml",
    "share/icons/hicolor/32x32/apps/parlaro.png",
    "share/icons/hicolor/scalable/apps/parlaro.svg",
    "share/locale/de/LC_MESSAGES/parlaro.mo",
    "share/locale/es/LC_MESSAGES/parlaro.mo",
    "share/locale/fr/LC_MESSAGES/parlaro.mo",
    "share/man/man1/parlaro.1.gz",
    "share/man/man1/parlaro-launcher.1.gz",
    "share/man/man1/parlaro-schedule.1.gz",
    "share/doc/parlaro/changelog.gz",
    "share/doc/parlaro/copyright",
)
EXECUTABLES = ("bin/parlaro", "bin/parlaro-launcher", "bin/parlaro-schedule",
               "libexec/parlaro/parlaro-duck", "libexec/parlaro/parlaro-rooms-mix",
               "libexec/parlaro/parlaro-window")

# The programs compiled from parlaro's source.
BINARIES = ("bin/parlaro", "libexec/parlaro/parlaro-duck", "libexec/parlaro/parlaro-rooms-mix",
            "libexec/parlaro/parlaro-window")

# Libraries the binary links, by the Debian package that dpkg-shlibdeps
# must find for each.
COMPUTED_DEPENDENCIES = ("libc6", "libstdc++6", "libwxgtk3.2", "libwxbase3.2",
                         "libsdl2-2.0-0", "libsndfile1", "libsoxr0", "libgtk-3-0", "libpulse0")

# Stands in for parlaro: notes where it was started and with what.
STUB_PROGRAM = """#!/bin/sh
{ pwd; printf '%s\\n' "$@"; } > "$PARLARO_STUB_REPORT"
"""


def run(*args, env=None, cwd=None, timeout=120):
    done = subprocess.run(args, capture_output=True, text=True, env=env, cwd=cwd,
                          timeout=timeout)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed ({done.returncode}):\n"
                             f"{done.stdout}\n{done.stderr}")
    return done.stdout


def png_size(path):
    with open(path, "rb") as png:
        head = png.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG image")
    return struct.unpack(">II", head[16:24])


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def desktop_entry(path, wanted="[Desktop Entry]"):
    """The keys of the [Desktop Entry] group, or of another."""
    keys, group = {}, None
    with open(path, encoding="utf-8") as entry:
        for line in entry:
            line = line.strip()
            if line.startswith("["):
                group = line
            elif group == wanted and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                keys[key.strip()] = value.strip()
    return keys


class Package(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="parlaro-package-")
        cls.destdir = os.path.join(cls.scratch, "destdir")
        run("cmake", "--install", BUILD_DIR, "--prefix", "/usr",
            env=dict(os.environ, DESTDIR=cls.destdir))

        packages = os.path.join(cls.scratch, "cpack")
        run("cpack", "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
            "-B", packages, timeout=240)
        debs = glob.glob(os.path.join(packages, "*.deb"))
        if len(debs) != 1:
            raise AssertionError(f"cpack made {debs}, not one package")
        cls.deb = debs[0]
        cls.unpacked = os.path.join(cls.scratch, "root")
        run("dpkg-deb", "-x", cls.deb, cls.unpacked)
        cls.roots = {"cmake --install": os.path.join(cls.destdir, "usr"),
                     "dpkg -x": os.path.join(cls.unpacked, "usr")}
        cls.package_root = cls.roots["dpkg -x"]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def field(self, name):
        return run("dpkg-deb", "-f", self.deb, name).strip()

    # -- files ---------------------------------------------------------------

    def test_every_file_is_installed_at_its_place(self):
        for how, root in self.roots.items():
            for path in INSTALLED_FILES:
                with self.subTest(how=how, path=path):
                    self.assertTrue(os.path.isfile(os.path.join(root, path)))
            for path in EXECUTABLES:
                with self.subTest(how=how, executable=path):
                    self.assertTrue(os.access(os.path.join(root, path), os.X_OK))

    def test_package_holds_the_installed_files_and_no_others(self):
        def files(root):
            return sorted(os.path.relpath(os.path.join(folder, name), root)
                          for folder, _, names in os.walk(root) for name in names)
        self.assertEqual(files(self.roots["dpkg -x"]), sorted(INSTALLED_FILES))
        self.assertEqual(files(self.roots["cmake --install"]), sorted(INSTALLED_FILES))

    def test_sample_chimes_are_wave_files(self):
        for chime in CHIMES:
            with self.subTest(chime=chime):
                data = read_file(os.path.join(self.package_root, "share/parlaro", chime))
                self.assertEqual((data[:4], data[8:12]), (b"RIFF", b"WAVE"))
                self.assertGreater(len(data), 44100)  # about a second of 16-bit mono

    # -- the binary and the package's dependencies ---------------------------

    def test_binary_finds_all_its_libraries(self):
        libraries = run("ldd", os.path.join(self.package_root, "libexec/parlaro/parlaro-window"))
        self.assertNotIn("not found", libraries)
        for library in ("libwx_gtk3u_core-3.2", "libSDL2-2.0", "libsndfile", "libsoxr"):
            with self.subTest(library=library):
                self.assertIn(library, libraries)

    def test_front_program_loads_no_toolkit(self):
        # A call from a script is answered without loading wxWidgets or GTK.
        libraries = run("ldd", os.path.join(self.package_root, "bin/parlaro"))
        self.assertNotIn("not found", libraries)
        for library in ("libwx", "libgtk", "libpulse"):
            with self.subTest(library=library):
                self.assertNotIn(library, libraries)
        self.assertEqual(run(os.path.join(self.package_root, "bin/parlaro"), "--version"),
                         "parlaro 0.9\n")

    def test_ducking_helper_finds_its_libraries(self):
        libraries = run("ldd", os.path.join(self.package_root, "libexec/parlaro/parlaro-duck"))
        self.assertNotIn("not found", libraries)
        self.assertIn("libpulse", libraries)

    def test_depends_lists_the_computed_library_packages(self):
        depends = [part.strip().split()[0] for part in self.field("Depends").split(",")]
        for package in COMPUTED_DEPENDENCIES:
            with self.subTest(package=package):
                self.assertTrue(any(name.startswith(package) for name in depends), depends)

    def test_package_fields(self):
        cases = {"Package": "parlaro", "Version": "0.9", "Section": "sound",
                 "Architecture": run("dpkg", "--print-architecture").strip()}
        for name, expected in cases.items():
            with self.subTest(field=name):
                self.assertEqual(self.field(name), expected)
        self.assertRegex(self.field("Maintainer"), r"^.+ <[^@\s]+@[^@\s]+>$")
        self.assertIn("announcements", self.field("Description"))
        self.assertEqual(os.path.basename(self.deb), "parlaro_0.9_%s.deb" % self.field("Architecture"))

    # -- Debian's checks, the manual pages and the licence -------------------

    def test_lintian_finds_no_errors_or_warnings(self):
        done = subprocess.run(["lintian", "--fail-on", "error,warning", self.deb],
                              capture_output=True, text=True, timeout=240)
        self.assertEqual(done.returncode, 0, "lintian says:\n" + done.stdout + done.stderr)

    def test_binaries_are_hardened(self):
        # PIE, stack protector, fortified calls, relro and bind now: what
        # Debian 12's dpkg-buildflags asks for. It asks for no control-flow
        # protection on this release.
        for path in BINARIES:
            with self.subTest(binary=path):
                done = subprocess.run(["hardening-check", "--nocfprotection",
                                       os.path.join(self.package_root, path)],
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertIn("Fortify Source functions: yes", done.stdout)

    def test_manual_pages_name_their_command(self):
        # (command, a line of its --help the page must hold)
        cases = (("parlaro", "--play-preset N"),
                 ("parlaro-launcher", "--version"),
                 ("parlaro-schedule", "CALENDAR"))
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
        for command, from_help in cases:
            with self.subTest(command=command):
                page = os.path.join(self.package_root, "share/man/man1", command + ".1.gz")
                done = subprocess.run(["man", "--warnings", "-l", page], capture_output=True,
                                      text=True, env=env, timeout=60)
                self.assertEqual((done.returncode, done.stderr), (0, ""))
                self.assertRegex(done.stdout, rf"\nNAME\n\s+{re.escape(command)} - \w")
                self.assertRegex(done.stdout, rf"\nSYNOPSIS\n\s+{re.escape(command)}\b")
                self.assertIn(from_help, done.stdout)
                self.assertIn(f"{command} {self.field('Version')}", done.stdout)

    def test_changelog_is_debians_for_this_version(self):
        changelog = os.path.join(self.scratch, "changelog")
        with gzip.open(os.path.join(self.package_root, "share/doc/parlaro/changelog.gz")) as f:
            with open(changelog, "wb") as out:
                out.write(f.read())
        for field, expected in (("Source", "parlaro"), ("Version", self.field("Version"))):
            with self.subTest(field=field):
                self.assertEqual(run("dpkg-parsechangelog", "-l", changelog, "-S", field).strip(),
                                 expected)
        self.assertEqual(read_file(changelog), read_file(os.path.join(SOURCE_DIR,
                                                                      "packaging/changelog")))

    def test_licence_is_the_gpl_3_or_later_everywhere(self):
        # strict: a field or paragraph out of the machine-readable format fails.
        with open(os.path.join(self.package_root, "share/doc/parlaro/copyright")) as f:
            copyright = dep5.Copyright(f, strict=True)
        self.assertEqual(copyright.header.upstream_name, "parlaro")
        for source in ("parlaroApp.cpp", "media/player.cpp", "packaging/parlaro.svg"):
            with self.subTest(source=source):
                self.assertEqual(copyright.find_files_paragraph(source).license.synopsis,
                                 "GPL-3+")
        # Each licence a Files paragraph names has its text in the file.
        texts = {p.license.synopsis: p.license.text for p in copyright.all_license_paragraphs()}
        for paragraph in copyright.all_files_paragraphs():
            with self.subTest(files=paragraph.files):
                self.assertTrue(paragraph.license.text or texts.get(paragraph.license.synopsis))
        linked = " ".join(copyright.header.comment.split())
        for library, licence in (("wxWidgets", "wxWindows Library Licence 3.1"),
                                 ("libsndfile", "LGPL-2.1"), ("GLib", "LGPL-2.1"),
                                 ("libebur128", "MIT"), ("nlohmann-json", "MIT")):
            with self.subTest(library=library):
                self.assertRegex(linked, rf"{library}[^;]*{licence}")
        self.assertEqual(read_file(os.path.join(SOURCE_DIR, "LICENSE")),
                         read_file("/usr/share/common-licenses/GPL-3"))
        metainfo = ElementTree.parse(os.path.join(
            self.package_root, "share/metainfo/io.github.parlaro.Parlaro.metainfo.xml")).getroot()
        self.assertEqual(metainfo.findtext("project_license"), "GPL-3.0-or-later")

    # -- desktop entry and icon ----------------------------------------------

    def test_desktop_entry_validates(self):
        for how, root in self.roots.items():
            with self.subTest(how=how):
                run("desktop-file-validate",
                    os.path.join(root, "share/applications/io.github.parlaro.Parlaro.desktop"))

    def test_desktop_entry_starts_the_launcher_with_the_icon(self):
        entry = desktop_entry(os.path.join(self.package_root,
                                           "share/applications/io.github.parlaro.Parlaro.desktop"))
        expected = {"Type": "Application", "Name": "parlaro", "Exec": "parlaro-launcher",
                    "Icon": "parlaro", "Terminal": "false",
                    "Categories": "AudioVideo;Audio;Recorder;", "StartupWMClass": "Parlaro"}
        for key, value in expected.items():
            with self.subTest(key=key):
                self.assertEqual(entry.get(key), value)
        self.assertTrue(entry.get("Comment"))
        # The command and the icon it names are installed.
        self.assertTrue(os.path.isfile(os.path.join(self.package_root, "bin", entry["Exec"])))
        self.assertTrue(glob.glob(os.path.join(self.package_root, "share/icons/hicolor/*/apps",
                                               entry["Icon"] + ".*")))

    def test_desktop_actions_play_each_preset_through_the_launcher(self):
        path = os.path.join(self.package_root, "share/applications/io.github.parlaro.Parlaro.desktop")
        actions = [f"play-preset-{n}" for n in range(1, 10)]
        self.assertEqual(desktop_entry(path)["Actions"], ";".join(actions) + ";")
        for n, action in enumerate(actions, start=1):
            with self.subTest(action=action):
                group = desktop_entry(path, f"[Desktop Action {action}]")
                self.assertEqual(group.get("Name"), f"Play Announcement #{n}")
                self.assertEqual(group.get("Exec"), f"parlaro-launcher --play-preset {n}")

    def test_metainfo_launches_the_desktop_entry(self):
        metainfo = ElementTree.parse(os.path.join(
            self.package_root, "share/metainfo/io.github.parlaro.Parlaro.metainfo.xml")).getroot()
        self.assertEqual(metainfo.findtext("id"), "io.github.parlaro.Parlaro")
        self.assertEqual(metainfo.findtext("launchable"), "io.github.parlaro.Parlaro.desktop")
        self.assertTrue(os.path.isfile(os.path.join(self.package_root, "share/applications",
                                                    metainfo.findtext("launchable"))))
        self.assertEqual(metainfo.find("releases/release").get("version"), self.field("Version"))

    def test_metainfo_links_to_no_made_up_address(self):
        # Software centres fetch what it links; there is no hosted page, so
        # nothing on a domain reserved for examples (RFC 2606) either.
        text = read_file(os.path.join(
            SOURCE_DIR, "packaging/io.github.parlaro.Parlaro.metainfo.xml")).decode()
        for address in re.findall(r"[a-z]+://[^\s<>\"']+", text):
            with self.subTest(address=address):
                host = address.split("/")[2].lower()
                self.assertNotRegex(host,
                                    r"(^|\.)(example(\.(org|com|net))?|invalid|test|localhost)$")

    def test_icon_png_is_32_by_32(self):
        png = os.path.join(self.package_root, "share/icons/hicolor/32x32/apps/parlaro.png")
        self.assertEqual(png_size(png), (32, 32))

    def test_icon_svg_parses_as_svg(self):
        svg = ElementTree.parse(os.path.join(self.package_root,
                                             "share/icons/hicolor/scalable/apps/parlaro.svg"))
        root = svg.getroot()
        self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
        self.assertEqual(root.get("viewBox"), "0 0 32 32")
        self.assertGreater(len(list(root.iter())), 10)  # something is drawn

    def test_icon_png_is_rendered_from_the_svg(self):
        """The committed PNG was remade after the SVG last changed."""
        fresh = os.path.join(self.scratch, "fresh.png")
        run("rsvg-convert", "--width", "32", "--height", "32", "--output", fresh,
            os.path.join(SOURCE_DIR, "packaging/parlaro.svg"))
        done = subprocess.run(["compare", "-metric", "AE", "-fuzz", "2%", fresh,
                               os.path.join(self.package_root,
                                            "share/icons/hicolor/32x32/apps/parlaro.png"),
                               "null:"], capture_output=True, text=True, timeout=30)
        self.assertEqual(done.stderr.strip(), "0",
                         "packaging/parlaro-32.png differs: run scripts/render-icon.sh")

    # -- the launcher --------------------------------------------------------

    def launch_with_stub(self, home, xdg_data_home=None, folder=None):
        """Runs the unpacked launcher with the stand-in program; returns the
        folder it was started in and its arguments."""
        stub = os.path.join(self.scratch, "stub-parlaro")
        with open(stub, "w") as f:
            f.write(STUB_PROGRAM)
        os.chmod(stub, 0o755)
        report = os.path.join(self.scratch, "stub-report")
        if os.path.exists(report):
            os.remove(report)
        env = dict(os.environ, HOME=home, PARLARO_BINARY=stub, PARLARO_STUB_REPORT=report)
        env.pop("PARLARO_FOLDER", None)
        env.pop("XDG_DATA_HOME", None)
        if xdg_data_home is not None:
            env["XDG_DATA_HOME"] = xdg_data_home
        if folder is not None:
            env["PARLARO_FOLDER"] = folder
        run(os.path.join(self.package_root, "bin/parlaro-launcher"), "--an-argument",
            env=env, cwd=self.scratch)
        with open(report) as f:
            lines = f.read().splitlines()
        return lines[0], lines[1:]

    def sample(self, chime):
        return read_file(os.path.join(self.package_root, "share/parlaro", chime))

    def test_launcher_prepares_the_working_folder(self):
        # (case, XDG_DATA_HOME, PARLARO_FOLDER, folder expected); paths
        # starting with ~/ are in the scratch home.
        cases = (("data home set", "~/data", None, "~/data/parlaro"),
                 ("data home unset", None, None, "~/.local/share/parlaro"),
                 ("data home empty", "", None, "~/.local/share/parlaro"),
                 ("data home relative", "relative/data", None, "~/.local/share/parlaro"),
                 ("folder chosen", "~/data", "~/elsewhere/pa", "~/elsewhere/pa"))
        for name, data_home, chosen, expected in cases:
            with self.subTest(case=name):
                home = tempfile.mkdtemp(prefix="home-", dir=self.scratch)

                def in_home(path):
                    return os.path.join(home, path[2:]) if path and path[:2] == "~/" else path

                folder = in_home(expected)
                self.assertFalse(os.path.exists(folder))
                started_in, arguments = self.launch_with_stub(home, in_home(data_home),
                                                              in_home(chosen))
                self.assertEqual(os.path.realpath(started_in), os.path.realpath(folder))
                self.assertEqual(arguments, ["--an-argument"])
                for chime in CHIMES:
                    self.assertEqual(read_file(os.path.join(folder, chime)), self.sample(chime))
                self.assertEqual(sorted(os.listdir(folder)), sorted(CHIMES))

    def test_launcher_answers_help_and_version_without_a_folder(self):
        # help2man reads these at build time, where no folder may be made.
        cases = (("--help", "Usage: parlaro-launcher [OPTION]...\n"),
                 ("--version", "parlaro-launcher %s\n" % self.field("Version")))
        for option, expected_start in cases:
            with self.subTest(option=option):
                home = tempfile.mkdtemp(prefix="home-", dir=self.scratch)
                # Answered by the launcher itself: there is no program to start.
                env = dict(os.environ, HOME=home, PARLARO_BINARY="/nonexistent/parlaro")
                env.pop("PARLARO_FOLDER", None)
                env.pop("XDG_DATA_HOME", None)
                output = run(os.path.join(self.package_root, "bin/parlaro-launcher"), option,
                             env=env, cwd=self.scratch)
                self.assertTrue(output.startswith(expected_start), output)
                self.assertEqual(os.listdir(home), [])

    def test_launcher_keeps_the_users_own_chimes(self):
        home = tempfile.mkdtemp(prefix="home-", dir=self.scratch)
        folder = os.path.join(home, "data/parlaro")
        os.makedirs(folder)
        own = b"RIFF-not-really-but-the-users-own-chime"
        with open(os.path.join(folder, "tone_chime1.wav"), "wb") as f:
            f.write(own)
        before = os.stat(os.path.join(folder, "tone_chime1.wav")).st_mtime_ns

        started_in, _ = self.launch_with_stub(home, os.path.join(home, "data"))

        self.assertEqual(os.path.realpath(started_in), os.path.realpath(folder))
        self.assertEqual(read_file(os.path.join(folder, "tone_chime1.wav")), own)
        self.assertEqual(os.stat(os.path.join(folder, "tone_chime1.wav")).st_mtime_ns, before)
        self.assertEqual(read_file(os.path.join(folder, "tone_chime2.wav")),
                         self.sample("tone_chime2.wav"))

    @unittest.skipUnless(os.environ.get("DISPLAY"), "needs the test desktop")
    def test_launcher_starts_the_packaged_program_in_its_folder(self):
        home = tempfile.mkdtemp(prefix="home-", dir=self.scratch)
        folder = os.path.join(home, ".local/share/parlaro")
        env = dict(os.environ, HOME=home)
        for name in ("XDG_DATA_HOME", "PARLARO_FOLDER", "PARLARO_BINARY"):
            env.pop(name, None)
        with tempfile.TemporaryFile() as log:
            process = subprocess.Popen([os.path.join(self.package_root, "bin/parlaro-launcher")],
                                       env=env, cwd=self.scratch, stdout=log,
                                       stderr=subprocess.STDOUT)
            try:
                windows = desktop.wait_for(lambda: desktop.find_windows(desktop.WINDOW_TITLE), 30)
                log.seek(0)
                self.assertTrue(windows, "no window; it printed: " + log.read().decode())
                # The launcher replaced itself by the program, which became
                # the window's program, in the folder.
                self.assertEqual(os.readlink(f"/proc/{process.pid}/exe"),
                                 os.path.join(self.package_root, "libexec/parlaro/parlaro-window"))
                self.assertEqual(os.readlink(f"/proc/{process.pid}/cwd"), folder)
                # Docks group the window under the desktop entry by its class.
                entry = desktop_entry(os.path.join(self.package_root,
                                                   "share/applications/io.github.parlaro.Parlaro.desktop"))
                wm_class = desktop.xprop(windows[0], "WM_CLASS")["WM_CLASS"]
                self.assertEqual(wm_class.split(", ")[-1].strip('"'), entry["StartupWMClass"])
                for chime in CHIMES:
                    self.assertEqual(read_file(os.path.join(folder, chime)), self.sample(chime))

                desktop.run("wmctrl", "-i", "-c", hex(windows[0]))
                self.assertEqual(process.wait(timeout=20), 0)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait(timeout=10)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
