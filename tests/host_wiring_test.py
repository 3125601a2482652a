#!/usr/bin/env python3
"""The host wiring the package installs, started as each host starts it.

    host_wiring_test.py --install CMAKE BUILD WORK   the build installed into WORK/root first
    host_wiring_test.py ROOT WORK                     an installed tree (a package unpacked)

Everything is taken from the installed tree as a sysop gets it: the door
from ROOT/usr/bin, the sample board copied out of
ROOT/usr/share/doc/kelvarin/sample-board, the scripts under its examples/
with only the lines the sysop's guide says to edit changed, and the host
recipes from the guide's table "Host by host". The sample board is the
door's directory and its data/ the host directory, as the guide says.

- guest-door and host-wrapper, for every node 0 to 9, each on a TCP socket
  as its host hands one over: the caller gets the board's figures, never the
  run-time error box, and the log line says the run was remote and ended 0;
  a node of 10 or more is refused with what to do.
- systemd's socket unit pair, as nodes 1 and 3, and the inetd line, under
  systemd-socket-activate, each called by the real telnet on a terminal.
- each host's recipe of the guide's table, by a stand-in host that hands the
  caller's connection over as that host does (its socket named in the drop
  file, on standard output or on the command line; a terminal on standard
  input and output, or a port the door connects to, with the host converting
  the door's CP437 for the caller), called by the real telnet.
- --check, from a shell, says yes to each recipe set up right (the scripts'
  --check, the old host's, the local preview) and names the one problem of
  each spoilt one way, nothing that follows from it.
"""
import os
import re
import select
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys
import threading
import time

SKIP = 77
failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message)


for tool in ("systemd-socket-activate", "telnet"):
    if shutil.which(tool) is None:
        print(f"skipped: {tool} is needed (Debian packages systemd, telnet)")
        sys.exit(SKIP)

if len(sys.argv) == 5 and sys.argv[1] == "--install":
    cmake, build, work = sys.argv[2], sys.argv[3], os.path.abspath(sys.argv[4])
    root = None
elif len(sys.argv) == 3:
    root, work = (os.path.abspath(a) for a in sys.argv[1:3])
else:
    sys.exit(__doc__)

# What the caller must see of the sample board, and what it must not.
FIGURES = (b"Kelvarin Point BBS", b"Harwich, Essex", b"48213", b"Eva Hale")
ERROR_BOX = b"has trapped a runtime error"
# The sample screen's frame, U+2551, as a caller's UTF-8 terminal gets it;
# and what CP437 turned into UTF-8 twice makes of it.
FRAME = "\u2551".encode()
GARBLED = "\u2551".encode().decode("cp437").encode()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tcp_pair():
    """A connected TCP pair on this machine: (the caller's end, the door's end)."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        caller = socket.create_connection(listener.getsockname())
        door, _ = listener.accept()
    return caller, door


# ---- the installed tree, and the lines a sysop edits --------------------------------


class Installed:
    def __init__(self, usr, work):
        self.bindir = os.path.join(usr, "bin")
        self.door = os.path.join(self.bindir, "kelvarin")
        self.hostfile = os.path.join(self.bindir, "kelvarin-hostfile")
        doc = os.path.join(usr, "share", "doc", "kelvarin")
        self.examples = os.path.join(doc, "examples")
        self.guide = os.path.join(doc, "docs", "sysop-guide.md")
        # cp -r, as the guide says; the package's files are read-only.
        self.board = os.path.join(work, "board")
        shutil.copytree(os.path.join(doc, "sample-board"), self.board, symlinks=True)
        for folder, _, names in os.walk(self.board):
            os.chmod(folder, 0o700)
            for name in names:
                os.chmod(os.path.join(folder, name), 0o600)
        self.host_dir = os.path.join(self.board, "data")
        self.scripts = os.path.join(work, "scripts")
        os.mkdir(self.scripts, 0o700)

    def edited(self, name, edits, suffix=""):
        """examples/NAME with each line `VAR=old ...` given a new value, as the
        guide tells the sysop to; a line that is not there is a failure."""
        with open(os.path.join(self.examples, name)) as f:
            text = f.read()
        for var, value in edits.items():
            pattern = re.compile(rf"^{var}=\S*", re.M)
            if len(pattern.findall(text)) != 1:
                fail(f"{name} has no single line {var}= for the sysop to edit")
            text = pattern.sub(lambda _: f"{var}={shlex.quote(value)}", text)
        where = os.path.join(self.scripts, name + suffix)
        with open(where, "w") as f:
            f.write(text)
        os.chmod(where, 0o700)
        return where

    def guest_door(self, board=None, host_dir=None, suffix=""):
        board = board or self.board
        return self.edited("guest-door", {"door_dir": board,
                                          "host_dir": host_dir or os.path.join(board, "data")},
                           suffix)

    def host_wrapper(self, log, host_line="", suffix="", board=None, hold=""):
        board = board or self.board
        return self.edited("host-wrapper", {"door_dir": board,
                                            "host_dir": os.path.join(board, "data"),
                                            "log": log, "host_line": host_line, "hold": hold},
                           suffix)

    def board_copy(self, name):
        """Another copy of the sample board, to spoil."""
        copy = os.path.join(work, name)
        shutil.copytree(self.board, copy, symlinks=True)
        return copy

    def env(self, tmp):
        """What a host's door or a service gets: the door on PATH, a TMPDIR."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("KELVARIN_")}
        env.pop("PCEXPRESS", None)
        env.update(PATH=f"{self.bindir}:/usr/bin:/bin", TMPDIR=tmp)
        return env


