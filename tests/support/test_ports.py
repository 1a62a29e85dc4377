"""Ports on 127.0.0.1 for the test scripts, chosen as the test programs choose theirs
(tests/support/FreePort.h): from a block of ports outside the kernel's range for outgoing
connections, which one program claims by listening on its first port, so that no other
test, script or program can take a port between its choice and its bind.

A Python script imports it and calls free_port(). A shell script calls
    test_ports.py take STATE_DIR SCRIPT_PID
which prints one port; the first call starts a holder of the block that ends when the
process SCRIPT_PID ends, however it ends, and STATE_DIR keeps which ports were handed out.
"""
import fcntl
import os
import select
import socket
import subprocess
import sys

BLOCK_SIZE = 32
LOWEST_PORT = 16384
DEFAULT_EPHEMERAL_START = 32768


def block_range():
    """Whole blocks outside the range of outgoing connections' ports: (first, end)."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ephemeral:
            low, high = (int(value) for value in ephemeral.read().split())
    except (OSError, ValueError):
        low, high = DEFAULT_EPHEMERAL_START, 65535
    below = min(low, DEFAULT_EPHEMERAL_START)
    if below >= LOWEST_PORT + 4 * BLOCK_SIZE:
        return LOWEST_PORT, below
    if high + 1 + 4 * BLOCK_SIZE <= 65536:
        return high + 1, 65536
    raise RuntimeError("the range of outgoing connections' ports leaves no room for test ports")


def bindable(port, kinds=(socket.SOCK_STREAM, socket.SOCK_DGRAM)):
    for kind in kinds:
        with socket.socket(socket.AF_INET, kind) as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                return False
    return True


class PortBlocks:
    """The blocks this process holds, each claimed by a listener on its first port."""

    def __init__(self):
        self.first, end = block_range()
        self.count = (end - self.first) // BLOCK_SIZE
        self.slot = int(os.environ.get("LINKVANE_TEST_PORT_SLOT") or os.getpid()) % self.count
        self.markers = []
        self.next = self.end = 0

    def claim(self):
        """Claims the next free block; returns its ports to hand out as (first, end)."""
        for _ in range(self.count):
            first = self.first + self.slot * BLOCK_SIZE
            self.slot = (self.slot + 1) % self.count
            marker = socket.socket()
            try:
                marker.bind(("127.0.0.1", first))
                marker.listen(1)
            except OSError:
                marker.close()
                continue
            self.markers.append(marker)
            self.next, self.end = first + 1, first + BLOCK_SIZE
            return self.next, self.end
        raise RuntimeError("every block of test ports is held by another program")

    def take(self):
        """A port free for TCP and UDP alike, handed out once."""
        while True:
            if self.next == self.end:
                self.claim()
            port = self.next
            self.next += 1
            if bindable(port):
                return port


_blocks = None


def free_port():
    global _blocks
    if _blocks is None:
        _blocks = PortBlocks()
    return _blocks.take()


def hold(owner):
    """Claims a block, says which, and holds it until the process owner ends."""
    blocks = PortBlocks()
    watched = os.pidfd_open(owner)
    first, end = blocks.claim()
    print("block %d %d" % (first, end), flush=True)
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())
    select.select([watched], [], [])


def take(state, owner):
    os.makedirs(state, exist_ok=True)
    with open(os.path.join(state, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        block_file = os.path.join(state, "block")
        if not os.path.exists(block_file):
            holder = subprocess.Popen([sys.executable, __file__, "hold", str(owner)], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            line = holder.stdout.readline().split()
            holder.stdout.close()
            if len(line) != 3:
                sys.exit("test_ports: no block of test ports could be claimed")
            with open(block_file, "w") as block:
                block.write("%s %s\n" % (line[1].decode(), line[2].decode()))
        with open(block_file) as block:
            port, end = (int(value) for value in block.read().split())
        while port < end:
            candidate, port = port, port + 1
            if bindable(candidate):
                break
        else:
            sys.exit("test_ports: the script's block of ports is used up")
        with open(block_file, "w") as block:
            block.write("%d %d\n" % (port, end))
        print(candidate)


if __name__ == "__main__":
    if sys.argv[1:2] == ["hold"]:
        hold(int(sys.argv[2]))
    elif sys.argv[1:2] == ["take"]:
        take(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(__doc__)
