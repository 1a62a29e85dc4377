#!/usr/bin/env python3
"""Datagrams that carry the time they were sent, through a KNX datagram tunnel to a UDP
server behind the relay (the relay's --forward-udp): shows how late each one reached the
relay.

  datagram_clock.py gateway PORT LOG     the server on 127.0.0.1:PORT: answers every
                                         datagram with itself and writes a line "SEQUENCE
                                         SENT RECEIVED" to LOG for each clock datagram
  datagram_clock.py send PORT            one clock datagram every 100 ms to 127.0.0.1:PORT
                                         until SIGTERM
  datagram_clock.py check LOG SINCE UNTIL GRACE
                                         the datagrams that arrived after UNTIL (the end of
                                         an outage that began at SINCE): each was sent at
                                         most 2 s before it arrived, but for those sent
                                         within GRACE seconds of SINCE; and some arrived
"""
import signal
import socket
import sys
import time

INTERVAL = 0.1
LATEST = 2.0


def gateway(port, log):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", port))
    with open(log, "w", buffering=1) as out:
        while True:
            payload, sender = sock.recvfrom(1000)
            received = time.time()
            sock.sendto(payload, sender)
            fields = payload.split()
            if len(fields) == 2:
                out.write(f"{fields[0].decode()} {fields[1].decode()} {received:.6f}\n")


def send(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    sequence = 0
    next_send = time.time()
    while not stopping:
        sequence += 1
        sock.sendto(f"{sequence} {time.time():.6f}".encode(), ("127.0.0.1", port))
        next_send += INTERVAL
        time.sleep(max(0.0, next_send - time.time()))


def check(log, since, until, grace):
    arrivals = [line.split() for line in open(log)]
    late = []
    after = 0
    for sequence, sent, received in arrivals:
        sent, received = float(sent), float(received)
        if received <= until:
            continue
        after += 1
        if received - sent > LATEST and not since <= sent <= since + grace:
            late.append(f"datagram {sequence} sent {sent - since:.1f} s into the outage arrived "
                        f"{received - sent:.1f} s later")
    on_way = sum(1 for _, sent, received in arrivals
                 if float(received) > until and float(received) - float(sent) > LATEST)
    print(f"{after} datagrams arrived after the outage, {on_way} of them late (on their way when it began); "
          f"{len(arrivals)} in all")
    if late:
        print("\n".join(late))
        return 1
    if after == 0:
        print("none arrived after the outage")
        return 1
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "gateway":
        gateway(int(sys.argv[2]), sys.argv[3])
    elif sys.argv[1] == "send":
        send(int(sys.argv[2]))
    else:
        sys.exit(check(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])))
