"""linkvane-cli --json against the test cloud service and the test relay: every line on
standard output is a JSON object, each failure ends with its exit code and its error event,
and `open --reconnect` brings a lost KNX tunnel back once its relay returns, with its local
port held meanwhile and its attempts spaced by a growing pause. One web client whose
connection cannot get through is that client's: the tunnel stays open, says so in one
event, and the transfers beside it arrive whole.

    cli_json.py LINKVANE_CLI TEST_CLOUD TEST_RELAY
"""
import atexit
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from child_processes import die_with_this_script  # noqa: E402
from test_ports import free_port  # noqa: E402

cli, cloud_program, relay_program = sys.argv[1:4]
# Every program started here ends with the script, whichever way it ends.
atexit.register(lambda: [program.kill() for program in Program.started])
work = tempfile.mkdtemp()
WAIT = 30  # seconds: generous, for a loaded machine; a passing run never waits this long


def fail(message):
    print("FAILED: " + message)
    for program in Program.started:
        program.report()
    sys.exit(1)


class Program:
    """A program whose output lines are collected as they come, with their arrival times."""
    started = []

    def __init__(self, name, args, stdin=""):
        self.name = name
        self.args = args
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     preexec_fn=die_with_this_script)
        Program.started.append(self)
        self.lines = {"out": [], "err": []}
        self.changed = threading.Condition()
        self.readers = [threading.Thread(target=self._read, args=(stream, key), daemon=True)
                        for stream, key in ((self.proc.stdout, "out"), (self.proc.stderr, "err"))]
        for reader in self.readers:
            reader.start()
        # A program that fails at once (a usage error) may have gone before reading it.
        try:
            self.proc.stdin.write(stdin.encode())
            self.proc.stdin.close()
        except BrokenPipeError:
            pass

    def _read(self, stream, key):
        for raw in stream:
            with self.changed:
                self.lines[key].append((time.monotonic(), raw))
                self.changed.notify_all()

    def await_line(self, predicate, what, key="out", start=0):
        """Waits for a line from index start on that the predicate accepts; returns its index."""
        deadline = time.monotonic() + WAIT
        with self.changed:
            while True:
                for index in range(start, len(self.lines[key])):
                    try:
                        if predicate(self.lines[key][index][1]):
                            return index
                    except ValueError:
                        pass
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not any(r.is_alive() for r in self.readers)):
                    fail("%s: no %s" % (self.name, what))
                self.changed.wait(min(left, 0.5))

    def events(self):
        """Standard output, each line parsed as JSON: every one of them must be an object."""
        self.finish()
        parsed = []
        for _, raw in self.lines["out"]:
            if not raw.isascii():
                fail("%s: a line with bytes beyond ASCII: %r" % (self.name, raw))
            try:
                event = json.loads(raw)
            except ValueError:
                fail("%s: a line that is no JSON: %r" % (self.name, raw))
            if not isinstance(event, dict):
                fail("%s: a line that is no JSON object: %r" % (self.name, raw))
            parsed.append(event)
        return parsed

    def event_at(self, index):
        return json.loads(self.lines["out"][index][1])

    def finish(self, timeout=WAIT):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            fail("%s did not end" % self.name)
        for reader in self.readers:
            reader.join(WAIT)
        return self.proc.returncode

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.finish()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def report(self):
        print("--- %s: %s" % (self.name, " ".join(self.args)))
        for key in ("out", "err"):
            for _, raw in self.lines[key][-30:]:
                print("%s| %s" % (key, raw.decode(errors="replace").rstrip()))


def first_value(program, prefix):
    index = program.await_line(lambda raw: raw.startswith(prefix.encode()), "'%s' line" % prefix)
    return program.lines["out"][index][1].decode().strip()[len(prefix):]


def start_relay(port=0):
    relay = Program("relay", [relay_program, "--token", "12345678", "--port", str(port)])
    return relay, first_value(relay, "relay ")


def state(event, name):
    return event.get("event") == "state" and event.get("state") == name


def start_cloud(relay_address, name="cloud"):
    """The test cloud service with the account's devices, its tunnels through that relay."""
    path = os.path.join(work, name + ".json")
    with open(path, "w") as config:
        json.dump({"accounts": [{"username": "anna", "password": "secret", "devices": [
            {"id": 11, "name": "Gebäude \u001b[2J Nord", "sn": "SN-A"},
            {"id": 12, "name": "Off", "sn": "SN-O", "connected": 0},
            {"id": 13, "name": "Old", "sn": "SN-U", "supports": 1},
            {"id": 14, "name": "Busy", "sn": "SN-B"}]}], "relay": relay_address}, config)
    program = Program(name, [cloud_program, "--config", path, "--refuse-device", "14"])
    return first_value(program, "service "), first_value(program, "ca ")


