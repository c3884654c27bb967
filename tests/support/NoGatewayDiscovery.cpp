/*
 * Gives a controller's socket manager a discovery function that counts each call and reports no
 * gateway.
 */
#include "support/NoGatewayDiscovery.h"

#include "app/Controller.h"
#include "session/SessionManager.h"
#include "session/SocketManager.h"
#include "support/FakeInternetGateway.h"

void NoGatewayDiscovery::install(Controller& controller) const
{
    controller.sessionManager()->socketManager()->setUpnpDiscover(function());
}

SocketManagerWorker::UpnpDiscover NoGatewayDiscovery::function() const
{
    // Captures a copy of the shared pointer, not this, which keeps the counter alive with the
    // function.
    return [count = count](int* error) {
        ++*count;
        return FakeInternetGateway::noGateway(error);
    };
}
