"""Choosing the rooms in the window: the real parlaro binary, right-clicked
as an operator would, with Snapcast carrying the desktop's output to three
rooms on 127.0.0.1. The menu lists "All rooms" and each room by the name
Snapcast knows, the choice ticked; a pick is kept for the working folder,
and so is a choice made over the session bus.
Without Snapcast no menu appears. Menus are read through the accessibility
bus."""

import os
import sys
import tempfile
import time
import unittest

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import desktop  # noqa: E402
import rooms  # noqa: E402
import screen_reader  # noqa: E402

BINARY = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build/parlaro")
STATUS_LINE = (220, 77)  # inside the status line, client coordinates


class RoomsMenuTest(unittest.TestCase):
    def start(self, control_port):
        self.folder = tempfile.mkdtemp(prefix="parlaro-menu-")
        self.program = desktop.Program(BINARY, self.folder, {
            "PARLARO_ROOMS_CONTROL_PORT": str(control_port)}).start()
        self.addCleanup(self.program.cleanup)
        self.app = screen_reader.application()
        self.assertIsNotNone(self.app, "parlaro is not on the accessibility bus")

    def menu_items(self, limit=3.0):
        """Right-clicks the window; returns the menu's items as (name,
        ticked), or None when no menu came."""
        desktop.run("xdotool", "mousemove", "--window", str(self.program.window),
                    *map(str, STATUS_LINE), "click", "3")

        def find():
            found = [n for n in screen_reader.nodes(self.app)
                     if n.getRole() == pyatspi.ROLE_CHECK_MENU_ITEM and
                     n.getState().contains(pyatspi.STATE_SHOWING)]
            return found or None
        return desktop.wait_for(find, limit)

    def shown(self, items):
        return [(item.name, item.getState().contains(pyatspi.STATE_CHECKED)) for item in items]

    def close_menu(self):
        desktop.run("xdotool", "key", "Escape")
        time.sleep(0.3)

    def chosen(self):
        try:
            with open(os.path.join(self.folder, "chosen-rooms.txt")) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def test_the_menu_shows_every_room_with_the_choice_ticked_and_keeps_a_pick(self):
        carried = rooms.Rooms("snapcast", settle_seconds=0.5, count=3)
        self.addCleanup(carried.close)
        self.start(carried.control_port)
        items = self.menu_items()
        self.assertIsNotNone(items, "no menu on a right click")
        self.assertEqual(self.shown(items)[0], ("All rooms", True))
        self.assertEqual(sorted(self.shown(items)[1:]),
                         [("room1", False), ("room2", False), ("room3", False)])
        room2 = next(item for item in items if item.name == "room2")
        room2.queryAction().doAction(0)
        self.assertTrue(desktop.wait_for(lambda: self.chosen() == "room2\n", 3.0),
                        f"the pick was not kept: {self.chosen()!r}")

        # A pick ticks or unticks one room; "All rooms" chooses every room.
        for pick, ticked_before, kept in (("room1", ["room2"], "room2\nroom1\n"),
                                          ("room2", ["room1", "room2"], "room1\n"),
                                          ("All rooms", ["room1"], "all\n")):
            time.sleep(0.5)  # the menu before has closed
            items = self.menu_items()
            self.assertIsNotNone(items, f"no menu before picking {pick}")
            ticked = sorted(name for name, checked in self.shown(items) if checked)
            self.assertEqual(ticked, ticked_before)
            next(item for item in items if item.name == pick).queryAction().doAction(0)
            self.assertTrue(desktop.wait_for(lambda: self.chosen() == kept, 3.0),
                            f"after {pick}: {self.chosen()!r}")

        # From outside, over the session bus, as a script or another system
        # would choose: kept the same way, and ticked in the menu.
        desktop.run("gapplication", "action", "io.github.parlaro.Parlaro", "choose-rooms",
                    "'room3,room1'")
        self.assertEqual(self.chosen(), "room3\nroom1\n")
        time.sleep(0.5)
        items = self.menu_items()
        self.assertIsNotNone(items, "no menu after the choice from the bus")
        self.assertEqual(sorted(name for name, checked in self.shown(items) if checked),
                         ["room1", "room3"])
        self.close_menu()

    def test_without_snapcast_a_right_click_shows_nothing(self):
        self.start(rooms.free_port())
        self.assertIsNone(self.menu_items(limit=1.5), "a menu came without Snapcast")
        self.assertIsNone(self.chosen())
        self.assertEqual(self.program.client_size(), desktop.LAYOUT_CLIENT)


if __name__ == "__main__":
    unittest.main(verbosity=2)
