"""The real parlaro binary in a Wayland session: a headless weston with
Xwayland, started by this test with a runtime folder of its own.

With DISPLAY set (and GDK_BACKEND not), the program goes through Xwayland,
where it can ask to stay on top; with Wayland only it still shows every
control whole (on a screenshot through the compositor, and by the in-process
window tests), and closing it from its title bar ends it with status 0.
Needs Debian's python3 with pyatspi and a session bus (run by CTest under
dbus-run-session): the title bar's close button is pressed through the
accessibility bus, as a screen reader does, since a headless compositor has
no pointer or keyboard."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import desktop  # noqa: E402
import screen_reader  # noqa: E402
from screen_image import ButtonImage, Screenshot  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/parlaro")
WINDOW_TESTS = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else
                               "build/tests/window/window_tests")

# Each button of the 100% layout (x, y, width, height) and its image.
BUTTONS = [
    ("Announce now", (3, 4, 153, 81), "parlaroFrm_WxBitmapButton3_XPM.xpm"),
    ("Play preset", (160, 30, 75, 38), "parlaroFrm_WxBitmapButton1_XPM.xpm"),
    ("Record preset", (236, 30, 36, 38), "parlaroFrm_WxBitmapButton2_XPM.xpm"),
]


class Weston:
    """A headless weston with Xwayland, screenshots allowed (--debug)."""

    def __init__(self):
        self.runtime = tempfile.mkdtemp(prefix="parlaro-wayland-")
        os.chmod(self.runtime, 0o700)
        self.socket = "parlaro-%d" % os.getpid()
        self.log = os.path.join(self.runtime, "weston.log")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman", "--xwayland",
             "--socket=" + self.socket, "--idle-time=0", "--log=" + self.log, "--debug"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        listening = desktop.wait_for(self.x_display, 15.0)
        if not listening or not os.path.exists(os.path.join(self.runtime, self.socket)):
            self.stop()
            raise RuntimeError("weston did not start: " + self.log_text())
        self.display = listening

    def log_text(self):
        try:
            with open(self.log) as f:
                return f.read()
        except OSError:
            return ""

    def x_display(self):
        """Xwayland's display, from weston's log, once it listens."""
        found = re.search(r"xserver listening on display (:\d+)", self.log_text())
        return found.group(1) if found else None

    def client_env(self, x11):
        """The environment of a program in this session; with `x11`, DISPLAY
        names Xwayland. GDK_BACKEND is left to the program."""
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket,
                   PULSE_SERVER="unix:/nonexistent/parlaro-no-sound-server",
                   PARLARO_TEST_WM="weston")
        env.pop("GDK_BACKEND", None)
        env.pop("NO_AT_BRIDGE", None)
        env.pop("DISPLAY", None)
        if x11:
            env["DISPLAY"] = self.display
        return env

    def screenshot(self, name):
        """The whole output, taken through the compositor, kept in the test
        output folder."""
        folder = tempfile.mkdtemp(prefix="shot-", dir=self.runtime)
        subprocess.run(["weston-screenshooter"], cwd=folder, env=self.client_env(False),
                       timeout=20, check=True, capture_output=True)
        shot = glob.glob(os.path.join(folder, "*.png"))[0]
        kept = os.path.join(desktop.output_folder(), name)
        shutil.move(shot, kept)
        return kept

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        shutil.rmtree(self.runtime, ignore_errors=True)


def free_x_display():
    """A display number no X server (nor Xvfb of another test desktop) uses."""
    for number in range(100 + os.getpid() % 400, 1000):
        if not (os.path.exists("/tmp/.X11-unix/X%d" % number) or
                os.path.exists("/tmp/.X%d-lock" % number)):
            return ":%d" % number
    raise RuntimeError("no free X display number")


class WaylandSessionTest(unittest.TestCase):
    def setUp(self):
        self.weston = Weston()
        self.addCleanup(self.weston.stop)
        self.folder = tempfile.mkdtemp(prefix="parlaro-work-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def start(self, env, command=()):
        log = tempfile.TemporaryFile()
        self.addCleanup(log.close)
        process = subprocess.Popen(list(command) + [BINARY], cwd=self.folder, env=env,
                                   stdout=log, stderr=subprocess.STDOUT)

        def stop():
            if process.poll() is None:
                process.kill()
                process.wait(timeout=10)
        self.addCleanup(stop)
        return process, log

    def test_with_xwayland_it_is_an_x11_window_at_its_size_that_asks_to_stay_on_top(self):
        env = self.weston.client_env(x11=True)
        trace = os.path.join(self.weston.runtime, "x11-requests.txt")
        # xtrace sits between the program and Xwayland and writes down every
        # request: weston's X window manager does not keep _NET_WM_STATE_ABOVE,
        # so what the program asked for is read from the requests it sent.
        self.start(env, ["xtrace", "-n", "-d", self.weston.display, "-D", free_x_display(),
                         "-o", trace, "--"])
        shown_on = mock.patch.dict(os.environ, DISPLAY=self.weston.display)
        shown_on.start()
        self.addCleanup(shown_on.stop)
        window = desktop.wait_for(lambda: desktop.find_windows(desktop.WINDOW_TITLE), 15.0)
        self.assertTrue(window, "no parlaro window on Xwayland")
        program = desktop.Program(BINARY)
        program.window = window[0]
        self.assertTrue(desktop.wait_for(
            lambda: program.client_size() == desktop.LAYOUT_CLIENT, 5.0), program.geometry())
        with open(trace) as f:
            requests = f.read()
        asked_above = re.search(
            r"ChangeProperty .*window=0x%08x property=\S+\(\"_NET_WM_STATE\"\).*"
            r"\"_NET_WM_STATE_ABOVE\"" % window[0], requests)
        self.assertTrue(asked_above, "the window did not ask to stay on top")

    def test_a_backend_the_user_chose_wins_over_xwayland(self):
        self.start(dict(self.weston.client_env(x11=True), GDK_BACKEND="wayland"))
        self.assertIsNotNone(screen_reader.application("parlaro", 15.0),
                             "parlaro is not on the accessibility bus")
        shown_on = mock.patch.dict(os.environ, DISPLAY=self.weston.display)
        shown_on.start()
        self.addCleanup(shown_on.stop)
        self.assertEqual(desktop.find_windows(desktop.WINDOW_TITLE, visible_only=False), [])

    def test_with_wayland_only_every_control_is_whole_and_closing_ends_with_status_0(self):
        process, log = self.start(self.weston.client_env(x11=False))
        app = screen_reader.application("parlaro", 15.0)
        self.assertIsNotNone(app, "parlaro is not on the accessibility bus")

        # The controls keep their places and sizes of the fixed layout.
        controls = {node.name: node for node in screen_reader.nodes(app)
                    if node.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_COMBO_BOX)}
        for name, (_, _, width, height), _ in BUTTONS:
            with self.subTest(control=name):
                extents = controls[name].queryComponent().getExtents(pyatspi.WINDOW_COORDS)
                self.assertEqual((extents.width, extents.height), (width, height))

        # On screen, each button's image is whole, where the layout puts it
        # relative to the others; the first one tells where the window is.
        images = [(name, box, ButtonImage(image)) for name, box, image in BUTTONS]
        shot = None

        def first_image_shown():
            nonlocal shot
            shot = Screenshot(self.weston.screenshot("wayland-window.png"))
            return shot.find(images[0][2])
        first = desktop.wait_for(first_image_shown, 10.0, step=0.5)
        self.assertIsNotNone(first, "the big button's image is not on screen whole")

        def image_corner(box, image):
            x, y, width, height = box
            return x + (width - image.width) // 2, y + (height - image.height) // 2

        corner = image_corner(images[0][1], images[0][2])
        origin = (first[0] - corner[0], first[1] - corner[1])
        for name, box, image in images[1:]:
            with self.subTest(control=name):
                x, y = image_corner(box, image)
                self.assertIsNotNone(shot.find(image, (origin[0] + x, origin[1] + y)))
        # The whole client area is on screen.
        width, height = desktop.LAYOUT_CLIENT
        self.assertLessEqual(origin[0] + width, shot.width)
        self.assertLessEqual(origin[1] + height, shot.height)

        close = [node for node in screen_reader.nodes(app)
                 if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name == "Close"]
        self.assertEqual(len(close), 1, "no close button on the title bar")
        close[0].queryAction().doAction(0)
        try:
            status = process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            status = None
        log.seek(0)
        self.assertEqual(status, 0, log.read().decode(errors="replace"))

    def test_with_wayland_only_the_window_tests_pass(self):
        # The in-process checks that every text and image fits, measured by
        # GTK under Wayland. Typing needs an X server's test extension.
        done = subprocess.run(
            [WINDOW_TESTS, "--gtest_filter=-FrameTest.SelectorRefusesTypedText"],
            env=dict(self.weston.client_env(x11=False), NO_AT_BRIDGE="1"),
            capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout[-4000:])


if __name__ == "__main__":
    unittest.main(verbosity=2)
