#include "audio/AudioPlayer.h"

#include "recording/AudioFile.h"

#include <QDebug>
#include <QFile>
#include <QThread>
#include <cmath>
#include <cstring>

// The callback never waits: the words it shares with the GUI thread take no lock.
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<float>::is_always_lock_free);

namespace {
constexpr uint64_t playing = 1;

int32_t repetitionsOf(uint64_t run)
{
    return static_cast<int32_t>(static_cast<uint32_t>(run >> 32));
}

uint32_t startsOf(uint64_t run)
{
    return static_cast<uint32_t>(run >> 1) & 0x7FFFFFFFu;
}
} // namespace

AudioPlayer::AudioPlayer(QObject* parent)
    : QObject(parent)
{
}

AudioPlayer::~AudioPlayer() = default;

void AudioPlayer::setSampleRate(int sampleRate)
{
    rate = sampleRate;
}

QString AudioPlayer::soundName(const QString& filename)
{
    if (!filename.startsWith(QLatin1String("qrc:/")))
        return filename;
    QString name = filename;
    return name.replace(QLatin1String("qrc:/"), QLatin1String(":/"));
}

int16_t AudioPlayer::outputSample(float sample, float volume)
{
    const float product = std::trunc(sample * 32767.0f * volume);
    // Not a number, or beyond what a 64-bit integer holds: such a float is a
    // multiple of 65536, whose low 16 bits are 0 anyway.
    if (!(std::fabs(product) < 9.0e18f))
        return 0;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(static_cast<int64_t>(product))));
}

AudioPlayerSlot* AudioPlayer::loadedSlot(const QString& name)
{
    const QByteArray utf8 = name.toUtf8();
    for (AudioPlayerSlot& slot : table) {
        if (slot.loaded && utf8.size() < nameBytes && std::strcmp(slot.name, utf8.constData()) == 0)
            return &slot;
    }
    return nullptr;
}

int AudioPlayer::slotOf(const QString& filename) const
{
    AudioPlayerSlot* slot = const_cast<AudioPlayer*>(this)->loadedSlot(soundName(filename));
    return slot ? int(slot - table.data()) : -1;
}

bool AudioPlayer::isPlaying(const QString& filename) const
{
    const int index = slotOf(filename);
    return index >= 0 && (table[size_t(index)].run.load(std::memory_order_relaxed) & playing) != 0;
}

void AudioPlayer::play(const QString& filename, float volume)
{
    play(filename, volume, 0);
}

void AudioPlayer::play(const QString& filename, float volume, int repetitions)
{
    // Sounds are decoded on the player's own thread only, never on the caller's.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, filename, volume, repetitions] { play(filename, volume, repetitions); },
            Qt::QueuedConnection);
        return;
    }
    const QString name = soundName(filename);
    if (AudioPlayerSlot* slot = loadedSlot(name)) {
        slot->volume.store(volume, std::memory_order_relaxed);
        // A sound that plays goes on from where it is, at the new volume.
        if (!(slot->run.load(std::memory_order_relaxed) & playing))
            start(*slot, repetitions);
        return;
    }
    if (name.toUtf8().size() >= nameBytes) {
        qWarning() << "Sound name is too long:" << name;
        return;
    }
    for (AudioPlayerSlot& slot : table) {
        if (slot.loaded || (slot.run.load(std::memory_order_relaxed) & playing))
            continue;
        if (load(slot, name)) {
            slot.volume.store(volume, std::memory_order_relaxed);
            start(slot, repetitions);
        }
        return;
    }
    qWarning() << "No free slot for the sound" << name;
}

// Decodes the sound into a free slot; the slot stays free when that fails.
bool AudioPlayer::load(AudioPlayerSlot& slot, const QString& name)
{
    auto* file = new AudioFile(this);
    file->setSampleRate(rate);
    if (name.startsWith(QLatin1String(":/"))) {
        QFile resource(name);
        QByteArray bytes;
        if (resource.open(QIODevice::ReadOnly))
            bytes = resource.readAll();
        file->load(name, bytes);
    } else {
        file->load(name);
    }
    if (file->frames() < 1) {
        qWarning() << "Failed to load file with name" << name;
        delete file;
        return false;
    }
    const QByteArray utf8 = name.toUtf8();
    std::memcpy(slot.name, utf8.constData(), size_t(utf8.size()) + 1);
    slot.file = file;
    slot.length = file->frames();
    slot.loaded = true;
    return true;
}

// Published last, with release ordering: the callback sees the slot's file,
// length and passes before it sees the slot playing.
void AudioPlayer::start(AudioPlayerSlot& slot, int repetitions)
{
    const uint64_t starts = (startsOf(slot.run.load(std::memory_order_relaxed)) + 1) & 0x7FFFFFFFu;
    const uint64_t run = (uint64_t(static_cast<uint32_t>(repetitions)) << 32) | (starts << 1) | playing;
    slot.run.store(run, std::memory_order_release);
}

void AudioPlayer::stop(const QString& filename)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, filename] { stop(filename); }, Qt::QueuedConnection);
        return;
    }
    // Keeps the sound and its position; the next play starts it from the beginning.
    if (AudioPlayerSlot* slot = loadedSlot(soundName(filename)))
        slot->run.fetch_and(~playing, std::memory_order_relaxed);
}

// Each playing sound replaces the frames it covers, slot after slot, so the
// later slot is heard where sounds overlap. Frames after a sound's last pass
// keep what the block held.
void AudioPlayer::render(int16_t* output, int frames)
{
    for (AudioPlayerSlot& slot : table) {
        uint64_t run = slot.run.load(std::memory_order_acquire);
        if (!(run & playing))
            continue;
        if (startsOf(run) != slot.startSeen) {
            slot.startSeen = startsOf(run);
            slot.position = 0;
            slot.repetitionCount = 0;
            slot.repetitions = repetitionsOf(run);
        }
        const float volume = slot.volume.load(std::memory_order_relaxed);
        for (int i = 0; i < frames; ++i) {
            float left = 0.0f;
            float right = 0.0f;
            slot.file->sampleAt(slot.position, &left, &right);
            ++slot.position;
            output[2 * i] = outputSample(left, volume);
            output[2 * i + 1] = outputSample(right, volume);
            if (slot.position < slot.length)
                continue;
            slot.position = 0;
            if (slot.repetitions > 0 && ++slot.repetitionCount >= slot.repetitions) {
                // Unless a stop or a new start came meanwhile.
                slot.run.compare_exchange_strong(run, run & ~playing, std::memory_order_relaxed);
                break;
            }
        }
    }
}
