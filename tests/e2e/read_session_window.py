#!/usr/bin/python3
# Prints what Quillon's session window shows, read from outside through the accessibility bus (WebKitGTK
# exports the web page's content there), one line per block of text:
#   read_session_window.py [--press NAME] [--wait-for TEXT] [--timeout SECONDS] [--app NAME]
# With --press it first presses the control whose accessible name is NAME (a rail item such as "Dictate"),
# polling until the window shows it. With --wait-for it polls until TEXT appears in the window (whitespace
# runs compare as one space), then prints the text; it gives up after --timeout seconds (20 by default). Exits 1 with a message on stderr
# naming what it could not find. Needs the session bus of the desktop the program runs on, with an
# accessibility bus on it, and GTK_A11Y=atk in the program's environment.
# Runs under the system Python: the AT-SPI bindings are Debian's (python3-gi, gir1.2-atspi-2.0).
import argparse
import re
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gio", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

EMBEDDED_OBJECT = "\ufffc"


class NotFound(Exception):
    pass


def check_accessibility_bus():
    # libatspi aborts the process when it cannot reach the bus: ask for the address and connect first.
    try:
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                  GLib.VariantType.new("(s)"), Gio.DBusCallFlags.NONE, 5000, None)
        address = reply.unpack()[0]
        Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None).close_sync(None)
    except GLib.Error as error:
        raise SystemExit(f"read_session_window: no accessibility bus on this session bus: {error.message}")


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def find_app(name):
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        if app.get_name() == name:
            # Each poll must see the page as it is now, not as an earlier walk cached it.
            app.clear_cache()
            return app
    raise NotFound(f'no application named "{name}" on the accessibility bus')


def find_document(node):
    if node.get_role() == Atspi.Role.DOCUMENT_WEB:
        return node
    for child in children(node):
        found = find_document(child)
        if found is not None:
            return found
    return None


def area(frame):
    extents = frame.get_extents(Atspi.CoordType.SCREEN)
    return extents.width * extents.height


def session_document(app):
    # The pill is a web page too; the session window is by far the largest of the program's windows.
    frames = [(area(frame), frame) for frame in children(app) if frame.get_role() == Atspi.Role.FRAME]
    documents = [(size, find_document(frame)) for size, frame in frames]
    documents = [(size, document) for size, document in documents if document is not None]
    if not documents:
        raise NotFound(f"no window of {app.get_name()} shows a web page ({len(frames)} windows)")
    return max(documents, key=lambda pair: pair[0])[1]


def text_lines(node, lines):
    if "Text" in node.get_interfaces():
        text = node.get_text(0, node.get_character_count()).replace(EMBEDDED_OBJECT, " ").strip()
        if text:
            lines.append(text)
    for child in children(node):
        text_lines(child, lines)
    return lines


def find_named(node, name):
    if node.get_name() == name and "Action" in node.get_interfaces():
        return node
    for child in children(node):
        found = find_named(child, name)
        if found is not None:
            return found
    return None


def press(app_name, name):
    control = find_named(session_document(find_app(app_name)), name)
    if control is None:
        raise NotFound(f'no control named "{name}" in the session window')
    control.do_action(0)


def read_window(app_name):
    return "\n".join(text_lines(session_document(find_app(app_name)), []))


def squeeze(text):
    return re.sub(r"\s+", " ", text).strip()


def main():
    parser = argparse.ArgumentParser(description="Print the text Quillon's session window shows.")
    parser.add_argument("--press", metavar="NAME", help="first press the control with this accessible name")
    parser.add_argument("--wait-for", metavar="TEXT", help="poll until TEXT is shown")
    parser.add_argument("--timeout", type=float, default=20.0, metavar="SECONDS", help="bound of --wait-for")
    parser.add_argument("--app", default="quillon", help="the program's name on the accessibility bus")
    args = parser.parse_args()

    check_accessibility_bus()
    Atspi.init()
    deadline = time.monotonic() + args.timeout
    wanted = squeeze(args.wait_for) if args.wait_for is not None else None
    while args.press is not None:
        try:
            press(args.app, args.press)
            break
        except (NotFound, GLib.Error) as error:
            if time.monotonic() >= deadline:
                print(f"read_session_window: {getattr(error, 'message', None) or error}", file=sys.stderr)
                return 1
            time.sleep(0.2)
    while True:
        try:
            text = read_window(args.app)
            problem = None
        except (NotFound, GLib.Error) as error:
            text, problem = None, getattr(error, "message", None) or str(error)
        if text is not None and (wanted is None or wanted in squeeze(text)):
            print(text)
            return 0
        if wanted is None or time.monotonic() >= deadline:
            break
        time.sleep(0.2)
    if problem is not None:
        print(f"read_session_window: {problem}", file=sys.stderr)
    else:
        print(f'read_session_window: "{args.wait_for}" not shown within {args.timeout:g} s; the window shows:\n'
              f"{text}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
