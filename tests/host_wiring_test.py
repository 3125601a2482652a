#!/usr/bin/env python3
"""The ready-made host wiring under examples/, started as its host starts it.

systemd's socket unit pair and the inetd line each put the statistics door
on a TCP port of its own, through examples/guest-door. Here the files are
read as systemd and inetd read them, the wrapper's paths edited as a sysop
edits them, the service started with systemd-socket-activate (no daemon),
and a real telnet client on a terminal of its own calls: it must get the
board's screen, the log line must say the run was remote on fd:0,telnet
from the wrapper's DOOR32.SYS, and the run's directory must be gone.

    host_wiring_test.py DOOR HOSTFILE SOURCE_DIR WORK_DIR
"""
import os
import pty  # noqa: F401  (the pty module's presence: a terminal for telnet)
import select
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys
import time

door, hostfile, source, work = (os.path.abspath(a) for a in sys.argv[1:5])
examples = os.path.join(source, "examples")
SKIP = 77

for tool in ("systemd-socket-activate", "telnet"):
    if shutil.which(tool) is None:
        print(f"skipped: {tool} is needed (Debian packages systemd, telnet)")
        sys.exit(SKIP)

failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message)


def unit(path):
    """A unit file's settings: name -> list of values, in order."""
    settings = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line[0] in "#;[":
                continue
            name, _, value = line.partition("=")
            settings.setdefault(name.strip(), []).append(value.strip())
    return settings


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def edited_wrapper(board, where):
    """guest-door with its two paths set to this board, as the sysop does."""
    with open(os.path.join(examples, "guest-door")) as f:
        text = f.read()
    edited = text.replace("door_dir=/srv/bbs/doors/kelvarin", f"door_dir={shlex.quote(board)}")
    edited = edited.replace("host_dir=/srv/bbs/pce",
                            f"host_dir={shlex.quote(os.path.join(board, 'data'))}")
    if edited.count(board) != 2:
        fail("guest-door no longer has the two paths a sysop edits")
    with open(where, "w") as f:
        f.write(edited)
    os.chmod(where, 0o700)


def call(port, run):
    """telnet 127.0.0.1 PORT on a pty; everything it showed."""
    master, slave = os.openpty()
    client = subprocess.Popen(["telnet", "127.0.0.1", str(port)], stdin=slave, stdout=slave,
                              stderr=slave, env=dict(os.environ, TERM="xterm"),
                              start_new_session=True)
    os.close(slave)
    shown = b""
    # A safety net for a door that hangs, not a measure of time.
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 1)
        if not ready:
            if client.poll() is not None:
                break
            continue
        try:
            data = os.read(master, 65536)
        except OSError:
            break
        if not data:
            break
        shown += data
    try:
        client.wait(timeout=10)
    except subprocess.TimeoutExpired:
        client.kill()
        client.wait()
        fail(f"{run}: telnet did not end")
    os.close(master)
    return shown


def serve(argv, journal, env):
    """systemd-socket-activate ARGV, its standard error in journal, once it listens."""
    log = open(journal, "wb")
    activator = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=log, env=env)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        with open(journal, "rb") as f:
            if b"Listening on" in f.read():
                return activator, log
        if activator.poll() is not None:
            break
        time.sleep(0.05)
    fail(f"systemd-socket-activate did not listen: {open(journal, 'rb').read()!r}")
    return activator, log


def stop(activator, log):
    if activator.poll() is None:
        activator.send_signal(signal.SIGTERM)
    activator.wait()
    log.close()


def check_run(run, shown, log_text, tmp):
    if b"Kelvarin Point BBS" not in shown or b"Harwich, Essex" not in shown:
        fail(f"{run}: the caller did not get the board's screen: {shown[-400:]!r}")
    if b"Connection closed by foreign host" not in shown:
        fail(f"{run}: the door did not end the call: {shown[-200:]!r}")
    if b"kelvarin:" in shown:
        fail(f"{run}: the log line reached the caller")
    lines = [line for line in log_text.splitlines() if line.startswith("kelvarin: time=")]
    if len(lines) != 1:
        fail(f"{run}: {len(lines)} log lines: {log_text!r}")
        return
    for want in ("mode=remote", "COM1:fd:0,telnet", "dropfile-format=DOOR32.SYS",
                 " dropfile=written ", " exit=0 "):
        if want not in lines[0]:
            fail(f"{run}: the log line lacks {want!r}: {lines[0]}")
    left = os.listdir(tmp)
    if left:
        fail(f"{run}: the run left {left} in TMPDIR")


