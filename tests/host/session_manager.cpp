// A stand-in X session manager (XSMP) for the end-to-end tests. It listens
// for clients and prints, a line each:
//   address <SESSION_MANAGER value>   once, when it listens
//   client <id>                       a client registered
//   saved <id> <0|1>                  a client finished saving itself
//   die <id>                          the client was told to end
//   gone <id>                         the client closed its connection
// A line "end" on its standard input ends the session as a logout does:
// every client is asked to save itself for a shutdown, then told to die.
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The record of one connection fills up in stages: main or on_new_client creates it, whichever
// comes first, on_new_client sets `sms`, and on_register sets `id`. Until then `sms` is null or
// `id` empty, and end_session passes such a client over. end_session raises `shutting_down`, which
// makes on_save_done answer with SmsDie; forget removes the record.
struct Client {
    SmsConn sms = nullptr;
    std::string id;
    bool shutting_down = false;
};

// Keyed by the ICE connection, since that is what the poll loop in main watches and reads.
std::map<IceConn, Client> g_clients;
// The way back from the handle that XSMP callbacks receive to the key of g_clients. on_new_client
// fills both maps and forget empties both, so the two must change together.
std::map<SmsConn, IceConn> g_ice_of;

// Flushes each line, because stdout into a pipe is block-buffered and a reader waiting for the
// line would not see it.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Takes two lookups, handle to connection to record, and gives null when either is gone. The
// pointer holds only until forget erases the record.
Client* client_of(SmsConn sms) {
    auto it = g_ice_of.find(sms);
    if (it == g_ice_of.end()) return nullptr;
    auto c = g_clients.find(it->second);
    return c == g_clients.end() ? nullptr : &c->second;
}

// An id from an earlier session is freed and not looked up, so each registration gets a newly
// generated one. Returning 0 tells SMlib that the registration failed.
Status on_register(SmsConn sms, SmPointer, char* previous) {
    if (previous) std::free(previous);
    char* id = SmsGenerateClientID(sms);
    if (!id) return 0;
    SmsRegisterClientReply(sms, id);
    if (Client* c = client_of(sms)) c->id = id;
    say(std::string("client ") + id);
    std::free(id);
    return 1;
}

void on_interact_request(SmsConn sms, SmPointer, int) { SmsInteract(sms); }
void on_interact_done(SmsConn, SmPointer, Bool) {}
void on_save_request(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
void on_phase2_request(SmsConn sms, SmPointer) { SmsSaveYourselfPhase2(sms); }

// Each client is told to die as soon as its own save ends, without waiting for the others and
// whether or not the save succeeded. A save outside end_session is only reported.
void on_save_done(SmsConn sms, SmPointer, Bool success) {
    Client* c = client_of(sms);
    if (!c) return;
    say("saved " + c->id + " " + (success ? "1" : "0"));
    if (c->shutting_down) {
        SmsDie(sms);
        say("die " + c->id);
    }
}

// Reached from on_close when a client says goodbye, and from main when its connection breaks; the
// lookup makes a second call for the same connection do nothing. The id is printed before the
// record that holds it is erased.
void forget(IceConn ice) {
    auto it = g_clients.find(ice);
    if (it == g_clients.end()) return;
    say("gone " + it->second.id);
    if (it->second.sms) {
        g_ice_of.erase(it->second.sms);
        // The XSMP handle goes first, as it sits on top of the ICE connection closed below.
        SmsCleanUp(it->second.sms);
    }
    g_clients.erase(it);
    // Without this, IceCloseConnection could negotiate the shutdown with the peer instead of
    // closing at once.
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
}

void on_close(SmsConn sms, SmPointer, int count, char** reasons) {
    SmFreeReasons(count, reasons);
    auto it = g_ice_of.find(sms);
    if (it != g_ice_of.end()) forget(it->second);
}

// SMlib hands the callback ownership of both the properties and the array, so each property is
// freed and then the array. Nothing is stored, which is why on_get_properties returns an empty
// list.
void on_set_properties(SmsConn, SmPointer, int count, SmProp** props) {
    for (int i = 0; i < count; ++i) SmFreeProperty(props[i]);
    std::free(props);
}

void on_delete_properties(SmsConn, SmPointer, int count, char** names) {
    for (int i = 0; i < count; ++i) std::free(names[i]);
    std::free(names);
}

void on_get_properties(SmsConn sms, SmPointer) { SmsReturnProperties(sms, 0, nullptr); }

// SMlib calls this when a client starts XSMP on an ICE connection, from inside IceProcessMessages.
// The mask has to name every callback filled in below; returning 1 accepts the client.
Status on_new_client(SmsConn sms, SmPointer, unsigned long* mask, SmsCallbacks* cb, char**) {
    IceConn ice = SmsGetIceConnection(sms);
    g_clients[ice].sms = sms;
    g_ice_of[sms] = ice;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
            SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
            SmsGetPropertiesProcMask;
    cb->register_client.callback = on_register;
    cb->interact_request.callback = on_interact_request;
    cb->interact_done.callback = on_interact_done;
    cb->save_yourself_request.callback = on_save_request;
    cb->save_yourself_phase2_request.callback = on_phase2_request;
    cb->save_yourself_done.callback = on_save_done;
    cb->close_connection.callback = on_close;
    cb->set_properties.callback = on_set_properties;
    cb->delete_properties.callback = on_delete_properties;
    cb->get_properties.callback = on_get_properties;
    return 1;
}

// Only local test clients reach this manager: no authentication.
Bool any_host(char*) { return True; }

// ICElib's default handler exits the process. With one that returns, IceProcessMessages reports
// the I/O error instead, and main drops just that client.
void ignore_io_error(IceConn) {}

void end_session() {
    for (auto& [ice, c] : g_clients) {
        if (!c.sms || c.id.empty()) continue;
        // Set before the request goes out, so that on_save_done knows this save belongs to the
        // logout.
        c.shutting_down = true;
        SmsSaveYourself(c.sms, SmSaveBoth, True, SmInteractStyleAny, False);
    }
}

}  // namespace

