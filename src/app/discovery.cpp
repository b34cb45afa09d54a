// Discovery of the grid's nodes by UDP datagrams.
#include "zw/app/discovery.h"

#include <QByteArray>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QString>
#include <QUdpSocket>

#include "zw/app/app_ag.h"
#include "zw/app/options.h"
#include "zw/core/log.h"
#include "zw/core/msg.h"
#include "zw/grid/grid.h"

namespace zw {

namespace {

// The announcement period.
constexpr i64 DISCOVERY_PERIOD_SECONDS = 5;

}  // namespace

Discovery::Discovery(network_t* network_, options_t* options_)
    : QObject(nullptr),
      mode(NETWORKDISCOVERYMODE_Manual),
      next_seq(0),
      port(0),
      interface_index(0),
      socket(nullptr),
      network(network_),
      options(options_),
      settings{} {
    string_init(group);
    stopwatch_init(send_timer);
    msgbuilder_init(builder);
    msgframer_init(framer);
    string_init(settings.group);
    settings.mode = NETWORKDISCOVERYMODE_Manual;
}

Discovery::~Discovery() {
    // The socket is this object's child: it goes with it.
    closeListener();
    msgframer_term(framer);
    msgbuilder_term(builder);
    stopwatch_term(send_timer);
    string_term(group);
    string_term(settings.group);
}

void Discovery::closeListener() {
    if (!socket) return;
    log_print(LOGLEVEL_Info, LOGCATEGORY_Network, "stopped listener for GRID node broadcast");
    // Closed now, so that nothing more is read from it until it is deleted.
    socket->close();
    socket->deleteLater();
    socket = nullptr;
}

void Discovery::updateListener() {
    if (options) {
        settings.enabled = options->enableNetwork;
        settings.send = options->networkSendDiscovery;
        settings.mode = networkdiscoverymode_from_name(options->networkDiscoveryMode);
        string_copy(settings.group, options->networkMulticastGroup);
        settings.port = options->networkPort > 0 && options->networkPort <= 0xFFFF ? u16(options->networkPort) : 0;
    }
    if (!settings.enabled) {
        closeListener();
        return;
    }
    const s32 index = network_interface_index(*network);
    const bool is_multicast = settings.mode == NETWORKDISCOVERYMODE_Multicast;
    if (settings.port == port && index == interface_index && settings.mode == mode &&
        !(is_multicast && !string_eq(settings.group, group)))
        return;
    closeListener();
    mode = settings.mode;
    port = settings.port;
    interface_index = index;
    if (is_multicast) {
        string_copy(group, settings.group);
        destination = QHostAddress(QString::fromUtf8(string_cstr(group)));
    } else {
        string_clear(group);
        destination = QHostAddress(QHostAddress::Broadcast);
    }
    if (network_status(*network) == NETWORKSTATUS_Up) openListener();
}

void Discovery::openListener() {
    // Every mode but Manual listens, an unknown one as Broadcast does.
    if (mode == NETWORKDISCOVERYMODE_Manual || socket) return;
    auto* udp = new QUdpSocket(this);
    // Datagrams to the link's broadcast address or group: no proxy can carry
    // them, and none is looked up (the system's lookup runs on a thread of
    // its own and may consult the network).
    udp->setProxy(QNetworkProxy::NoProxy);
    if (!udp->bind(QHostAddress(QHostAddress::AnyIPv4), port, QAbstractSocket::ShareAddress)) {
        delete udp;
        log_print(LOGLEVEL_Error, LOGCATEGORY_Network, "failed to bind UDP socket for node discovery");
        return;
    }
    log_print(LOGLEVEL_Info, LOGCATEGORY_Network, "waiting for GRID node broadcast on port: %d", int(port));
    if (mode == NETWORKDISCOVERYMODE_Multicast) {
        if (!udp->joinMulticastGroup(destination, QNetworkInterface::interfaceFromIndex(interface_index))) {
            delete udp;
            log_print(LOGLEVEL_Error, LOGCATEGORY_Network, "failed to join multicast group");
            return;
        }
        string_scope_t shown;
        log_print(LOGLEVEL_Info, LOGCATEGORY_Network, "listening to multicast group: %s", log_clip(shown, group));
    }
    connect(udp, &QUdpSocket::readyRead, this, &Discovery::processPendingDatagrams);
    socket = udp;
}

void Discovery::sendPeriodic() {
    if (options) {
        settings.enabled = options->enableNetwork;
        settings.send = options->networkSendDiscovery;
    }
    if (!settings.enabled || network_status(*network) != NETWORKSTATUS_Up) {
        closeListener();
        return;
    }
    if (stopwatch_is_running(send_timer)) return;
    // The service may have bound anew on another interface without an
    // options change (its own re-check): the listener and the datagrams
    // follow the interface it holds now.
    if (network_interface_index(*network) != interface_index) updateListener();
    openListener();
    sendDiscovery();
    stopwatch_start(send_timer, DISCOVERY_PERIOD_SECONDS, TIMEUNIT_Seconds);
}

void Discovery::sendDiscovery() {
    if (mode == NETWORKDISCOVERYMODE_Manual || !socket || !settings.send || !network->grid) return;
    // A P2P or Slave node stops announcing itself once a peer is connected
    // (the local node is one of the connected nodes); a Master goes on.
    grid_t& grid = *network->grid;
    if (grid.options.network_mode != GRIDNETWORKMODE_Master && grid_stats(grid)->nodes_connected > 1) return;
    msgbuilder_lock(builder);
    msg_t* msg = network_build_discovery_message(*network, builder);
    if (msg) {
        msg->seq_num = next_seq++;
        msg->msg_type = MSGTYPE_Event;
        msg->flags = MSGFLAG_TransportLayer;
        QNetworkDatagram datagram(
            QByteArray::fromRawData(reinterpret_cast<const char*>(msg), qsizetype(msg_num_bytes(msg))), destination,
            port);
        datagram.setInterfaceIndex(uint(interface_index));
        if (socket->writeDatagram(datagram) == -1) {
            delete socket;
            socket = nullptr;
            log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to send client discovery message");
        }
    } else {
        delete socket;
        socket = nullptr;
        log_print(LOGLEVEL_Error, LOGCATEGORY_App, "failed to build node discovery message");
    }
    msgbuilder_unlock(builder);
}

void Discovery::processPendingDatagrams() {
    string_scope_t sender_text;
    while (socket && socket->hasPendingDatagrams()) {
        msgframer_clear(framer);
        const qint64 pending = socket->pendingDatagramSize();
        u8* room = nullptr;
        QHostAddress sender;
        if (pending <= 0 || !msgframer_reserve(framer, u64(pending), &room)) {
            // Nothing to take (or no room for it): the datagram is dropped.
            if (socket->readDatagram(nullptr, 0) < 0) break;
            continue;
        }
        const qint64 n = socket->readDatagram(reinterpret_cast<char*>(room), pending, &sender);
        if (n < 0) break;
        msgframer_commit(framer, u64(n));
        const QByteArray text = sender.toString().toUtf8();
        string_copy_cstr(sender_text, text.constData());
        network_handle_discovery_message(*network, buffer_ptr(framer.buffer), buffer_num_bytes(framer.buffer),
                                         sender_text);
    }
}

Discovery* discovery_create(network_t* network, options_t* options) { return new Discovery(network, options); }

void discovery_destroy(Discovery*& obj) {
    delete obj;
    obj = nullptr;
}

void discovery_update(Discovery* obj) {
    if (obj) obj->updateListener();
}

void discovery_send(Discovery* obj) {
    if (obj) obj->sendPeriodic();
}

}  // namespace zw
