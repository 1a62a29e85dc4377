"""The programs that hold a password keep their memory to themselves while they run: a
process of the same user cannot read /proc/PID/mem, and no core file is written (core
limit 0). Each case runs a program as it waits with its secret in memory: linkvane-cli at
its password prompt, linkvane-cli with a web tunnel open, linkvane-tunnel listening.
As root (where root may read any memory) it runs itself again as the user nobody.

    private_memory.py LINKVANE_CLI LINKVANE_TUNNEL TEST_CLOUD TEST_RELAY
"""
import atexit
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

WAIT = 30  # seconds: generous, for a loaded machine; a passing run never waits this long
NOBODY = 65534

if os.geteuid() == 0:
    os.execvp("setpriv", ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
                          sys.executable] + sys.argv)

cli, tunnel, cloud_program, relay_program = sys.argv[1:5]
work = tempfile.mkdtemp()
started = []
atexit.register(lambda: [program.kill() for program in started])


def fail(message):
    print("FAILED: " + message)
    for program in started:
        print("--- %s" % " ".join(program.args))
        with open(program.log, errors="replace") as log:
            print(log.read()[-3000:])
    sys.exit(1)


def eventually(condition, what):
    deadline = time.monotonic() + WAIT
    while not condition():
        if time.monotonic() > deadline:
            fail("not within %d s: %s" % (WAIT, what))
        time.sleep(0.05)


def start(args, stdin=subprocess.DEVNULL):
    log = os.path.join(work, "%d.log" % len(started))
    with open(log, "wb") as out:
        program = subprocess.Popen(args, stdin=stdin, stdout=out, stderr=subprocess.STDOUT)
    program.log = log
    started.append(program)
    return program


def line_starting(program, prefix):
    """The rest of the program's first output line that starts with prefix; waits for it."""
    found = []

    def seen():
        with open(program.log, errors="replace") as log:
            found[:] = [line[len(prefix):].strip() for line in log if line.startswith(prefix)]
        return found

    eventually(seen, "a line '%s' from %s" % (prefix, program.args[0]))
    return found[0]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def memory_is_private(pid):
    try:
        with open("/proc/%d/mem" % pid, "rb") as memory:
            memory.read(1)
        return False
    except PermissionError:
        return True
    except OSError:
        # Opened, but the first page is not mapped: the memory itself was open to us.
        return False


def core_limit(pid):
    with open("/proc/%d/limits" % pid) as limits:
        for line in limits:
            if line.startswith("Max core file size"):
                return line.split()[4:6]
    return None


relay = start([relay_program, "--token", "12345678"])
relay_address = line_starting(relay, "relay ")
with open(os.path.join(work, "cloud.json"), "w") as config:
    json.dump({"accounts": [{"username": "anna", "password": "secret",
                             "devices": [{"id": 11, "name": "Haus", "sn": "SN-A"}]}],
               "relay": relay_address}, config)
cloud = start([cloud_program, "--config", os.path.join(work, "cloud.json")])
service = line_starting(cloud, "service ")
ca = line_starting(cloud, "ca ")

# At the prompt: standard input stays open and says nothing.
silent_read, silent_write = os.pipe()
web_port = free_port()
cases = [
    ("linkvane-cli at its password prompt",
     lambda: (start([cli, "--service", service, "--ca", ca, "--user", "anna", "list"], stdin=silent_read), None)),
    ("linkvane-cli with a tunnel open",
     lambda: (start([cli, "--service", service, "--ca", ca, "--user", "anna", "--web-port", str(web_port),
                     "open", "web", "11"], stdin=subprocess.PIPE), "state 11 web open")),
    ("linkvane-tunnel listening",
     lambda: (start([tunnel, "--relay", relay_address, "--token", "12345678", "--kind", "web",
                     "--local-port", str(free_port())]), "listening ")),
]
for name, launch in cases:
    program, ready = launch()
    if program.stdin:
        program.stdin.write(b"secret\n")
        program.stdin.flush()
    if ready:
        line_starting(program, ready)
    eventually(lambda: memory_is_private(program.pid), "%s: /proc/PID/mem closed to its own user" % name)
    eventually(lambda: core_limit(program.pid) == ["0", "0"], "%s: core file size 0 (it is %r)"
               % (name, core_limit(program.pid)))
    if program.poll() is not None:
        fail("%s ended" % name)
    program.kill()
    program.wait()
print("no other process of the user reads the programs' memory, and they leave no core")
