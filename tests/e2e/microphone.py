"""A microphone that never stops: keeps the pipe source's FIFO fed at real-time
pace, with its noise floor when nothing is spoken and with what arrives on
the speech FIFO otherwise (`parlavo-devtool feed FILE --fifo SPEECH` plays a
recording into it, already in the pipe source's format, at real-time pace;
it is passed on as it comes). While a player holds the speech FIFO open the
floor stays off, so a player the machine leaves waiting a moment makes a
pause in time, never noise inside the words; the floor resumes once the
player has closed it and a short gap has passed.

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
# Read-only, so that a read says whether a player holds the FIFO open: an
# end of file when none does, no data yet when one does.
speech = os.open(speech_path, os.O_RDONLY | os.O_NONBLOCK)


def open_out():
    while True:
        try:
            return os.open(out_path, os.O_WRONLY)
        except OSError as error:
            if error.errno != errno.ENOENT:
                raise
        time.sleep(0.05)


def report(text):
    """A line for the test's failure report: a microphone that stalls, or a
    source that stops taking its audio, tells the two apart."""
    print(f"microphone {time.strftime('%H:%M:%S')}: {text}", file=sys.stderr, flush=True)


def write(data):
    """Writes all of data; False when the source went away."""
    global out
    began = time.monotonic()
    try:
        while data:
            data = data[os.write(out, data):]
        if time.monotonic() - began > 0.2:
            report(f"the source took no audio for {time.monotonic() - began:.2f} s")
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
player = False  # a player holds the speech FIFO open
while True:
    # Without a player the FIFO reads as ended, which select reports at
    # once: it is then looked at on the clock's ticks only.
    watched = [speech] if player else []
    ready, _, _ = select.select(watched, [], [], max(0.0, next_tick - time.monotonic()))
    try:
        got = os.read(speech, 65536)
        player = got != b""
    except BlockingIOError:
        got = b""
        player = True
    now = time.monotonic()
    if got:
        data = partial + got
        whole = len(data) - len(data) % 4
        partial = data[whole:]
        if whole:
            write(data[:whole])
            last_speech = now
            next_tick = now + TICK
        continue
    if ready:
        continue
    if not player and now - last_speech >= SPEECH_GAP:
        chunk = FLOOR[floor_at:floor_at + CHUNK]
        floor_at = (floor_at + CHUNK) % len(FLOOR)
        if not write(chunk):
            next_tick = time.monotonic()
    # Paced by the clock; a long stall starts a new schedule instead of
    # catching up with a burst.
    next_tick += TICK
    if next_tick < time.monotonic() - 0.2:
        report(f"woke {time.monotonic() - next_tick:.2f} s late")
        next_tick = time.monotonic()