def fresh_tmp(name):
    tmp = os.path.join(work, name)
    os.mkdir(tmp, 0o700)
    return tmp


# The keys of the sample board's descriptions that a text: figures source
# takes: the board totals' figures and the board's name, sysop and location.
FIGURES_KEYS = {"TotalCalls", "CallsToday", "CountB", "TotalB", "CountA", "TotalA", "NumberA",
                "TextA", "NumberB", "TextB", "BoardName", "SysopName", "BbsLocation"}

# ---- callers --------------------------------------------------------------------------

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240


def refusing_caller(sock):
    """A telnet caller that refuses every option (so the door asks no longer)
    and reads until the door hangs up; the data it got, commands taken out."""
    data = bytearray()
    pending = b""
    sock.settimeout(60)  # a safety net for a door that hangs, not a measure
    while True:
        try:
            chunk = sock.recv(65536)
        except (ConnectionResetError, socket.timeout):
            break
        if not chunk:
            break
        pending += chunk
        i = 0
        while i < len(pending):
            b = pending[i]
            if b != IAC:
                data.append(b)
                i += 1
                continue
            if i + 1 >= len(pending):
                break
            verb = pending[i + 1]
            if verb in (DO, DONT, WILL, WONT):
                if i + 2 >= len(pending):
                    break
                if verb in (DO, WILL):
                    sock.sendall(bytes([IAC, WONT if verb == DO else DONT, pending[i + 2]]))
                i += 3
            elif verb == SB:
                end = pending.find(bytes([IAC, SE]), i)
                if end < 0:
                    break
                i = end + 2
            elif verb == IAC:
                data.append(IAC)
                i += 2
            else:
                i += 2
        pending = pending[i:]
    return bytes(data)


class Telnet:
    """The real telnet client on a terminal of its own, calling PORT."""

    def __init__(self, port):
        self.master, slave = os.openpty()
        self.client = subprocess.Popen(["telnet", "127.0.0.1", str(port)], stdin=slave,
                                       stdout=slave, stderr=slave,
                                       env=dict(os.environ, TERM="xterm"),
                                       start_new_session=True)
        os.close(slave)
        self.shown = b""
        self.reader = None

    def type(self, keys):
        """The caller types keys (telnet sends a line at its end)."""
        os.write(self.master, keys)

    def read_in_background(self, run):
        """Reads what telnet shows while the host goes on; shown_when_closed
        gives it."""
        self.reader = threading.Thread(target=self.read_until_closed, args=(run,))
        self.reader.start()

    def shown_when_closed(self):
        self.reader.join()
        return self.shown

    def read_until_closed(self, run):
        deadline = time.monotonic() + 60  # a safety net, not a measure of time
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.master], [], [], 1)
            if not ready:
                if self.client.poll() is not None:
                    break
                continue
            try:
                data = os.read(self.master, 65536)
            except OSError:
                break
            if not data:
                break
            self.shown += data
        try:
            self.client.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.client.kill()
            self.client.wait()
            fail(f"{run}: telnet did not end")
        os.close(self.master)
        if b"Connection closed by foreign host" not in self.shown:
            fail(f"{run}: the door did not end the call: {self.shown[-200:]!r}")
        return self.shown