int main() {
    char error[256] = {};
    IceSetIOErrorHandler(ignore_io_error);
    if (!SmsInitialize("quillery-test", "1.0", on_new_client, nullptr, any_host, sizeof error, error)) {
        std::fprintf(stderr, "cannot start: %s\n", error);
        return 1;
    }
    int count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error) || count == 0) {
        std::fprintf(stderr, "cannot listen: %s\n", error);
        return 1;
    }
    // Local sockets only: nothing of the network may reach a manager that
    // asks for no authentication.
    std::vector<IceListenObj> local;
    // The connection string starts with the transport: "unix/host:path" passes the prefix test and
    // "tcp/host:port" does not. A null string counts as not local, so that listener is closed too.
    for (int i = 0; i < count; ++i) {
        char* where = IceGetListenConnectionString(listeners[i]);
        bool is_local = where && (std::strncmp(where, "local/", 6) == 0 || std::strncmp(where, "unix/", 5) == 0);
        std::free(where);
        if (is_local) {
            IceSetHostBasedAuthProc(listeners[i], any_host);
            local.push_back(listeners[i]);
        } else {
            ::close(IceGetListenConnectionNumber(listeners[i]));
        }
    }
    if (local.empty()) {
        std::fprintf(stderr, "cannot listen on a local socket\n");
        return 1;
    }
    // From here on `listeners` points into `local`, which must not grow or go away while the loop
    // below runs.
    listeners = local.data();
    count = static_cast<int>(local.size());
    char* ids = IceComposeNetworkIdList(count, listeners);
    say(std::string("address ") + ids);
    std::free(ids);

    std::string input;
    for (;;) {
        std::vector<pollfd> fds;
        // The layout of `fds` is fixed: standard input at 0, listeners from 1 to `count`, then
        // clients. With two listeners, conns[0] is at fds[3].
        fds.push_back({STDIN_FILENO, POLLIN, 0});
        for (int i = 0; i < count; ++i) fds.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
        std::vector<IceConn> conns;
        for (auto& [ice, c] : g_clients) {
            fds.push_back({IceConnectionNumber(ice), POLLIN, 0});
            conns.push_back(ice);
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buf[256];
            ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            // End of input stops the program, so closing the pipe is enough to end it.
            if (n <= 0) return 0;
            input.append(buf, static_cast<size_t>(n));
            // A read may stop in the middle of a line, so the rest stays in `input`: "en" followed
            // by "d\n" still makes one "end".
            for (size_t nl; (nl = input.find('\n')) != std::string::npos; input.erase(0, nl + 1))
                if (input.compare(0, nl, "end") == 0) end_session();
        }
        for (int i = 0; i < count; ++i) {
            if (!(fds[1 + i].revents & POLLIN)) continue;
            IceAcceptStatus status;
            IceConn ice = IceAcceptConnection(listeners[i], &status);
            if (!ice || status != IceAcceptSuccess) continue;
            // Set up until the client's XSMP protocol starts.
            IceConnectStatus cs;
            while ((cs = IceConnectionStatus(ice)) == IceConnectPending)
                if (IceProcessMessages(ice, nullptr, nullptr) == IceProcessMessagesIOError) break;
            // A setup broken off by an I/O error is still pending here, and is closed just like a
            // refused one.
            if (cs != IceConnectAccepted && IceConnectionStatus(ice) != IceConnectAccepted) {
                IceCloseConnection(ice);
                continue;
            }
            // The client's XSMP may have started during the setup, and then on_new_client has
            // already stored its handle; a blank record would wipe it out.
            if (!g_clients.count(ice)) g_clients[ice] = Client{};
        }
        for (size_t k = 0; k < conns.size(); ++k) {
            if (!(fds[1 + count + k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            IceConn ice = conns[k];
            // `conns` is a snapshot taken before the poll, and a client may have been forgotten
            // since, so its pointer is checked before use.
            if (!g_clients.count(ice)) continue;
            if (IceProcessMessages(ice, nullptr, nullptr) == IceProcessMessagesIOError) forget(ice);
        }
    }
}
