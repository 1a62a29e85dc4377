"""Runs `linkvane-cli ... list` with a terminal as its standard input and answers its
password prompt: `type` types a password, `interrupt` sends SIGINT while the prompt waits.
Prints what a person at that terminal would see, then the tool's standard output."""
import atexit
import os
import pty
import select
import signal
import subprocess
import sys
import termios
import time

from child_processes import die_with_this_script

cli, port, work, action = sys.argv[1:5]
main, secondary = pty.openpty()
proc = subprocess.Popen([cli, "--service", "127.0.0.1:" + port, "--ca", work + "/pki/ca.pem", "--user", "u", "list"],
                        stdin=secondary, stdout=subprocess.PIPE, stderr=secondary, preexec_fn=die_with_this_script)
atexit.register(lambda: proc.poll() is None and proc.kill())
seen = b""
deadline = time.monotonic() + 30
while b"Password: " not in seen and time.monotonic() < deadline:
    if select.select([main], [], [], 1)[0]:
        seen += os.read(main, 1024)

if action == "interrupt":
    proc.send_signal(signal.SIGINT)
    proc.wait(timeout=60)
    print("ended by SIGINT" if proc.returncode == -signal.SIGINT else "ended with %d" % proc.returncode)
    print("echo on" if termios.tcgetattr(secondary)[3] & termios.ECHO else "echo off")
    sys.exit(0)

os.close(secondary)
os.write(main, b"typed-secret\n")
out, _ = proc.communicate(timeout=60)
while select.select([main], [], [], 0.5)[0]:
    try:
        chunk = os.read(main, 1024)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
print("prompt" if b"Password: " in seen else "no prompt")
print("echoed" if b"typed-secret" in seen else "not echoed")
sys.stdout.write(out.decode())
sys.exit(proc.returncode)
