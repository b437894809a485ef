// application_bus.cpp: org.freedesktop.Application through GIO's GDBus:
// Activate brings the window forward; ActivateAction carries out the
// actions "play-preset" (an int32, the preset as the selector shows it) and
// "stop" through the announcer, and "choose-rooms" (a string, the rooms'
// names as for --rooms, or "all"). Failures are D-Bus errors with a name
// and a sentence.
#include "ui/application_bus.h"

#include <gio/gio.h>

#include <string>
#include <vector>

#include "folder/room_choice.h"
#include "journal/journal.h"

namespace {

const char kObjectPath[] = "/" PARLARO_APP_PATH;
const char kErrorRefused[] = PARLARO_APP_ID ".Error.Refused";
const char kErrorBadParameter[] = PARLARO_APP_ID ".Error.BadParameter";
const char kErrorUnknownAction[] = PARLARO_APP_ID ".Error.UnknownAction";

// The interface as freedesktop.org defines it; Open is left out:
// the program opens no files.
const char kInterface[] =
    "<node>"
    "  <interface name='org.freedesktop.Application'>"
    "    <method name='Activate'>"
    "      <arg type='a{sv}' name='platform_data' direction='in'/>"
    "    </method>"
    "    <method name='ActivateAction'>"
    "      <arg type='s' name='action_name' direction='in'/>"
    "      <arg type='av' name='parameter' direction='in'/>"
    "      <arg type='a{sv}' name='platform_data' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";

// An action's name as the log and the answer show it: a caller may send
// any string.
std::string ShownName(const std::string& name) {
    constexpr size_t kLongest = 64;
    if (name.size() <= kLongest) return name;
    size_t cut = kLongest;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut) + "...";
}

// Answers a call that is not carried out with a D-Bus error, and logs it.
void Refuse(GDBusMethodInvocation* invocation, const char* error, const std::string& action,
            const std::string& why) {
    journal::Journal(journal::Event::Failed, "The action \"" + ShownName(action) + "\"", "bus",
                     why);
    g_dbus_method_invocation_return_dbus_error(invocation, error, why.c_str());
}

// Turns ActivateAction's name and parameter into a checked request, or
// answers the invocation with an error and returns false.
bool ReadAction(GDBusMethodInvocation* invocation, const char* name, GVariant* parameter,
                folder::Request* request) {
    const gsize given = g_variant_n_children(parameter);
    if (std::string(name) == "stop") {
        if (given != 0) {
            Refuse(invocation, kErrorBadParameter, name, "stop takes no parameter.");
            return false;
        }
        request->kind = folder::Request::Kind::Stop;
        return true;
    }
    if (std::string(name) != "play-preset") {
        Refuse(invocation, kErrorUnknownAction, name,
               "There is no action \"" + ShownName(name) +
                   "\": the actions are play-preset, stop and choose-rooms.");
        return false;
    }
    GVariant* value = given == 1 ? g_variant_get_child_value(parameter, 0) : nullptr;
    GVariant* preset = value != nullptr ? g_variant_get_variant(value) : nullptr;
    const bool integer = preset != nullptr && g_variant_is_of_type(preset, G_VARIANT_TYPE_INT32);
    if (integer) {
        request->kind = folder::Request::Kind::PlayPreset;
        request->preset = folder::PresetNumbered(g_variant_get_int32(preset));
    }
    if (preset != nullptr) g_variant_unref(preset);
    if (value != nullptr) g_variant_unref(value);
    if (!integer) {
        Refuse(invocation, kErrorBadParameter, name,
               "play-preset takes one int32, the preset from " + folder::PresetRange() + ".");
        return false;
    }
    *request = folder::Checked(*request);
    if (request->kind == folder::Request::Kind::Refused) {
        Refuse(invocation, kErrorBadParameter, name, request->error);
        return false;
    }
    return true;
}

// "choose-rooms": the working folder's choice of rooms, as --rooms keeps
// it; answered at once.
void ChooseRooms(GDBusMethodInvocation* invocation, GVariant* parameter) {
    GVariant* value =
        g_variant_n_children(parameter) == 1 ? g_variant_get_child_value(parameter, 0) : nullptr;
    GVariant* list = value != nullptr ? g_variant_get_variant(value) : nullptr;
    const bool text = list != nullptr && g_variant_is_of_type(list, G_VARIANT_TYPE_STRING);
    const std::string given = text ? g_variant_get_string(list, nullptr) : "";
    if (list != nullptr) g_variant_unref(list);
    if (value != nullptr) g_variant_unref(value);
    const parlaro::ResultWith<std::vector<std::string>> rooms = folder::RoomsFromList(given);
    if (text && !rooms.ok()) {
        Refuse(invocation, kErrorBadParameter, "choose-rooms", rooms.error);
        return;
    }
    if (!text || (rooms.value.empty() && given.find("all") == std::string::npos)) {
        Refuse(invocation, kErrorBadParameter, "choose-rooms",
               "choose-rooms takes one string, the rooms' names such as 'kitchen,shop', or "
               "'all'.");
        return;
    }
    folder::Request request;
    request.kind = folder::Request::Kind::ChooseRooms;
    request.rooms = rooms.value;
    request.caller = "bus";
    request = folder::Checked(request);
    if (request.kind == folder::Request::Kind::Refused) {
        Refuse(invocation, kErrorBadParameter, "choose-rooms", request.error);
        return;
    }
    const parlaro::Result chosen = folder::ChooseRooms(request.rooms);
    if (!chosen.ok()) {
        Refuse(invocation, kErrorRefused, "choose-rooms", chosen.error);
        return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* actions = static_cast<ApplicationActions*>(data);
    if (std::string(method) == "Activate") {
        actions->activate();
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    // ActivateAction: (s av a{sv}).
    const gchar* name = nullptr;
    GVariant* parameter = nullptr;
    g_variant_get(parameters, "(&s@av@a{sv})", &name, &parameter, nullptr);
    if (std::string(name) == "choose-rooms") {
        ChooseRooms(invocation, parameter);
        g_variant_unref(parameter);
        return;
    }
    announcer::OutsideCall call;
    const bool read = ReadAction(invocation, name, parameter, &call.request);
    g_variant_unref(parameter);
    if (!read) return;
    call.request.caller = "bus";
    // A bus caller waits 25 s by default: it hears back as the announcement
    // starts, not once it has been heard.
    call.answerAtStart = true;
    call.reply = [invocation](const folder::Outcome& outcome) {
        if (outcome.done()) {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            g_dbus_method_invocation_return_dbus_error(invocation, kErrorRefused,
                                                       outcome.text.c_str());
        }
    };
    actions->call(std::move(call));
}

void OnBusAcquired(GDBusConnection* connection, const gchar*, gpointer data) {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {OnMethodCall, nullptr, nullptr, {nullptr}};
    GError* error = nullptr;
    if (g_dbus_connection_register_object(connection, kObjectPath, node->interfaces[0], &vtable,
                                          data, nullptr, &error) == 0) {
        g_printerr("parlaro: not on the session bus: %s\n", error->message);
        g_error_free(error);
    }
}

}  // namespace

void ServeApplicationOnBus(ApplicationActions actions) {
    // Lives as long as the process, as the bus name does.
    auto* kept = new ApplicationActions(std::move(actions));
    g_bus_own_name(G_BUS_TYPE_SESSION, PARLARO_APP_ID, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                   OnBusAcquired, nullptr, nullptr, kept, nullptr);
}