def check_screen(run, shown, converting=False):
    print(f"{run}: the caller got {len(shown)} bytes")
    for figure in FIGURES:
        if figure not in shown:
            fail(f"{run}: the caller did not get {figure!r}: {shown[-400:]!r}")
    if ERROR_BOX in shown:
        fail(f"{run}: the caller got the run-time error box")
    if b"kelvarin:" in shown:
        fail(f"{run}: a message of the door's reached the caller")
    if converting and (FRAME not in shown or GARBLED in shown):
        fail(f"{run}: the host's conversion of the door's CP437 garbled the frame")


def check_log(run, text, wants=()):
    lines = [line for line in text.splitlines() if line.startswith("kelvarin: time=")]
    if len(lines) != 1:
        fail(f"{run}: {len(lines)} log lines: {text!r}")
        return
    for want in ("mode=remote", " exit=0 ", " dropfile=written ", " config=written ", *wants):
        if want not in lines[0]:
            fail(f"{run}: the log line lacks {want!r}: {lines[0]}")
    if " warning=" in lines[0]:
        fail(f"{run}: the log line warns: {lines[0]}")


def door32(handle, node, comm=2):
    return "".join(f"{v}\r\n" for v in (comm, handle, 38400, "Test Host", 1, "Jo Caller",
                                        "JO", 20, 42, 1, node))


def chain_txt(node):
    lines = ["0"] * 31
    lines[1], lines[2], lines[10], lines[13], lines[15] = "JO", "Jo Caller", "20", "1", "2520"
    lines[20], lines[21] = "38400", "1"
    return "".join(f"{v}\r\n" for v in lines)


# ---- every node, as each script's host hands the caller over ------------------------


def run_handed(argv, env, door_end, log_path=None):
    """Starts argv with door_end as its standard input and output (a socket
    service's way); its exit code and standard error."""
    err = os.path.join(work, "stderr")
    with open(err, "wb") as e:
        child = subprocess.Popen(argv, stdin=door_end, stdout=door_end, stderr=e, env=env,
                                 close_fds=True)
    return child, err