relay, relay_address = start_relay()
relay_port = int(relay_address.split(":")[1])
service, ca = start_cloud(relay_address)


def run_cli(args, password="secret", service_host=None, trust=True, name="linkvane-cli", ca_file=None, json_lines=True):
    common = ["--service", service_host or service, "--user", "anna"] + (["--json"] if json_lines else []) \
        + (["--ca", ca_file or ca] if trust else [])
    return Program(name, [cli] + common + args, stdin=password + "\n")


# The list: one object per device, the service's text escaped inside JSON strings.
listing = run_cli(["list"], name="list")
if listing.finish() != 0:
    fail("list ended with %d" % listing.proc.returncode)
devices = listing.events()
expected = [{"id": 11, "name": "Gebäude \u001b[2J Nord", "sn": "SN-A", "connected": 1, "supports": 2},
            {"id": 12, "name": "Off", "sn": "SN-O", "connected": 0, "supports": 2},
            {"id": 13, "name": "Old", "sn": "SN-U", "connected": 1, "supports": 1},
            {"id": 14, "name": "Busy", "sn": "SN-B", "connected": 1, "supports": 2}]
if devices != expected:
    fail("the list is %r" % devices)

# Each failure: its exit code, and its error event last on standard output. The
# diagnostics and the error line go to standard error.
closed_port = free_port()
web_port = free_port()
failures = [
    # name, arguments, password, service, trust the CA, exit code, error event
    ("refused sign-in", ["list"], "wrong", None, True, 3, "sign-in-refused"),
    ("refused sign-in, reconnecting", ["open", "--reconnect", "knx", "11"], "wrong", None, True, 3, "sign-in-refused"),
    ("unreachable service", ["list"], "secret", "127.0.0.1:%d" % closed_port, True, 4, "service-unreachable"),
    ("untrusted certificate", ["list"], "secret", None, False, 4, "service-unreachable"),
    ("device not in the list", ["open", "knx", "99"], "secret", None, True, 6, "device-unusable"),
    ("offline device", ["open", "knx", "12"], "secret", None, True, 6, "device-unusable"),
    ("device without tunnels", ["open", "web", "13"], "secret", None, True, 6, "device-unusable"),
    ("refused tunnel", ["--web-port", str(web_port), "open", "web", "14"], "secret", None, True, 7, "tunnel-failed"),
    ("usage", ["open", "ftp", "11"], "secret", None, True, 2, None),
]
outcomes = {}
for name, args, password, service_host, trust, code, error in failures:
    program = run_cli(args, password, service_host, trust, name)
    status = program.finish()
    events = program.events()
    if status != code:
        fail("%s: exit code %d, not %d" % (name, status, code))
    if error is None:
        if events:
            fail("%s: events %r" % (name, events))
        continue
    last = events[-1] if events else {}
    if last.get("event") != "error" or last.get("error") != error or last.get("exit") != code or not last.get("reason"):
        fail("%s: the last event is %r" % (name, last))
    if any(event.get("event") == "retry" for event in events):
        fail("%s: it was tried again" % name)
    if not any(raw.startswith(b"error: ") for _, raw in program.lines["err"]):
        fail("%s: no error line on standard error" % name)
    outcomes[name] = events
busy = outcomes["refused tunnel"]
if [event.get("state") for event in busy if event.get("event") == "state"] != ["requested", "failed"] \
        or busy[1].get("reason") != "Error: the relay is busy":
    fail("a refused tunnel's events are %r" % busy)

# A web tunnel: requested, open with its port, bytes through it, closed on SIGINT, exit 0.
web = run_cli(["--web-port", str(web_port), "open", "web", "11"], name="web")
web.await_line(lambda raw: state(json.loads(raw), "open"), "open web tunnel")
with socket.create_connection(("127.0.0.1", web_port), timeout=WAIT) as client:
    client.sendall(b"ping")
    if client.recv(4) != b"ping":
        fail("bytes did not cross the web tunnel")
if web.stop(signal.SIGINT) != 0:
    fail("the web tunnel ended with %d on SIGINT" % web.proc.returncode)
if web.events() != [{"event": "state", "device": 11, "kind": "web", "state": "requested"},
                    {"event": "state", "device": 11, "kind": "web", "state": "open", "port": web_port},
                    {"event": "state", "device": 11, "kind": "web", "state": "closed"}]:
    fail("the web tunnel's events are %r" % web.events())

