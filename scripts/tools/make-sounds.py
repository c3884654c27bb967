#!/usr/bin/env python3
"""Synthesises the client's sound effects (16-bit stereo PCM WAV at 44100 Hz).

Usage: make-sounds.py OUTPUT_FOLDER   (the sounds live in resources/sounds)

The sounds are plain additive synthesis, so running this again gives the same
bytes: four ringtones, the outgoing-call sound that loops while calling, and the
two presence chimes.
"""
import math
import os
import struct
import sys
import wave

RATE = 44100


def note(name):
    """Frequency of a note such as "A4" or "C#5"."""
    names = {"C": -9, "C#": -8, "D": -7, "D#": -6, "E": -5, "F": -4, "F#": -3,
             "G": -2, "G#": -1, "A": 0, "A#": 1, "B": 2}
    return 440.0 * 2 ** ((names[name[:-1]] + 12 * (int(name[-1]) - 4)) / 12)


def bell(frequency, length, decay=6.0, attack=0.004):
    """A struck tone with two soft overtones and an exponential decay."""
    samples = []
    for i in range(int(length * RATE)):
        t = i / RATE
        envelope = min(1.0, t / attack) * math.exp(-decay * t)
        tone = (math.sin(2 * math.pi * frequency * t)
                + 0.35 * math.sin(2 * math.pi * 2 * frequency * t)
                + 0.12 * math.sin(2 * math.pi * 3 * frequency * t))
        samples.append(envelope * tone / 1.47)
    return samples


def sweep(start, end, length):
    """A tone gliding from start to end Hz with a short fade at both ends."""
    samples = []
    phase = 0.0
    count = int(length * RATE)
    for i in range(count):
        t = i / RATE
        frequency = start * (end / start) ** (i / count)
        phase += 2 * math.pi * frequency / RATE
        fade = min(1.0, t / 0.01, (length - t) / 0.05)
        samples.append(fade * (0.8 * math.sin(phase) + 0.2 * math.sin(2 * phase)))
    return samples


def place(track, samples, at, gain=1.0):
    start = int(at * RATE)
    for i, s in enumerate(samples):
        if start + i < len(track):
            track[start + i] += gain * s


def silence(length):
    return [0.0] * int(round(length * RATE))


def write(path, track, peak=0.7):
    loudest = max(abs(s) for s in track) or 1.0
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        frames = bytearray()
        for s in track:
            value = int(round(s / loudest * peak * 32767))
            frames += struct.pack("<hh", value, value)
        out.writeframes(bytes(frames))


def sounds():
    made = {}

    # Presence: a rising pair of notes when a contact comes online, falling when it goes.
    for name, notes in (("in-sound.wav", ("E5", "B5")), ("out-sound.wav", ("B5", "E5"))):
        track = silence(0.48)
        place(track, bell(note(notes[0]), 0.48, decay=9), 0.0, 0.8)
        place(track, bell(note(notes[1]), 0.36, decay=9), 0.12)
        made[name] = track

    # Outgoing call: two soft pulses of a dual tone, then a pause, looped while calling.
    track = silence(4.64)
    for at in (0.0, 0.6):
        for frequency in (note("A4"), note("C#5")):
            place(track, bell(frequency, 0.5, decay=3), at, 0.5)
    made["calling-sound.wav"] = track

    # Ringtones, about 1.95 s each.
    track = silence(1.95)  # Sunrise: a rising major arpeggio
    for k, name in enumerate(("C5", "E5", "G5", "C6")):
        place(track, bell(note(name), 1.95 - 0.2 * k, decay=3), 0.2 * k)
    made["call-sound-1.wav"] = track

    track = silence(1.95)  # Trip to Mars: a falling and rising minor figure
    for k, name in enumerate(("A5", "E5", "C5", "E5", "A5")):
        place(track, bell(note(name), 0.6, decay=5), 0.25 * k)
    made["call-sound-2.wav"] = track

    track = silence(1.95)  # Space Arpeggio: a quick figure played twice
    for repeat in range(2):
        for k, name in enumerate(("D5", "F#5", "A5", "D6", "A5", "F#5")):
            place(track, bell(note(name), 0.3, decay=10), 0.9 * repeat + 0.12 * k)
    made["call-sound-3.wav"] = track

    track = silence(1.95)  # Light Speed: three upward glides
    for k in range(3):
        place(track, sweep(300, 1800, 0.45), 0.6 * k)
    made["call-sound-4.wav"] = track
    return made


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, track in sounds().items():
        write(os.path.join(folder, name), track)


if __name__ == "__main__":
    main()