def every_node(installed):
    guest = installed.guest_door()
    log = os.path.join(work, "nodes.log")
    wrapper = installed.host_wrapper(log, host_line="telnet")
    for node in range(10):
        # guest-door: the caller's socket is standard input and output.
        tmp = fresh_tmp(f"guest{node}")
        caller, door_end = tcp_pair()
        child, err = run_handed([guest, str(node)], installed.env(tmp), door_end)
        door_end.close()
        shown = refusing_caller(caller)
        caller.close()
        code = child.wait()
        run = f"guest-door {node}"
        if code != 0:
            fail(f"{run} ended with {code}: {open(err, errors='replace').read()}")
        check_screen(run, shown)
        check_log(run, open(err, errors="replace").read(), (f"node={node} ",))
        if os.listdir(tmp):
            fail(f"{run}: left {os.listdir(tmp)} in TMPDIR")

        # host-wrapper: the socket named in the host's DOOR32.SYS.
        tmp = fresh_tmp(f"wrapper{node}")
        drop = os.path.join(tmp, "door32.sys")
        caller, door_end = tcp_pair()
        with open(drop, "w") as f:
            f.write(door32(door_end.fileno(), node))
        if os.path.exists(log):
            os.remove(log)
        child = subprocess.Popen([wrapper, str(node), drop], env=installed.env(tmp),
                                 pass_fds=[door_end.fileno()], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        door_end.close()
        shown = refusing_caller(caller)
        caller.close()
        code = child.wait()
        run = f"host-wrapper {node}"
        if code != 0:
            fail(f"{run} ended with {code}: {child.stderr.read().decode(errors='replace')}")
        child.stderr.close()
        check_screen(run, shown)
        check_log(run, open(log, errors="replace").read() if os.path.exists(log) else "",
                  (f"node={node} ", "dropfile-node=" + str(node)))

    # The door's node switch takes one digit: a node of 10 and up is
    # refused, saying what to do, before anything runs.
    for argv, says in (([guest, "12"], "give the service a node of its own from 0 to 9"),
                       ([wrapper, "12", "/nonexistent/door32.sys"],
                        "add 12=N to high_nodes")):
        done = subprocess.run(argv, env=installed.env(work), capture_output=True, text=True)
        if done.returncode != 1 or says not in done.stderr:
            fail(f"{argv[0]} 12 ended with {done.returncode}: {done.stderr!r}")
    # And the wrapper runs such a node as the door node the sysop named.
    high = installed.edited("host-wrapper", {"door_dir": installed.board,
                                             "host_dir": installed.host_dir, "log": log,
                                             "host_line": "telnet", "high_nodes": "12=2"},
                            "-high")
    tmp = fresh_tmp("wrapper12")
    drop = os.path.join(tmp, "door32.sys")
    caller, door_end = tcp_pair()
    with open(drop, "w") as f:
        f.write(door32(door_end.fileno(), 12))
    if os.path.exists(log):
        os.remove(log)
    child = subprocess.Popen([high, "12", drop], env=installed.env(tmp),
                             pass_fds=[door_end.fileno()], stdout=subprocess.DEVNULL)
    door_end.close()
    shown = refusing_caller(caller)
    caller.close()
    if child.wait() != 0:
        fail("host node 12 as door node 2 did not end with 0")
    check_screen("host node 12", shown)
    text = open(log, errors="replace").read()
    if "node=2 " not in text or "the drop file is for node 12, the door runs as node 2" not in text:
        fail(f"host node 12: the log line does not say which node ran: {text}")

    # A host of today with no old host's files: the wrapper's figures line
    # names a text: source, host_dir is left empty, and kelvarin.cfg reads the
    # figures' drive H:, as the sysop's guide's recipe has it.
    door_dir = installed.board_copy("figures-door")
    shutil.rmtree(os.path.join(door_dir, "data"))
    with open(os.path.join(door_dir, "kelvarin.cfg"), "wb") as f:
        f.write(b"H:\\\r\n14\r\n0\r\n")
    source = os.path.join(work, "figures.txt")
    with open(source, "w") as f:
        for name in ("bbs.dat.txt", "express.cf.txt"):
            with open(os.path.join(installed.board, name)) as part:
                f.write("".join(line for line in part
                                if line.split("=")[0].strip() in FIGURES_KEYS))
    figures = installed.edited("host-wrapper", {"door_dir": door_dir, "host_dir": "", "log": log,
                                                "host_line": "telnet",
                                                "figures": "text:" + source}, "-figures")
    tmp = fresh_tmp("wrapper-figures")
    drop = os.path.join(tmp, "door32.sys")
    caller, door_end = tcp_pair()
    with open(drop, "w") as f:
        f.write(door32(door_end.fileno(), 4))
    if os.path.exists(log):
        os.remove(log)
    child = subprocess.Popen([figures, "4", drop], env=installed.env(tmp),
                             pass_fds=[door_end.fileno()], stdout=subprocess.DEVNULL)
    door_end.close()
    shown = refusing_caller(caller)
    caller.close()
    if child.wait() != 0:
        fail("host-wrapper with figures= did not end with 0")
    check_screen("host-wrapper with figures=", shown)
    check_log("host-wrapper with figures=", open(log, errors="replace").read(),
              ("figures=",))


# ---- the socket units and the inetd line ---------------------------------------------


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


def with_node(argv, node, run):
    """The guest door's command with its node changed, as the guide says to."""
    if not argv or argv[-1] != "1":
        fail(f"{run}: the command does not end in the guest door's node 1: {argv}")
        return argv
    return argv[:-1] + [str(node)]


def systemd_units(installed, node):
    run = f"systemd, node {node}"
    socket_unit = unit(os.path.join(installed.examples, "systemd", "kelvarin-guest.socket"))
    service = unit(os.path.join(installed.examples, "systemd", "kelvarin-guest@.service"))
    for name, want, got in (("Accept", "yes", socket_unit.get("Accept")),
                            ("StandardInput", "socket", service.get("StandardInput")),
                            ("StandardError", "journal", service.get("StandardError"))):
        if got != [want]:
            fail(f"the units say {name}={got}, not {want}")
    if not socket_unit.get("ListenStream"):
        fail("the socket unit listens on nothing")
    exec_start = with_node(shlex.split(service["ExecStart"][0]), node, run)
    if exec_start[0] != "/usr/local/bin/guest-door":
        fail(f"ExecStart= is not the guest door the guide installs: {exec_start}")
    tmp = fresh_tmp(f"systemd{node}-tmp")
    port = free_port()
    argv = ["systemd-socket-activate", "-l", f"127.0.0.1:{port}", "--accept", "--inetd"]
    env = installed.env(tmp)
    for name in ("PATH", "TMPDIR"):
        argv += ["-E", f"{name}={env[name]}"]
    for assignments in service.get("Environment", []):
        for assignment in shlex.split(assignments):
            argv += ["-E", assignment]
    argv += [installed.guest_door(), *exec_start[1:]]
    journal = os.path.join(work, f"journal{node}")
    activator, log = serve(argv, journal, env)
    try:
        shown = Telnet(port).read_until_closed(run)
    finally:
        stop(activator, log)
    check_screen(run, shown)
    with open(journal, errors="replace") as f:
        check_log(run, f.read(), ("COM1:fd:0,telnet", "dropfile-format=DOOR32.SYS",
                                  f"node={node} "))
    if os.listdir(tmp):
        fail(f"{run}: the run left {os.listdir(tmp)} in TMPDIR")


def inetd_line(installed):
    run = "inetd"
    with open(os.path.join(installed.examples, "inetd.conf")) as f:
        entries = [line.split() for line in f if line.strip() and not line.startswith("#")]
    if len(entries) != 1:
        fail(f"inetd.conf has {len(entries)} entries, not one")
        return
    _service, kind, proto, wait, _user, server, *args = entries[0]
    if (kind, proto, wait) != ("stream", "tcp", "nowait"):
        fail(f"the inetd line is {kind} {proto} {wait}, not stream tcp nowait")
    wrapper = installed.guest_door()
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
    tmp = fresh_tmp("inetd-tmp")
    port = free_port()
    env = installed.env(tmp)
    # inetd hands the connection over as standard input, output and error.
    argv = ["systemd-socket-activate", "-l", f"127.0.0.1:{port}", "--accept", "--inetd",
            "-E", f"PATH={env['PATH']}", "-E", f"TMPDIR={tmp}",
            "/bin/sh", "-c", 'exec 2>&1; exec "$@"', "inetd", server, *edited]
    activator, log = serve(argv, os.path.join(work, "inetd-activator"), env)
    try:
        shown = Telnet(port).read_until_closed(run)
    finally:
        stop(activator, log)
    check_screen(run, shown)
    text = open(log_path, errors="replace").read() if os.path.exists(log_path) else ""
    check_log(run, text, ("COM1:fd:0,telnet", "node=1 "))
    if os.listdir(tmp):
        fail(f"{run}: the run left {os.listdir(tmp)} in TMPDIR")
    if os.path.exists(log_path) and stat.S_IMODE(os.stat(log_path).st_mode) & 0o077:
        fail("the log is readable by others")


# ---- the hosts of the guide's table --------------------------------------------------

HOST_TABLE = ("| Host | Drop file | The door's command | The caller's connection | `host_line` "
              "| `hold` |")
# How each host hands the caller over, in the table's words.
CONNECTIONS = {
    "its socket, named in the drop file": "socket-named",
    "its socket as standard output, named in the drop file as 1": "socket-stdout",
    "its socket, on the command line": "socket-argument",
    "its socket as standard input and output": "socket-stdio",
    "a terminal on standard input and output; the host converts the door's CP437": "terminal",
    "a port of the host's that the door connects to; the host converts the door's CP437":
        "connect",
}


def host_rows(guide):
    rows = []
    with open(guide) as f:
        lines = f.read().splitlines()
    if HOST_TABLE not in lines:
        fail(f"the sysop's guide has no table {HOST_TABLE}")
        return rows
    for line in lines[lines.index(HOST_TABLE) + 2:]:
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip("|").split("|")]
        if len(cells) != 6:
            fail(f"a row of the host table is not six cells: {line}")
            continue
        host, drop, command, connection, host_line, hold = cells
        command = command.strip("`")
        host_line = host_line.strip("`") if host_line != "(none)" else ""
        hold = hold.strip("`") if hold != "(none)" else ""
        if connection not in CONNECTIONS:
            fail(f"{host}: the test knows no host that hands a caller over as: {connection}")
            continue
        rows.append((host, drop.strip("`"), command, CONNECTIONS[connection], host_line, hold))
    if len(rows) < 6:
        fail(f"the host table has {len(rows)} rows")
    return rows


