#pragma once

// A private GDBus connection to a message bus, for the services that run
// their own main loop on their own thread (MPRIS, logind, device
// reservation). A private connection, unlike g_bus_get's shared one, never
// dispatches on another thread's context.

#include <gio/gio.h>

#include <string>

namespace nadrel::dbus {

/// Connects to `busAddress`, or to the address of the bus of `type` when it
/// is empty (then `busAddress` is set to it). Returns a new connection, or
/// null with `*error` set.
GDBusConnection* connectToBus(GBusType type, std::string& busAddress, GError** error);

}  // namespace nadrel::dbus
