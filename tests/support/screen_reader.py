"""What a screen reader finds in the real program, read through AT-SPI:
the texts of its message boxes and of its status line. Needs Debian's
python3 with pyatspi, a session bus and the accessibility bridge (tests
that use it run under dbus-run-session with NO_AT_BRIDGE unset)."""

import pyatspi

import desktop


def nodes(root):
    """Every accessible object below root, depth first."""
    for child in root:
        if child is None:
            continue
        yield child
        yield from nodes(child)


def application(name="parlaro", limit=10.0):
    def find():
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name:
                return app
        return None
    return desktop.wait_for(find, limit)


def box_texts(app, limit=5.0):
    """The texts of the program's message box once one is shown, else None.
    GTK presents a message box as an alert among the program's windows."""
    def find():
        for window in app:
            if window is not None and window.getRole() == pyatspi.ROLE_ALERT:
                return [n.name for n in nodes(window) if n.getRole() == pyatspi.ROLE_LABEL]
        return None
    return desktop.wait_for(find, limit)


def status_text(app):
    """The main window's status line."""
    for window in app:
        if window is not None and window.getRole() == pyatspi.ROLE_FRAME:
            for node in nodes(window):
                if node.getRole() == pyatspi.ROLE_LABEL:
                    return node.name
    return None