def door_command(command, wrapper, node, drop, fd=None, port=None):
    """The table's command with the host's own placeholders filled in."""
    words = shlex.split(command)
    if words[0] != "host-wrapper":
        fail(f"the command does not start the wrapper: {command}")
    fill = {"%#": str(node), "{node}": str(node), "NODE": str(node),
            "%f": drop, "{dropFilePath}": drop, "DROPFILE": drop,
            "SOCKET": str(fd), "{srvPort}": str(port)}
    return [wrapper] + [fill.get(w, w) for w in words[1:]]


def relay(door_out, door_in, caller, child, converting):
    """What a host that stays between the door and the caller does: the door's
    bytes to the caller (as UTF-8 from CP437 when it converts), the caller's
    to the door, until the door ends."""
    while True:
        ready, _, _ = select.select([door_out, caller], [], [], 1)
        if not ready and child.poll() is not None:
            break
        if door_out in ready:
            try:
                data = os.read(door_out.fileno() if hasattr(door_out, "fileno") else door_out,
                               65536)
            except OSError:
                data = b""
            if not data:
                break
            caller.sendall(data.decode("cp437").encode() if converting else data)
        if caller in ready:
            data = caller.recv(65536)
            if not data:
                break
            try:
                os.write(door_in, data)
            except OSError:
                break


