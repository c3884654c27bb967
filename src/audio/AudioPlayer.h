#pragma once

#include "audio/AudioRenderer.h"

#include <QObject>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>

class AudioFile;

// One sound of the player. The GUI thread fills the first fields once, before
// the sound is first published, and never changes them again; `run` and
// `volume` are the only words both threads touch; the fields after them belong
// to the callback thread.
struct AudioPlayerSlot
{
    // Bit 0: playing. Bits 1-31: the start count, raised by every start, so
    // that a start always reaches the callback, however soon after a stop.
    // Bits 32-63: the passes to play, as an int32 (0 or less: until stopped).
    // Published last with release ordering, read first with acquire ordering.
    std::atomic<uint64_t> run{0};
    std::atomic<float> volume{0.0f};

    bool loaded = false;
    int length = 0;
    char name[204] = {};
    AudioFile* file = nullptr;

    // The callback thread's own.
    uint32_t startSeen = 0;
    int position = 0;
    int repetitionCount = 0;
    int repetitions = 0;
};

// Plays the client's short sounds (presence sounds, the calling sound,
// ringtones) into the output blocks. play and stop run on the player's (the
// GUI) thread, which alone decodes sounds; render runs on the audio callback
// thread, after the block's own processing, and takes no lock, allocates
// nothing and waits for nothing. Up to ten distinct sounds, each decoded once
// and kept for the player's life.
class AudioPlayer : public QObject, public AudioRenderer
{
    Q_OBJECT

public:
    static constexpr int slotCount = 10;
    static constexpr int nameBytes = 204;

    explicit AudioPlayer(QObject* parent = nullptr);
    ~AudioPlayer() override;

    // The rate sounds are decoded at; set before anything plays.
    void setSampleRate(int rate);
    int sampleRate() const { return rate; }

    // The slot that holds the sound of this name ("qrc:/" read as ":/"), or -1.
    int slotOf(const QString& filename) const;
    bool isPlaying(const QString& filename) const;

    // "qrc:/" URLs read as resource paths.
    static QString soundName(const QString& filename);
    // trunc(sample × 32767 × volume), wrapped to 16 bits, through a wide integer.
    static int16_t outputSample(float sample, float volume);

    void render(int16_t* output, int frames) override;

public Q_SLOTS:
    void play(const QString& filename, float volume, int repetitions);
    void play(const QString& filename, float volume);
    void stop(const QString& filename);

private:
    AudioPlayerSlot* loadedSlot(const QString& name);
    bool load(AudioPlayerSlot& slot, const QString& name);
    void start(AudioPlayerSlot& slot, int repetitions);

    int rate = 0;
    std::array<AudioPlayerSlot, slotCount> table;
};