def systemd_units(board, bindir):
    socket_unit = unit(os.path.join(examples, "systemd", "kelvarin-guest.socket"))
    service = unit(os.path.join(examples, "systemd", "kelvarin-guest@.service"))
    for name, want, got in (("Accept", "yes", socket_unit.get("Accept")),
                            ("StandardInput", "socket", service.get("StandardInput")),
                            ("StandardError", "journal", service.get("StandardError"))):
        if got != [want]:
            fail(f"the units say {name}={got}, not {want}")
    if not socket_unit.get("ListenStream"):
        fail("the socket unit listens on nothing")
    exec_start = shlex.split(service["ExecStart"][0])
    wrapper = os.path.join(bindir, "guest-door")
    edited_wrapper(board, wrapper)
    tmp = os.path.join(work, "systemd-tmp")
    os.mkdir(tmp, 0o700)
    port = free_port()
    # What systemd gives an instance: the unit's Environment= and a PATH
    # (here with the door's build directory on it).
    argv = ["systemd-socket-activate", "-l", f"127.0.0.1:{port}", "--accept", "--inetd",
            "-E", f"PATH={os.path.dirname(door)}:/usr/bin:/bin", "-E", f"TMPDIR={tmp}"]
    for assignments in service.get("Environment", []):
        for assignment in shlex.split(assignments):
            argv += ["-E", assignment]
    argv += [wrapper, *exec_start[1:]]
    journal = os.path.join(work, "journal")
    activator, log = serve(argv, journal, os.environ)
    try:
        shown = call(port, "systemd")
    finally:
        stop(activator, log)
    with open(journal, errors="replace") as f:
        check_run("systemd", shown, f.read(), tmp)


def inetd_line(board, bindir):
    with open(os.path.join(examples, "inetd.conf")) as f:
        entries = [line.split() for line in f if line.strip() and not line.startswith("#")]
    if len(entries) != 1:
        fail(f"inetd.conf has {len(entries)} entries, not one")
        return
    service, kind, proto, wait, _user, server, *args = entries[0]
    if (kind, proto, wait) != ("stream", "tcp", "nowait"):
        fail(f"the inetd line is {kind} {proto} {wait}, not stream tcp nowait")
    wrapper = os.path.join(bindir, "guest-door")
    edited_wrapper(board, wrapper)
    log_path = os.path.join(work, "inetd.log")
    edited = []
    for arg in args[1:]:  # args[0] is the server's argv[0]
        if arg == "/usr/local/bin/guest-door":
            arg = wrapper
        elif arg.startswith("KELVARIN_LOG="):
            arg = f"KELVARIN_LOG={log_path}"
        edited.append(arg)
    if wrapper not in edited or f"KELVARIN_LOG={log_path}" not in edited:
        fail(f"the inetd line does not run guest-door with a log: {args}")
    tmp = os.path.join(work, "inetd-tmp")
    os.mkdir(tmp, 0o700)
    port = free_port()
    # inetd hands the connection over as standard input, output and error.
    argv = ["systemd-socket-activate", "-l", f"127.0.0.1:{port}", "--accept", "--inetd",
            "-E", f"PATH={os.path.dirname(door)}:/usr/bin:/bin", "-E", f"TMPDIR={tmp}",
            "/bin/sh", "-c", 'exec 2>&1; exec "$@"', "inetd", server, *edited]
    activator, log = serve(argv, os.path.join(work, "inetd-activator"), os.environ)
    try:
        shown = call(port, "inetd")
    finally:
        stop(activator, log)
    text = open(log_path, errors="replace").read() if os.path.exists(log_path) else ""
    check_run("inetd", shown, text, tmp)
    if os.path.exists(log_path) and stat.S_IMODE(os.stat(log_path).st_mode) & 0o077:
        fail("the log is readable by others")


def main():
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work, mode=0o700)
    board = os.path.join(work, "board")
    subprocess.run([os.path.join(examples, "make-board"), hostfile, board], check=True,
                   stdout=subprocess.DEVNULL)
    # guest-door runs node 1: the board has that node's configuration, which
    # the statistics run reads as Express.CF1 and the bridge as EXPRESS.CF1.
    shutil.copy(os.path.join(board, "data", "Express.CF"), os.path.join(board, "data", "Express.CF1"))
    bindir = os.path.join(work, "bin")
    os.mkdir(bindir, 0o700)
    systemd_units(board, bindir)
    inetd_line(board, bindir)


try:
    main()
finally:
    shutil.rmtree(work, ignore_errors=True)
if failures:
    print(f"{len(failures)} failures")
    sys.exit(1)
print("ok")