def press_a_key_in_the_hold(telnet, log, child):
    """The caller reads the screen and, once the hold has begun (its line in
    the debug log), presses a key; a key before it would not count."""
    def press():
        while child.poll() is None:
            if os.path.exists(log) and "kelvarin: debug hold: " in open(log, errors="replace").read():
                telnet.type(b"x\r")
                return
            time.sleep(0.02)
    presser = threading.Thread(target=press)
    presser.start()
    return presser


def host_recipe(installed, host, drop_kind, command, kind, host_line, hold, node=1):
    run = f"{host}"
    log = os.path.join(work, "host.log")
    if os.path.exists(log):
        os.remove(log)
    wrapper = installed.host_wrapper(log, host_line=host_line, suffix="-" + kind, hold=hold)
    tmp = fresh_tmp("host-" + kind)
    drop = os.path.join(tmp, "chain.txt" if drop_kind == "CHAIN.TXT" else "door32.sys")
    env = installed.env(tmp)
    if hold:
        env["KELVARIN_LOG_LEVEL"] = "debug"
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    telnet = Telnet(listener.getsockname()[1])
    caller, _ = listener.accept()
    listener.close()
    telnet.read_in_background(run)
    presser = None
    converting = kind in ("terminal", "connect")
    handle = {"socket-named": caller.fileno(), "socket-stdout": 1, "socket-argument":
              caller.fileno()}.get(kind, -1)
    with open(drop, "w") as f:
        f.write(chain_txt(node) if drop_kind == "CHAIN.TXT" else door32(handle, node))
    if kind in ("socket-named", "socket-argument"):
        argv = door_command(command, wrapper, node, drop, fd=caller.fileno())
        child = subprocess.Popen(argv, env=env, pass_fds=[caller.fileno()],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        presser = hold and press_a_key_in_the_hold(telnet, log, child)
        caller.close()
        child.wait()
    elif kind in ("socket-stdout", "socket-stdio"):
        argv = door_command(command, wrapper, node, drop)
        child = subprocess.Popen(argv, env=env, stdin=caller, stdout=caller)
        presser = hold and press_a_key_in_the_hold(telnet, log, child)
        caller.close()
        child.wait()
    elif kind == "terminal":
        master, slave = os.openpty()
        argv = door_command(command, wrapper, node, drop)
        child = subprocess.Popen(argv, env=env, stdin=slave, stdout=slave,
                                 start_new_session=True)
        presser = hold and press_a_key_in_the_hold(telnet, log, child)
        os.close(slave)
        relay(master, master, caller, child, converting)
        child.wait()
        os.close(master)
        caller.close()
    else:  # connect: the host listens, the door connects to it
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        argv = door_command(command, wrapper, node, drop, port=server.getsockname()[1])
        child = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL)
        presser = hold and press_a_key_in_the_hold(telnet, log, child)
        server.settimeout(60)
        try:
            door_end, _ = server.accept()
            relay(door_end, door_end.fileno(), caller, child, converting)
            door_end.close()
        except socket.timeout:
            fail(f"{run}: the door did not connect to the host")
        server.close()
        child.wait()
        caller.close()
    if child.returncode != 0:
        fail(f"{run}: the wrapper ended with {child.returncode}")
    if presser:
        presser.join()
    shown = telnet.shown_when_closed()
    check_screen(run, shown, converting)
    # The host's line options are on the line, whoever named it: the drop
    # file, the socket on the command line, the port to connect to; and a
    # hold ended at the caller's key.
    wants = [f"node={node} "]
    if host_line:
        wants.append(f",{host_line} ")
    if hold:
        wants.append(' hold="the caller\'s key" ')
    check_log(run, open(log, errors="replace").read() if os.path.exists(log) else "", wants)