# A KNX tunnel whose relay goes away, without --reconnect: failed with the reason, exit 7.
knx_port = free_port()
knx = run_cli(["--knx-port", str(knx_port), "open", "knx", "11"], name="knx")
knx.await_line(lambda raw: state(json.loads(raw), "open"), "open KNX tunnel")
relay.stop()
if knx.finish() != 7:
    fail("a lost relay ended the tool with %d" % knx.proc.returncode)
knx_events = knx.events()
# A relay process that ends closes its connections, or resets one whose bytes it had not
# read yet: either way the reason says the relay went.
gone = ("the relay server closed the connection", "the relay connection failed (Connection reset by peer)")
if not state(knx_events[-2], "failed") or knx_events[-2].get("reason") not in gone \
        or knx_events[-1].get("error") != "tunnel-failed" or knx_events[-1].get("exit") != 7:
    fail("a lost relay's events are %r" % knx_events)

# --reconnect: the relay goes away and comes back on the same port; meanwhile the local
# port stays bound, from the tunnel's loss to its reopening (sign-ins included), so that
# another program trying all along never gets it; attempts are spaced by a pause that
# doubles, and the tunnel carries datagrams again once the relay is back.
relay, _ = start_relay(relay_port)


def echoed(port):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as tool:
        tool.settimeout(WAIT)
        tool.sendto(b"\x06\x10\x02\x01\x00\x0e", ("127.0.0.1", port))
        return tool.recvfrom(64)[0] == b"\x06\x10\x02\x01\x00\x0e"


class PortTaker(threading.Thread):
    """Another program that tries to take the KNX port, over UDP and TCP, again and again
    while it runs: the port must never be free between the tunnel's attempts."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.running = True
        self.tries = 0
        self.taken = []

    def run(self):
        while self.running:
            for kind in (socket.SOCK_DGRAM, socket.SOCK_STREAM):
                with socket.socket(socket.AF_INET, kind) as other:
                    try:
                        other.bind(("127.0.0.1", self.port))
                        self.taken.append((kind, time.monotonic()))
                    except OSError:
                        pass
            self.tries += 1


kept = run_cli(["--knx-port", str(knx_port), "open", "--reconnect", "knx", "11"], name="reconnect")
opened = kept.await_line(lambda raw: state(json.loads(raw), "open"), "open KNX tunnel")
if not echoed(knx_port):
    fail("the KNX tunnel did not carry a datagram")
# The tunnel's TCP side may open just after its UDP side: the taker starts once both listen.
deadline = time.monotonic() + WAIT
while True:
    try:
        socket.create_connection(("127.0.0.1", knx_port), timeout=WAIT).close()
        break
    except OSError:
        if time.monotonic() > deadline:
            fail("the KNX tunnel does not listen over TCP")
        time.sleep(0.05)
taker = PortTaker(knx_port)
taker.start()
relay.stop()
# Two pauses with the relay away: the second attempt fails too, and is followed by a third pause.
retries = []
start = opened
for attempt in (1, 2, 3):
    start = kept.await_line(lambda raw: json.loads(raw).get("event") == "retry", "retry %d" % attempt, start=start + 1)
    retries.append(start)
restarted_at = time.monotonic()
relay, _ = start_relay(relay_port)
reopened = kept.await_line(lambda raw: state(json.loads(raw), "open"), "KNX tunnel open again", start=start + 1)
taker.running = False
taker.join(WAIT)
if taker.taken or taker.tries == 0:
    fail("another program took the KNX port %d times in %d tries while the tunnel was down and reopened: %r"
         % (len(taker.taken), taker.tries, [(k, t - restarted_at) for k, t in taker.taken[:3] + taker.taken[-3:]]))
reconnect_seconds = kept.lines["out"][reopened][0] - restarted_at
if not echoed(knx_port):
    fail("the reopened KNX tunnel did not carry a datagram")
for number, index in enumerate(retries, start=1):
    event = kept.event_at(index)
    base = 1000 * 2 ** (number - 1)
    if event.get("attempt") != number or not 0.75 * base <= event.get("delay_ms", -1) <= base:
        fail("retry %d is %r" % (number, event))
    waited = kept.lines["out"][index + 1][0] - kept.lines["out"][index][0]
    if waited < event["delay_ms"] / 1000 - 0.05:
        fail("attempt %d came after %.3f s, before its pause of %d ms" % (number, waited, event["delay_ms"]))
if kept.stop() != 0:
    fail("--reconnect ended with %d on SIGTERM" % kept.proc.returncode)
kept_events = kept.events()
if not state(kept_events[-1], "closed") or any(event.get("event") == "error" and "exit" in event for event in kept_events):
    fail("--reconnect's events end with %r" % kept_events[-3:])

# An unreachable service with --reconnect: tried again; a signal before any sign-in is 128 + N.
down = run_cli(["open", "--reconnect", "knx", "11"], service_host="127.0.0.1:%d" % closed_port, name="down")
down.await_line(lambda raw: json.loads(raw).get("event") == "retry", "retry")
if down.stop() != 128 + signal.SIGTERM:
    fail("an interrupted reconnect ended with %d" % down.proc.returncode)
down_events = down.events()
if down_events[0].get("error") != "service-unreachable" or "exit" in down_events[0] \
        or down_events[-1] != {"event": "error", "error": "interrupted", "signal": 15, "exit": 143}:
    fail("an unreachable service's events are %r" % down_events)



def echoed_whole(client, payload):
    """Sends payload through an echoing tunnel while reading it back; whether all came back."""
    sender = threading.Thread(target=client.sendall, args=(payload,), daemon=True)
    sender.start()
    back = bytearray()
    while len(back) < len(payload):
        chunk = client.recv(1 << 16)
        if not chunk:
            break
        back += chunk
    sender.join(WAIT)
    return bytes(back) == payload


def cut_off(client):
    """The tunnel's side ends the connection."""
    try:
        return client.recv(64) == b""
    except ConnectionResetError:
        return True


