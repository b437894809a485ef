"""Drives the real parlaro binary on the test desktop, as an operator would:
starts it in a working folder, finds its window, reads what the window
manager says of it, clicks, takes screenshots and closes it."""

import math
import os
import re
import shutil
import subprocess
import tempfile
import time

WINDOW_TITLE = r"^parlaro v0\.9$"

# Where an operator clicks, in client coordinates at 100% text.
INSTANT = (79, 44)
RECORD = (254, 49)
PLAY = (197, 49)
SELECTOR_ARROW = (263, 15)
LABEL_AREA = (159, 69, 122, 16)  # the status line: x, y, width, height


def _status_texts():
    """The status line's texts, as the announcer's header defines them."""
    header = os.path.join(os.path.dirname(__file__), "..", "..", "announcer", "announcer.h")
    with open(header) as f:
        found = re.findall(r'kStatus(\w+)\[\]\s*=\s*"([^"]*)"', f.read())
    return dict(found)


STATUS = _status_texts()  # "Start", "Recording", "Finished", "Playing", "Done"
# The window's client area at 100% text, in the layout's pixels.
LAYOUT_CLIENT = (281, 91)


def text_scale():
    """How much the test desktop enlarges text (tests/window/at-text-dpi.sh);
    the window's layout grows by as much. Smaller text leaves it as drawn."""
    return max(int(os.environ.get("PARLARO_TEST_DPI", "96")) / 96, 1.0)


def device_scale():
    """GTK's GDK_SCALE: every logical pixel is this many screen pixels."""
    return int(os.environ.get("GDK_SCALE", "1"))


def on_screen(length):
    """A length of the 100% layout in screen pixels on this desktop: grown
    with the text (rounded half away from zero, as the program does), then
    multiplied by GTK's device scale."""
    return math.floor(length * text_scale() + 0.5) * device_scale()


def image_scale():
    """How many screen pixels wide one pixel of a button image is: images
    grow by the whole part of the text scale, then by the device scale."""
    return int(text_scale()) * device_scale()


