#include "support/fakeservice/FakeService.h"

FakeService::FakeService(QObject* parent)
    : QObject(parent)
{
}
