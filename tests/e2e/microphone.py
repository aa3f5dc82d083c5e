"""A microphone that never stops: keeps the pipe source's FIFO fed at real-time
pace, with its noise floor when nothing is spoken and with what arrives on
the speech FIFO otherwise (`parlavo-devtool feed FILE --fifo SPEECH` plays a
recording into it, already in the pipe source's format, at real-time pace;
it is passed on as it comes).

A real microphone delivers samples all the time; a pipe source that nobody
writes to delivers nothing, which no user's microphone does.

    microphone.py PIPE-SOURCE-FIFO SPEECH-FIFO

When the pipe source goes away (its module unloaded) the FIFO is written
again once a reader has it open, as a microphone plugged back in."""

import errno
import os
import random
import select
import struct
import sys
import time

TICK = 0.01
CHUNK = 480 * 4  # 10 ms of s16le stereo at 48 kHz
SPEECH_GAP = 0.05  # the floor resumes once speech has paused this long

# A microphone's noise floor: a few steps of 16 bits, never digital silence.
rng = random.Random(1)
FLOOR = b"".join(struct.pack("<h", rng.randint(-4, 4)) for _ in range(100 * CHUNK // 2))

out_path, speech_path = sys.argv[1], sys.argv[2]
speech = os.open(speech_path, os.O_RDWR | os.O_NONBLOCK)  # never sees an end of file


def open_out():
    while True:
        try:
            return os.open(out_path, os.O_WRONLY)
        except OSError as error:
            if error.errno != errno.ENOENT:
                raise
        time.sleep(0.05)


def write(data):
    """Writes all of data; False when the source went away."""
    global out
    try:
        while data:
            data = data[os.write(out, data):]
        return True
    except BrokenPipeError:
        os.close(out)
        out = open_out()
        return False


out = open_out()
floor_at = 0
last_speech = 0.0
next_tick = time.monotonic()
partial = b""  # speech bytes short of a whole stereo frame
while True:
    ready, _, _ = select.select([speech], [], [], max(0.0, next_tick - time.monotonic()))
    now = time.monotonic()
    if ready:
        try:
            data = partial + os.read(speech, 65536)
        except BlockingIOError:
            data = partial
        whole = len(data) - len(data) % 4
        partial = data[whole:]
        if whole:
            write(data[:whole])
            last_speech = now
            next_tick = now + TICK
        continue
    if now - last_speech >= SPEECH_GAP:
        chunk = FLOOR[floor_at:floor_at + CHUNK]
        floor_at = (floor_at + CHUNK) % len(FLOOR)
        if not write(chunk):
            next_tick = time.monotonic()
    # Paced by the clock; a long stall starts a new schedule instead of
    # catching up with a burst.
    next_tick += TICK
    if next_tick < time.monotonic() - 0.2:
        next_tick = time.monotonic()
