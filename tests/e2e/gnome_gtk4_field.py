#!/usr/bin/python3
# A GTK 4 entry for the dictations on the GNOME desktop, speaking fieldapp's
# reports on standard output (tests/support/fieldapp/fieldapp.c): each a
# header line "<kind> <byte count>", then exactly that many bytes and a line
# feed.
#
#   gnome_gtk4_field.py entry [--title TITLE]
#
#   focus    the entry gained ("in") or lost ("out") the keyboard focus
#   changed  the entry's text changed; the payload is the whole new text
#
# GTK 4's accessibility differs from GTK 3's (its own bridge, and an entry
# that does not say it is showing), so the probe meets it as a user's GNOME
# applications show themselves. Run by the system's Python, which has GTK 4's
# bindings. SIGTERM ends it.
import argparse
import signal
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("kind", choices=["entry"])
parser.add_argument("--title", default="fieldapp")
args = parser.parse_args()

out = sys.stdout.buffer


def report(kind, payload):
    out.write(b"%s %d\n%s\n" % (kind.encode(), len(payload), payload))
    out.flush()


loop = GLib.MainLoop()
window = Gtk.Window(title=args.title)
entry = Gtk.Entry()
window.set_child(entry)
entry.connect("changed", lambda e: report("changed", e.get_text().encode()))
# The keyboard focus is the entry's while its window is the active one and
# the focus within the window is in the entry (its inner text widget). GTK 4
# tells a focus controller of the focus within the window even while the
# window is not active yet, so both are followed.
focus = Gtk.EventControllerFocus()
entry.add_controller(focus)
held = False


def follow(*_):
    global held
    now = window.is_active() and focus.contains_focus()
    if now != held:
        held = now
        report("focus", b"in" if now else b"out")


focus.connect("notify::contains-focus", follow)
window.connect("notify::is-active", follow)
window.connect("close-request", lambda *_: loop.quit())
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
window.present()
entry.grab_focus()
loop.run()
