/*
 * Keys the guard by the executable's path, known once the base is constructed, and re-emits its
 * messages.
 */
#include "platform/SingleApplication.h"

SingleApplication::SingleApplication(int& argc, char** argv)
    : QApplication(argc, argv)
    , guard(InstanceGuard::keyForExecutable(applicationFilePath()))
{
    connect(&guard, &InstanceGuard::messageReceived, this, &SingleApplication::messageReceived);
}
