#include "Platform/DBus/BusConnection.hpp"

namespace nadrel::dbus {

GDBusConnection* connectToBus(GBusType type, std::string& busAddress, GError** error) {
    if (busAddress.empty()) {
        gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, error);
        if (!address) return nullptr;
        busAddress = address;
        g_free(address);
    }
    return g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error);
}

}  // namespace nadrel::dbus
