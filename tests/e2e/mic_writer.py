# The harness's microphone: keeps PulseAudio's pipe source fed with silence in real time (without it
# the source yields nothing, so speech would never be followed by a pause) and speaks a clip on cue.
#
#   mic_writer.py FIFO CUES LOG
# FIFO  the pipe source's FIFO (s16le, 44.1 kHz, stereo)
# CUES  a FIFO of lines "play FILE TAG [TRAIL_MS]": FILE is raw audio in the same format; after it the
#       writer plays TRAIL_MS of silence (default 0), then appends "done TAG MS" to LOG, MS being the
#       monotonic clock (CLOCK_MONOTONIC, milliseconds) when the last sample went out. Clips queue.
# LOG   "ready" once the writer runs.
import os, select, sys, time

RATE, FRAME = 44100, 4  # bytes per frame: two 16-bit channels
BLOCK = RATE // 100     # 10 ms
AHEAD = 0.03            # how far ahead of real time the writer stays

fifo, cues_path, log_path = sys.argv[1:4]

def note(line):
    with open(log_path, "a") as log:
        log.write(line + "\n")

out = os.open(fifo, os.O_WRONLY)
cues = os.open(cues_path, os.O_RDONLY | os.O_NONBLOCK)
# Our own writer end keeps the cue FIFO open, so a test closing its end is no end of file.
keep_open = os.open(cues_path, os.O_WRONLY)
note("ready")

queue = []        # [bytes, tag, trail_frames]
pending = b""
silence = bytes(BLOCK * FRAME)
start = time.monotonic()
sent = 0          # frames written since start

while True:
    readable, _, _ = select.select([cues], [], [], 0)
    if readable:
        pending += os.read(cues, 65536)
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            parts = line.decode().split()
            if len(parts) >= 3 and parts[0] == "play":
                with open(parts[1], "rb") as clip:
                    data = clip.read()
                data = data[: len(data) - len(data) % FRAME]
                trail = int(parts[3]) * RATE // 1000 if len(parts) > 3 else 0
                queue.append([data, parts[2], trail])
    if queue:
        clip = queue[0]
        if clip[0]:
            chunk, clip[0] = clip[0][: BLOCK * FRAME], clip[0][BLOCK * FRAME :]
        else:
            frames = min(BLOCK, clip[2])
            chunk = bytes(frames * FRAME)
            clip[2] -= frames
        if not clip[0] and clip[2] == 0:
            queue.pop(0)
            done_tag = clip[1]
        else:
            done_tag = None
    else:
        chunk, done_tag = silence, None
    if chunk:
        os.write(out, chunk)
        sent += len(chunk) // FRAME
    if done_tag is not None:
        # The moment the clip's last sample is due in real time.
        due = start + sent / RATE
        while time.monotonic() < due:
            time.sleep(min(0.005, due - time.monotonic()))
        note("done %s %d" % (done_tag, int(time.clock_gettime(time.CLOCK_MONOTONIC) * 1000)))
    ahead = start + sent / RATE - time.monotonic()
    if ahead > AHEAD:
        time.sleep(ahead - AHEAD)
