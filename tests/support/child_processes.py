"""Child processes of a test script that end with it, however it ends."""
import ctypes
import signal

PR_SET_PDEATHSIG = 1


def die_with_this_script():
    """A preexec_fn for subprocess: the kernel ends the child when this script ends."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
