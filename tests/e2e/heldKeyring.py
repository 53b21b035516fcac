#!/usr/bin/python3
# A keyring that keeps its callers waiting, as one does while its own unlock prompt is open: it owns
# the Secret Service name on the session bus of DBUS_SESSION_BUS_ADDRESS and answers no call until a
# line "refuse" comes on its standard input; then every waiting call and every later one is refused
# as a dismissed prompt would be. It prints "ready" once it owns the name and "asked" at its first
# call.
import sys
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.secrets"
lock = threading.Lock()
held = []
refusing = False
asked = False


def refuse(connection, message):
    reply = Gio.DBusMessage.new_method_error_literal(
        message, "org.freedesktop.DBus.Error.AccessDenied", "The unlock prompt was dismissed")
    connection.send_message(reply, Gio.DBusSendMessageFlags.NONE)


def on_message(connection, message, incoming):
    global asked
    if not incoming or message.get_message_type() != Gio.DBusMessageType.METHOD_CALL:
        return message
    if message.get_destination() != NAME and message.get_destination() != connection.get_unique_name():
        return message
    with lock:
        if refusing:
            GLib.idle_add(lambda: refuse(connection, message) and False)
            return None
        held.append(message)
        if not asked:
            asked = True
            print("asked", flush=True)
    return None


def read_commands(connection):
    global refusing
    for line in sys.stdin:
        if line.strip() == "refuse":
            with lock:
                refusing = True
                waiting = list(held)
                held.clear()
            for message in waiting:
                GLib.idle_add(lambda m=message: refuse(connection, m) and False)


def main():
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    connection.add_filter(on_message)
    loop = GLib.MainLoop()

    def owned(_connection, _name):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(connection, NAME, Gio.BusNameOwnerFlags.NONE, owned, lambda *a: loop.quit())
    threading.Thread(target=read_commands, args=(connection,), daemon=True).start()
    loop.run()


main()