# One web client whose connection cannot get through while three transfers are under way
# (its relay connection refused, closed unanswered, or no longer accepted): every transfer
# ends whole, the tunnel stays open with an event and a diagnostic saying why, and a
# signal ends the program with 0, as for any open tunnel. Text lines say the same.
client_faults = [
    # name, relay option, the reason's beginning, JSON lines
    ("refused client", ["--refuse-from", "3"], "the relay server refused the tunnel", True),
    ("client closed unanswered", ["--close-unanswered-from", "3"], "the relay server closed the connection", True),
    ("unreachable client", ["--accept", "3"], "the relay server cannot be reached", True),
    ("refused client, text", ["--refuse-from", "3"], "the relay server refused the tunnel", False),
]
for name, option, reason, json_lines in client_faults:
    fault_relay = Program("relay, " + name, [relay_program, "--token", "12345678"] + option)
    fault_service, fault_ca = start_cloud(first_value(fault_relay, "relay "), "cloud-" + name.replace(" ", "-"))
    port = free_port()
    # With --verbose, for the diagnostic line.
    program = run_cli(["--verbose", "--web-port", str(port), "open", "web", "11"], service_host=fault_service,
                      ca_file=fault_ca, name=name, json_lines=json_lines)
    program.await_line(lambda raw: raw.startswith(b"state 11 web open") if not json_lines
                       else state(json.loads(raw), "open"), "open web tunnel")
    transfers = [socket.create_connection(("127.0.0.1", port), timeout=WAIT) for _ in range(3)]
    for transfer in transfers:
        if not echoed_whole(transfer, os.urandom(1 << 16)):
            fail("%s: a transfer did not start" % name)
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as failing:
        failing.sendall(b"GET / HTTP/1.1\r\n\r\n")
        if not cut_off(failing):
            fail("%s: the failing client was not ended" % name)
    if json_lines:
        news = program.await_line(lambda raw: json.loads(raw).get("event") == "client-failed", "client-failed event")
        event = program.event_at(news)
        if sorted(event) != ["device", "event", "kind", "reason"] or (event["device"], event["kind"]) != (11, "web") \
                or not event["reason"].startswith(reason):
            fail("%s: the event is %r" % (name, event))
    else:
        program.await_line(lambda raw: raw.startswith(("client-failed 11 web " + reason).encode()), "client-failed line")
    program.await_line(lambda raw: raw.startswith(
        ("diag a connection through the web tunnel of device 11 failed: " + reason).encode()), "diagnostic", key="err")
    for index, transfer in enumerate(transfers):
        if not echoed_whole(transfer, os.urandom(3 << 20)):
            fail("%s: transfer %d did not arrive whole" % (name, index))
        transfer.close()
    if program.proc.poll() is not None:
        fail("%s: the program ended with %d while its tunnel was open" % (name, program.proc.returncode))
    if program.stop(signal.SIGINT) != 0:
        fail("%s: ended with %d on SIGINT" % (name, program.proc.returncode))
    if json_lines:
        kinds = [(event.get("event"), event.get("state")) for event in program.events()]
        if kinds != [("state", "requested"), ("state", "open"), ("client-failed", None), ("state", "closed")]:
            fail("%s: the events are %r" % (name, kinds))
    elif any(raw.startswith(b"error: ") for _, raw in program.lines["err"]):
        fail("%s: an error line" % name)
    fault_relay.stop()

for program in Program.started:
    program.stop()
print("reconnect after the relay came back: %.2f s" % reconnect_seconds)
print("linkvane-cli speaks JSON lines")
