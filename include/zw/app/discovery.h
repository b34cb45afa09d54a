// Discovery: the nodes of the grid find each other with UDP datagrams. While
// the network service is up, every node announces itself every 5 seconds with
// one datagram holding a single NetworkDiscovery message, sent to the IPv4
// broadcast address or to a multicast group on the port networkPort, and
// connects to the nodes whose datagrams it receives (through the network
// service, which reads and checks them).
//
// Everything runs on the logic thread: the tick's calls and the readyRead
// slot, which the event loop of the same thread delivers.
#pragma once

#include <QHostAddress>
#include <QObject>

#include "zw/app/network.h"
#include "zw/core/datetime.h"
#include "zw/core/msgbuilder.h"
#include "zw/core/msgframer.h"
#include "zw/core/string.h"
#include "zw/core/types.h"

class QUdpSocket;

namespace zw {

struct options_t;

// The options discovery applies: enableNetwork, networkSendDiscovery,
// networkDiscoveryMode (by name), networkMulticastGroup and networkPort.
struct discoverysettings_t {
    bool enabled;
    bool send;
    u32 mode;  // networkdiscoverymode; 3 for a name that is none of the three
    string_t group;
    u16 port;
};

class Discovery : public QObject {
    Q_OBJECT

public:
    // Without options the settings are the test's to set.
    Discovery(network_t* network, options_t* options);
    ~Discovery() override;

    // Applies the options to the listener (the tick's options-change call).
    void updateListener();
    // Binds the UDP socket and joins the multicast group.
    void openListener();
    void closeListener();
    // Every tick: every 5 seconds re-opens the listener if needed and sends one datagram.
    void sendPeriodic();
    // Sends one datagram when allowed.
    void sendDiscovery();

    u32 mode;  // networkdiscoverymode applied at the last update
    u32 next_seq;
    u16 port;
    s32 interface_index;
    string_t group;  // in Multicast mode, else empty
    stopwatch_t send_timer;
    msgbuilder_t builder;
    msgframer_t framer;
    QUdpSocket* socket;
    QHostAddress destination;
    network_t* network;
    options_t* options;  // copied into settings; null without the application
    discoverysettings_t settings;

public Q_SLOTS:
    // Reads every pending datagram.
    void processPendingDatagrams();
};

// The application context's calls; update and send do nothing without an object.
Discovery* discovery_create(network_t* network, options_t* options);
void discovery_destroy(Discovery*& obj);
void discovery_update(Discovery* obj);
void discovery_send(Discovery* obj);

}  // namespace zw