# ---- the old host's drop file, a socket handed over ------------------------------------

def old_host_script(installed):
    """The guide's kelvarin-door script, as printed there, with the sample
    board's place and the log directory where the test has them: the host
    wrote PCEDOOR.DA1 into the host directory and hands the socket over."""
    run = "kelvarin-door"
    with open(installed.guide) as f:
        lines = f.read().splitlines()
    start = next((i for i, line in enumerate(lines) if line == "    # kelvarin-door NODE FD"), None)
    if start is None:
        fail("the sysop's guide has no kelvarin-door script")
        return
    body = []
    for line in lines[start - 1:]:
        if not line.startswith("    "):
            break
        body.append(line[4:])
    board = installed.board_copy("old-host-socket")
    dumps = os.path.join(work, "dumps")
    os.mkdir(dumps)
    script = "\n".join(body).replace("/srv/bbs/doors/kelvarin", board).replace(
        "/var/log/bbs", dumps) + "\n"
    if script.count(board) != 2:
        fail(f"{run}: the script does not name the door's directory where the guide says")
    where = os.path.join(installed.scripts, "kelvarin-door")
    with open(where, "w") as f:
        f.write(script)
    os.chmod(where, 0o700)
    description = os.path.join(work, "door1.txt")
    with open(description, "w") as f:
        f.write('ComPort = 1\nTimeLeft = 30\nAnsiFlag = 1\nBaudRate = 38400\nUserName = "JO"\n')
    subprocess.run([installed.hostfile, "make", "door-info", description,
                    os.path.join(board, "data", "PCEDOOR.DA1")], check=True,
                   stdout=subprocess.DEVNULL)
    log = os.path.join(work, "old-host.log")
    caller, door_end = tcp_pair()
    child = subprocess.Popen([where, "1", str(door_end.fileno())],
                             env=dict(installed.env(work), KELVARIN_LOG=log),
                             pass_fds=[door_end.fileno()], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL)
    door_end.close()
    shown = refusing_caller(caller)
    caller.close()
    if child.wait() != 0:
        fail(f"{run} ended with {child.returncode}")
    check_screen(run, shown)
    check_log(run, open(log, errors="replace").read() if os.path.exists(log) else "",
              ("node=1 ", "link=COM1:fd:"))
    if not os.path.exists(os.path.join(dumps, "kelvarin-node1.html")):
        fail(f"{run}: no screen dump where the script puts it")


# ---- --check, from a shell ---------------------------------------------------------


def check(run, argv, env, cwd=None, problem=None):
    """argv's --check: ok, or exactly the one problem given, nothing after it."""
    done = subprocess.run(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)
    out = done.stdout
    problems = [line for line in out.splitlines() if line.startswith("    problem: ")]
    if problem is None:
        if done.returncode != 0 or "\nok: a run would go as the host files say\n" not in out:
            fail(f"--check of {run} did not say yes ({done.returncode}): {out}{done.stderr}")
    elif (done.returncode != 1 or len(problems) != 1 or problem not in problems[0]
          or "\nwould not work: 1 problem\n" not in out):
        fail(f"--check of {run} did not name its one problem {problem!r}: {out}{done.stderr}")
    print(f"--check of {run}: {problems[0] if problems else 'ok'}")


