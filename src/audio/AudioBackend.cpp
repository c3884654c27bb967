/*
 * Holds one process-wide backend factory behind a mutex; create() falls back to RtAudioBackend
 * while that factory is empty.
 */
#include "audio/AudioBackend.h"

#include "audio/RtAudioBackend.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex factoryMutex;
AudioBackend::Factory& factory()
{
    static AudioBackend::Factory current;
    return current;
}
} // namespace

bool AudioBackend::isOwnStream(const std::string&) const
{
    return false;
}

std::unique_ptr<AudioBackend> AudioBackend::create()
{
    // Copied under the lock but called after it, so a factory that itself calls setFactory does
    // not deadlock on the non-recursive mutex.
    AudioBackend::Factory make;
    {
        QMutexLocker lock(&factoryMutex);
        make = factory();
    }
    if (make)
        return make();
    return std::make_unique<RtAudioBackend>();
}

void AudioBackend::setFactory(Factory replacement)
{
    QMutexLocker lock(&factoryMutex);
    factory() = std::move(replacement);
}