def run(*args, timeout=10, check=True):
    """Runs a command and returns its standard output as text."""
    done = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    if check and done.returncode != 0:
        raise RuntimeError(f"{args} failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


def output_folder():
    """Where a test run keeps its screenshots and captures for people to see."""
    folder = os.environ.get("PARLARO_TEST_OUTPUT") or os.path.join(tempfile.gettempdir(),
                                                                   "parlaro-test-output")
    os.makedirs(folder, exist_ok=True)
    return folder


def find_windows(pattern, visible_only=True):
    args = ["xdotool", "search"]
    if visible_only:
        args.append("--onlyvisible")
    args += ["--name", pattern]
    found = subprocess.run(args, capture_output=True, text=True, timeout=10)
    return [int(line) for line in found.stdout.split()]


def wait_for(condition, limit=10.0, step=0.05):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


def xprop(window, *properties):
    """The window's X properties, as xprop prints them, keyed by name."""
    args = ["xprop"] + (["-root"] if window is None else ["-id", str(window)]) + list(properties)
    values = {}
    for line in run(*args).splitlines():
        match = re.match(r"^([A-Z_]+)(?:\([A-Z_]+\))?(?:\s*=\s*|:\s*)(.*)$", line)
        if match:
            values[match.group(1)] = match.group(2).strip()
    return values


def numbers(text):
    return [int(n) for n in re.findall(r"-?\d+", text)]


def close_box_and_wait(box, process, limit=10.0):
    """Closes a message box with Return, as an operator does, and returns the
    exit status of `process` once it ends (None when it does not in time)."""
    run("xdotool", "windowactivate", "--sync", str(box))
    run("xdotool", "key", "Return")
    try:
        return process.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        return None


class Program:
    """One run of the parlaro binary in its own working folder."""

    def __init__(self, binary, folder=None, env=None):
        self.binary = binary
        self.folder = folder or tempfile.mkdtemp(prefix="parlaro-work-")
        self.env = dict(os.environ, **(env or {}))
        self.process = None
        self.window = None

    def start(self, limit=15.0):
        self.started_at = time.monotonic()
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen([self.binary], cwd=self.folder, env=self.env,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        windows = wait_for(lambda: find_windows(WINDOW_TITLE), limit)
        if not windows:
            self.stop()
            raise RuntimeError("parlaro showed no window")
        self.window = windows[0]
        self.shown_at = time.monotonic()
        return self

    def geometry(self):
        """Client area origin and size on screen: (x, y, width, height)."""
        info = run("xwininfo", "-id", str(self.window))
        x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
        y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
        w = int(re.search(r"Width:\s+(\d+)", info).group(1))
        h = int(re.search(r"Height:\s+(\d+)", info).group(1))
        return x, y, w, h

    def client_size(self):
        return self.geometry()[2:]

    def outer_geometry(self):
        """The frame as the window manager draws it, decorations included."""
        x, y, w, h = self.geometry()
        left, right, top, bottom = numbers(xprop(self.window, "_NET_FRAME_EXTENTS")
                                           .get("_NET_FRAME_EXTENTS", "0, 0, 0, 0"))
        return x - left, y - top, w + left + right, h + top + bottom

    def click(self, x, y):
        """Clicks at client coordinates of the main window."""
        run("xdotool", "mousemove", "--window", str(self.window), str(x), str(y), "click", "1")

    def screenshot(self, name):
        path = os.path.join(output_folder(), name)
        run("import", "-window", str(self.window), path, timeout=20)
        return path

    def what_happened(self, name):
        """For a failure's message: the windows on screen, a screenshot of
        the main window kept as `name`, and what the program printed."""
        titles = []
        for window in find_windows("."):
            named = subprocess.run(["xdotool", "getwindowname", str(window)],
                                   capture_output=True, text=True, timeout=10)
            if named.stdout.strip():
                titles.append(named.stdout.strip())
        try:
            shot = self.screenshot(name)
        except (RuntimeError, subprocess.TimeoutExpired) as error:
            shot = f"none ({error})"
        status = self.process.poll()
        running = "running" if status is None else f"ended ({status})"
        return (f"\nprogram {running}; windows on screen: {titles}; screenshot: {shot}"
                f"\nprogram output:\n{self.output()}")

    def ping_seconds(self, limit=5.0):
        """How long the window takes to answer the window manager's ping
        (_NET_WM_PING), that is until its GUI thread is free; None when it
        does not answer within `limit`."""
        from Xlib import X, display, protocol
        screen = display.Display()
        try:
            root = screen.screen().root
            root.change_attributes(event_mask=X.SubstructureNotifyMask)
            window = screen.create_resource_object("window", self.window)
            ping = screen.intern_atom("_NET_WM_PING")
            timestamp = int(time.time() * 1000) & 0x7fffffff
            event = protocol.event.ClientMessage(
                window=window, client_type=screen.intern_atom("WM_PROTOCOLS"),
                data=(32, [ping, timestamp, self.window, 0, 0]))
            sent = time.monotonic()
            window.send_event(event, event_mask=0)
            screen.flush()
            while time.monotonic() - sent < limit:
                while screen.pending_events():
                    reply = screen.next_event()
                    if reply.type == X.ClientMessage and reply.data[1][0] == ping and \
                            reply.data[1][1] == timestamp:
                        return time.monotonic() - sent
                time.sleep(0.005)
            return None
        finally:
            screen.close()

    def wait_exit(self, limit=10.0):
        try:
            return self.process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)

    def output(self):
        """What the program printed so far."""
        if not self.process:
            return ""
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def cleanup_process(self):
        """Ends the program if it still runs; leaves its working folder."""
        self.stop()
        if self.process and not self.log.closed:
            self.log.close()

    def cleanup(self):
        """Ends the program if it still runs and removes its working folder."""
        self.cleanup_process()
        shutil.rmtree(self.folder, ignore_errors=True)