def checks(installed, rows):
    env = installed.env(fresh_tmp("check-tmp"))
    log = os.path.join(work, "check.log")
    # The recipes as they are.
    for node in (1, 3):
        check(f"guest-door {node}", [installed.guest_door(), "--check", str(node)], env)
    drop = os.path.join(work, "check-door32.sys")
    chain = os.path.join(work, "chain.txt")
    with open(drop, "w") as f:
        f.write(door32(5, 1))
    with open(chain, "w") as f:
        f.write(chain_txt(1))
    for host, drop_kind, command, kind, host_line, hold in rows:
        wrapper = installed.host_wrapper(log, host_line=host_line, suffix="-check-" + kind,
                                         hold=hold)
        argv = door_command(command, wrapper, 1, chain if drop_kind == "CHAIN.TXT" else drop,
                            fd=5, port=2323)
        check(host, [argv[0], "--check", *argv[1:]], env)
    check("the local preview", [installed.door, "--check", "-L"], env, cwd=installed.board)
    # The old host: its drop file PCEDOOR.DA3 in the host directory on drive
    # C:, a modem on COM1.
    old = installed.board_copy("old-host")
    description = os.path.join(work, "door.txt")
    with open(description, "w") as f:
        f.write('ComPort = 1\nTimeLeft = 30\nAnsiFlag = 1\nBaudRate = 38400\nUserName = "JO"\n')
    subprocess.run([installed.hostfile, "make", "door-info", description,
                    os.path.join(old, "data", "PCEDOOR.DA3")], check=True,
                   stdout=subprocess.DEVNULL)
    old_env = dict(env, PCEXPRESS="C:\\DATA", KELVARIN_DRIVE_C=old,
                   KELVARIN_COM1="tty:/dev/ttyS0", KELVARIN_LOCK_DIR=work)
    check("the old host", [installed.door, "--check", "-N3"], old_env, cwd=old)

    # Each spoilt one way: the one problem, and nothing it leads to.
    gone = installed.board_copy("no-host-dir")
    check("guest-door without its host directory",
          [installed.guest_door(gone, os.path.join(gone, "missing"), "-nohost"), "--check", "1"],
          env, problem="KELVARIN_HOST_DIR=")
    bare = installed.board_copy("no-node3")
    os.remove(os.path.join(bare, "data", "Express.CF3"))
    check("guest-door 3 without its Express.CF3",
          [installed.guest_door(bare, suffix="-nonode"), "--check", "3"], env,
          problem="DATA\\Express.CF3 is missing")
    nolog = installed.edited("host-wrapper", {"door_dir": installed.board,
                                              "host_dir": installed.host_dir,
                                              "log": os.path.join(work, "missing", "k.log"),
                                              "host_line": "telnet"}, "-nolog")
    check("host-wrapper with its log's directory missing", [nolog, "--check", "1", drop], env,
          problem="cannot be written: every node would stop")
    os.mkdir(os.path.join(work, "broken"))
    broken = os.path.join(work, "broken", "door32.sys")
    with open(broken, "w") as f:
        f.write("2\r\nsock\r\n")
    check("host-wrapper with a broken drop file",
          [installed.host_wrapper(log, "telnet", "-broken"), "--check", "1", broken], env,
          problem="line 3: the file ends after 2 lines")
    check("host-wrapper with a line option its line does not take",
          [installed.host_wrapper(log, "telnet,clocal", "-badline"), "--check", "1", drop], env,
          problem="KELVARIN_HOST_LINE=telnet,clocal")
    check("host-wrapper with a node switch the door refuses",
          [installed.door, "--check", "--dropfile", drop, "-N1", "5"],
          dict(env, KELVARIN_HOST_DIR=installed.host_dir), cwd=installed.board,
          problem="the switch 5 is not valid")
    notemplate = installed.board_copy("no-template")
    os.remove(os.path.join(notemplate, "kelvarin.ans"))
    check("the local preview without its template", [installed.door, "--check", "-L"], env,
          cwd=notemplate, problem="kelvarin.ans is missing")
    check("the old host without its drop file", [installed.door, "--check", "-N4"], old_env,
          cwd=old, problem="PCEDOOR.DA4 not found")


def main():
    if root is None:
        stage = os.path.join(work, "root")
        subprocess.run([cmake, "--install", build, "--prefix", "/usr"], check=True,
                       env=dict(os.environ, DESTDIR=stage), stdout=subprocess.DEVNULL)
        usr = os.path.join(stage, "usr")
    else:
        usr = os.path.join(root, "usr")
    installed = Installed(usr, work)
    every_node(installed)
    for node in (1, 3):
        systemd_units(installed, node)
    inetd_line(installed)
    old_host_script(installed)
    rows = host_rows(installed.guide)
    for row in rows:
        host_recipe(installed, *row)
    checks(installed, rows)


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work, mode=0o700)
try:
    main()
finally:
    shutil.rmtree(work, ignore_errors=True)
if failures:
    print(f"{len(failures)} failures")
    sys.exit(1)
print("ok")
