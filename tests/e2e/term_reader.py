# Runs in the terminal the end-to-end tests type into: puts the terminal in non-canonical mode (so
# text without a final newline arrives at once), then appends every byte it reads to OUT.
#   term_reader.py OUT
# OUT is created empty once the terminal is ready for input.
import os, sys, termios

out_path = sys.argv[1]
fd = sys.stdin.fileno()
mode = termios.tcgetattr(fd)
mode[3] &= ~(termios.ICANON | termios.ECHO)
mode[6][termios.VMIN] = 1
mode[6][termios.VTIME] = 0
termios.tcsetattr(fd, termios.TCSANOW, mode)
with open(out_path, "ab") as out:
    while True:
        data = os.read(fd, 4096)
        if not data:
            break
        out.write(data)
        out.flush()
