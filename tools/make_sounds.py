#!/usr/bin/env python3
"""Makes the program's three short sounds as WAV files (16-bit mono, 44.1 kHz).

    barcode.wav  a short high beep: a barcode was read
    photo.wav    two quick clicks falling in pitch: a photo was taken
    lost.wav     a falling two-note tone: a camera was lost

Usage: make_sounds.py [output folder]   (default: the resources folder)
The output is the same every run, so the committed files only change when
this script does.
"""
import math
import os
import struct
import sys
import wave

RATE = 44100


def tone(freq_start, freq_end, seconds, volume=0.5):
    """A sine sweep with a short fade in and out, as 16-bit samples."""
    n = int(RATE * seconds)
    fade = max(1, int(RATE * 0.005))
    samples = []
    phase = 0.0
    for i in range(n):
        f = freq_start + (freq_end - freq_start) * i / n
        phase += 2.0 * math.pi * f / RATE
        envelope = min(1.0, i / fade, (n - 1 - i) / fade)
        samples.append(int(32767 * volume * envelope * math.sin(phase)))
    return samples


def silence(seconds):
    return [0] * int(RATE * seconds)


SOUNDS = {
    "barcode.wav": tone(1760, 1760, 0.12),
    "photo.wav": tone(2400, 1200, 0.03) + silence(0.04) + tone(1800, 900, 0.04),
    "lost.wav": tone(660, 660, 0.18) + silence(0.03) + tone(440, 440, 0.3),
}


def write(path, samples):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(struct.pack("<%dh" % len(samples), *samples))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources")
    for name, samples in SOUNDS.items():
        write(os.path.join(folder, name), samples)
    return 0


if __name__ == "__main__":
    sys.exit(main())
