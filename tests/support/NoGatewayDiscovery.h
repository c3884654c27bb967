#pragma once

#include "session/SocketManagerWorker.h"

#include <atomic>
#include <memory>

class Controller;

// The discovery that tests which drive a whole Controller hand to its socket
// manager in place of the real one (a UPnP search on the local network): it
// finds no gateway, as FakeInternetGateway::noGateway does, and counts its
// calls, so that a test shows its binding requests came here. A socket manager
// has one discovery: calls here are calls the real search did not get.
class NoGatewayDiscovery
{
public:
    // Hands the discovery to the controller's socket manager.
    void install(Controller& controller) const;
    // The discovery itself; runs on any thread and may outlive this object.
    SocketManagerWorker::UpnpDiscover function() const;
    int calls() const { return *count; }

private:
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
};
