"""A program that offers files to drag, as a file manager would: a small
window at the right of the screen whose body starts a drag of the files
given on the command line."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

uris = [GLib.filename_to_uri(path, None) for path in sys.argv[1:]]
window = Gtk.Window(title="drag-source")
window.set_default_size(300, 200)
window.move(1500, 100)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect("drag-data-get", lambda w, ctx, sel, info, time: sel.set_uris(uris))
window.connect("destroy", Gtk.main_quit)


def announce(*_):
    print("ready", flush=True)


window.connect("map-event", announce)
window.show_all()
Gtk.main()
