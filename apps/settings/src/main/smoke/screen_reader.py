#!/usr/bin/python3
"""The real program as a screen reader sees it: its window on a private AT-SPI bus, read and driven by pyatspi.

    screen_reader.py PROGRAM scenario   the application "Settings" with its 22 sidebar rows in a list named
                                        "Settings sections"; "Sound" opened through the row's action (its title
                                        announced, and shown as a notification where ATK has no notification
                                        signal) and "Bluetooth" through the list's Selection; the Appearance
                                        page's controls with roles and names, its title and cards' titles headings
                                        with their levels; "High contrast" switched through its action and found in
                                        settings.json, then switched while the settings file is locked: the
                                        sentence beside it announced once and the switch's description, related
                                        to it; a slider set through Value, its
                                        valuetext what it shows; the focus told when Tab moves it; the time-zone
                                        map (with a mocked time service) saying its zone as it takes the focus
                                        and each arrow answered with the zone alone, its description unchanged; a
                                        form that opens (External Accounts' Add account) announced once; a
                                        typed password never read through Text
    screen_reader.py PROGRAM pages      every page opened in turn: no control that takes the focus is nameless
    screen_reader.py PROGRAM without_bus  a session without an accessibility bus: the window comes up as ever, and
                                        the log says once that screen readers cannot see it
    screen_reader.py PROGRAM lists      a list that holds only the rows in view (Notifications' applications, with
                                        200 desktop entries): every row says its place in the whole list and the
                                        whole count (AT-SPI posinset and setsize), End reaches the last row,
                                        and Tab from there passes that row's controls and leaves the list

The fixture is the session a desktop gives: a private Xvfb, a private session bus, at-spi-bus-launcher with its
accessibility bus and at-spi2-registryd on it, private HOME and XDG folders. The scenario adds a private system bus
with python3-dbusmock's timedated on it, and runs the program in a mount namespace of its own where timedatectl
believes systemd runs (this takes root, as CI has; elsewhere the map's arrows are left out and the run says so).
The client waits for the events the program sends (and for settings.json through a file monitor), each wait with
one generous bound that only decides when a broken program has failed. At the end the program is asked to close and must exit with status 0.
"""

import fcntl
import importlib.util
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

BOUND = 60  # seconds: a wait longer than this means the program is broken

SECTIONS = [
    "Network", "Bluetooth", "Devices & Sync", "Sound", "Displays", "Mouse & Keyboard", "Keyboard Shortcuts",
    "Printers", "Appearance", "Accessibility", "Notifications", "Apps & Files", "Storage", "Power", "Time & Date",
    "Users", "Region & Formats", "External Accounts", "Agent Models", "Device Privacy & Security", "Updates", "About",
]


class Failure(Exception):
    pass


def read_line(fd, what):
    """The first line written to a pipe (a server's address or display), within the bound."""
    data = b""
    deadline = time.monotonic() + BOUND
    while b"\n" not in data:
        left = deadline - time.monotonic()
        ready, _, _ = select.select([fd], [], [], max(left, 0))
        if not ready:
            raise Failure(f"{what} did not come within {BOUND} s")
        chunk = os.read(fd, 4096)
        if not chunk:
            raise Failure(f"{what} ended without a word")
        data += chunk
    return data.split(b"\n", 1)[0].decode().strip()


class Session:
    """Xvfb, the session bus, the accessibility bus and registry, and the program, all private to this run."""

    def __init__(self, program):
        self.program = program
        self.work = tempfile.mkdtemp(prefix="vorn-atspi.")
        self.children = []  # (name, Popen), stopped in reverse order
        self.app = None
        self.env = {}
        self.kept_log = None  # the program's log, kept when the session's folder goes
        self.booted = False  # the program runs where timedatectl reaches a mocked timedated

    def spawn(self, name, argv, **kwargs):
        log = open(os.path.join(self.work, name + ".log"), "wb")
        child = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                 start_new_session=True, **kwargs)
        log.close()
        self.children.append((name, child))
        return child

    def run(self, argv):
        done = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=BOUND + 10)
        if done.returncode != 0:
            raise Failure(f"{' '.join(argv)} failed: {done.stderr.strip()}")
        return done.stdout

    def start(self, accessibility=True):
        home = os.path.join(self.work, "home")
        runtime = os.path.join(self.work, "run")
        for folder in (home, runtime):
            os.makedirs(folder, mode=0o700)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_STATE_HOME": os.path.join(home, ".local/state"),
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
            "GSETTINGS_BACKEND": "memory",
            "LANG": "C.UTF-8",
        }
        # One model provider, so that the Agent Models page shows its API key field (a password field).
        config = os.path.join(self.env["XDG_CONFIG_HOME"], "vorn")
        os.makedirs(config)
        with open(os.path.join(config, "model-providers.json"), "w") as providers:
            json.dump({"providers": [{"id": "hosted", "protocol": "anthropic", "models": [{"id": "model"}]}]},
                      providers)
        # The display.
        read_end, write_end = os.pipe()
        self.spawn("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten",
                            "tcp", "-noreset"], pass_fds=(write_end,))
        os.close(write_end)
        self.env["DISPLAY"] = ":" + read_line(read_end, "Xvfb's display")
        os.close(read_end)
        # The session bus.
        read_end, write_end = os.pipe()
        self.spawn("session-bus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                   f"--address=unix:path={runtime}/bus", f"--print-address={write_end}"],
                   pass_fds=(write_end,))
        os.close(write_end)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = read_line(read_end, "the session bus's address")
        os.close(read_end)
        # The accessibility bus and its registry (a session may have none: the program then runs without).
        if accessibility:
            self.start_accessibility_bus()
        # The client reads the same session as the program.
        for name in ("AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE", "WAYLAND_DISPLAY"):
            os.environ.pop(name, None)
        os.environ.update(self.env)

    def start_accessibility_bus(self):
        self.spawn("bus-launcher", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        self.run(["gdbus", "wait", "--session", "--timeout", str(BOUND), "org.a11y.Bus"])
        reply = self.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                          "--method", "org.a11y.Bus.GetAddress"])
        a11y_address = reply.strip().strip("(),").strip("'")
        self.spawn("registryd", ["/usr/libexec/at-spi2-registryd"])
        self.run(["gdbus", "wait", "--address", a11y_address, "--timeout", str(BOUND), "org.a11y.atspi.Registry"])

    # timedatectl refuses to work unless /run/systemd/system exists. The program runs in a mount namespace of its
    # own in which a tmpfs over /run/systemd holds that folder, so the host never looks booted with systemd.
    BOOTED_WITH_SYSTEMD = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                           "mkdir -p /run/systemd && mount -t tmpfs -o size=1m,mode=755 tmpfs /run/systemd && "
                           "mkdir /run/systemd/system && exec \"$@\"", "sh"]

    def time_service_missing(self):
        """What this machine lacks for a mocked time service the program reaches through timedatectl (None: it has
        all of it)."""
        if os.geteuid() != 0:
            return "root, for a private mount namespace"
        missing = [tool for tool in ("unshare", "timedatectl") if shutil.which(tool) is None]
        if importlib.util.find_spec("dbusmock") is None:
            missing.append("python3-dbusmock")
        if missing:
            return ", ".join(missing)
        if subprocess.run(["unshare", "-m", "true"], capture_output=True, timeout=BOUND).returncode != 0:
            return "a private mount namespace (unshare -m failed)"
        return None

    def start_time_service(self):
        """A private system bus with timedated mocked on it (python3-dbusmock's template, zone Europe/Paris), which
        the program is started to reach through timedatectl."""
        config = os.path.join(self.work, "system.conf")
        with open(config, "w") as conf:
            conf.write(f"""<busconfig><type>system</type><listen>unix:path={self.work}/system_bus_socket</listen>
  <auth>EXTERNAL</auth><policy context="default"><allow user="*"/><allow own="*"/><allow send_type="method_call"/>
  <allow send_destination="*"/><allow receive_sender="*"/></policy></busconfig>
""")
        read_end, write_end = os.pipe()
        self.spawn("system-bus", ["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile",
                                  f"--print-address={write_end}"], pass_fds=(write_end,))
        os.close(write_end)
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = read_line(read_end, "the system bus's address")
        os.close(read_end)
        self.spawn("timedated", ["/usr/bin/python3", "-m", "dbusmock", "--system", "-t", "timedated", "-p",
                                 json.dumps({"Timezone": "Europe/Paris", "NTP": False})])
        self.run(["gdbus", "wait", "--system", "--timeout", str(BOUND), "org.freedesktop.timedate1"])
        self.booted = True

    def start_program(self):
        prefix = self.BOOTED_WITH_SYSTEMD if self.booted else []
        self.app = self.spawn("program", prefix + [self.program])

    @property
    def settings_file(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], "vorn", "settings.json")

    def program_log(self):
        if self.kept_log is not None:
            return self.kept_log
        try:
            with open(os.path.join(self.work, "program.log"), errors="replace") as log:
                return log.read()
        except OSError:
            return ""

    def stop(self):
        """Ends the program with SIGTERM (answers its exit status), then everything else."""
        status = None
        if self.app is not None and self.app.poll() is None:
            self.app.send_signal(signal.SIGTERM)
            try:
                status = self.app.wait(timeout=BOUND)
            except subprocess.TimeoutExpired:
                status = "still running"
        elif self.app is not None:
            status = self.app.returncode
        for _, child in reversed(self.children):
            if child.poll() is None:
                try:
                    os.killpg(child.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for _, child in reversed(self.children):
            try:
                child.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(child.pid, signal.SIGKILL)
                child.wait()
            try:
                os.killpg(child.pid, signal.SIGKILL)  # what the child left in its group (the launcher's bus)
            except (ProcessLookupError, PermissionError):
                pass
        self.kept_log = self.program_log()  # whole now: the program has ended (its sanitizers' reports too)
        shutil.rmtree(self.work, ignore_errors=True)
        return status


class Client:
    """A screen reader's view through pyatspi: events heard, objects found, waits for what the program tells."""

    def __init__(self):
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Gio, GLib
        import pyatspi
        self.GLib = GLib
        self.Gio = Gio
        self.pyatspi = pyatspi
        self.heard = []  # (type, source, detail1, any_data)
        pyatspi.Registry.registerEventListener(
            self.hear, "object:state-changed", "object:children-changed", "object:property-change",
            "object:text-changed", "object:selection-changed", "object:announcement", "focus:", "window:activate")

    def hear(self, event):
        data = event.any_data
        self.heard.append((event.type, event.source, event.detail1, data if isinstance(data, str) else None))

    def wait_until(self, what, predicate):
        """Runs the main loop (the events, the file monitors) until `predicate` holds, at most BOUND seconds."""
        def holds():
            """True or False; None when the predicate asked an object that is gone meanwhile."""
            try:
                return bool(predicate())
            except self.GLib.Error as error:
                if self.vanished(error):
                    return None
                raise

        state = holds()
        if state:
            return
        expired = []
        source = self.GLib.timeout_add_seconds(BOUND, lambda: expired.append(True) or False)
        context = self.GLib.MainContext.default()
        try:
            while not state:
                if expired:
                    raise Failure(f"waited {BOUND} s for {what}")
                if state is None:
                    # The program may have told of the change already, and then tells nothing more: the tree is
                    # asked again once what it told so far is taken, and again a moment later if nothing else came.
                    while context.pending():
                        context.iteration(False)
                    state = holds()
                    if state is not None:
                        continue
                    woken = []
                    wake = self.GLib.timeout_add(50, lambda: woken.append(True) or False)
                    context.iteration(True)
                    if not woken:
                        self.GLib.source_remove(wake)
                else:
                    context.iteration(True)
                state = holds()
        finally:
            if not expired:
                self.GLib.source_remove(source)

    # ---- finding things

    def application(self, name="Settings"):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == name:
                return app
        return None

    def frame(self):
        app = self.application()
        if app is None or app.childCount == 0:
            return None
        frame = app[0]
        return frame if frame.getRole() == self.pyatspi.ROLE_FRAME else None

    def vanished(self, error):
        """Whether a call failed because its object left the tree (a page built a row anew meanwhile). An object the
        program removed is disposed by libatspi, which then answers that its application "no longer exists"."""
        said = str(error)
        return isinstance(error, self.GLib.Error) and ("does not exist" in said or "no longer exists" in said)

    def settled(self, read):
        """What `read` answers from the tree, read again whenever an object it met was dropped meanwhile."""
        deadline = time.monotonic() + BOUND
        while True:
            try:
                return read()
            except self.GLib.Error as error:
                if not self.vanished(error) or time.monotonic() > deadline:
                    raise
                self.GLib.MainContext.default().iteration(False)

    def descendants(self, root, predicate=lambda o: True, skip=None):
        """Every object below `root`, depth first. A walk that meets an object the program dropped meanwhile starts
        again (the tree it saw is gone), within the bound."""
        deadline = time.monotonic() + BOUND
        while True:
            found = []

            def visit(obj):
                for child in obj:
                    if child is None or child == skip:
                        continue
                    if predicate(child):
                        found.append(child)
                    visit(child)

            try:
                visit(root)
                return found
            except self.GLib.Error as error:
                if not self.vanished(error) or time.monotonic() > deadline:
                    raise
                self.GLib.MainContext.default().iteration(False)  # take the changes the program told

    def sidebar(self, frame):
        lists = self.descendants(frame, lambda o: o.getRole() == self.pyatspi.ROLE_LIST)
        if not lists:
            raise Failure("the window has no list of sections")
        return lists[0]

    def rows(self, frame):
        return [c for c in self.sidebar(frame) if c.getRole() == self.pyatspi.ROLE_LIST_ITEM]

    def row(self, frame, name):
        for row in self.rows(frame):
            if row.name == name:
                return row
        raise Failure(f"no sidebar row \"{name}\"")

    def page(self, frame):
        """The objects of the page: everything in the window but the sidebar."""
        return self.descendants(frame, skip=self.sidebar(frame))

    def has(self, obj, state):
        return obj.getState().contains(state)

    def announced_since(self, start):
        """The texts announced (AT-SPI's Announcement) since the `start`th event heard."""
        return [data for kind, _, _, data in self.heard[start:] if kind.startswith("object:announcement") and data]

    def notified_since(self, start):
        """The names of the notifications heard showing since the `start`th event heard (those gone since are
        passed over)."""
        names = []
        for kind, source, detail1, _ in self.heard[start:]:
            if kind != "object:state-changed:showing" or detail1 != 1:
                continue
            try:
                if source.getRole() == self.pyatspi.ROLE_NOTIFICATION:
                    names.append(source.name)
            except self.GLib.Error:
                continue
        return names

    def focused_event_since(self, start):
        for kind, source, detail1, _ in self.heard[start:]:
            if kind == "object:state-changed:focused" and detail1 == 1:
                yield source

    def open_page(self, frame, name, through="action"):
        """Opens a section through its row's action (or the list's Selection) and waits for the row to be selected
        and its page shown."""
        row = self.row(frame, name)
        if through == "selection":
            if not self.sidebar(frame).querySelection().selectChild(row.getIndexInParent()):
                raise Failure(f"the list refused to select \"{name}\"")
        else:
            action = row.queryAction()
            names = [action.getName(i) for i in range(action.nActions)]
            if "activate" not in names:
                raise Failure(f"the row \"{name}\" has no activate action: {names}")
            if not action.doAction(names.index("activate")):
                raise Failure(f"the row \"{name}\" refused its action")
        headings = lambda: [o.name for o in self.page(frame) if o.getRole() == self.pyatspi.ROLE_HEADING]
        self.wait_until(f"the page \"{name}\" to open",
                        lambda: self.has(self.row(frame, name), self.pyatspi.STATE_SELECTED) and name in headings())

    def watch_file(self, path):
        """Monitors that wake the main loop whenever `path` changes, its folder included when the program has yet
        to make it; keep the answer while waiting."""
        monitors = []
        folder = os.path.dirname(path)

        def watch(directory):
            monitor = self.Gio.File.new_for_path(directory).monitor_directory(self.Gio.FileMonitorFlags.NONE, None)
            monitor.connect("changed", changed)
            monitors.append(monitor)

        def changed(_monitor, file, _other, _event):
            if file.get_path() == folder and os.path.isdir(folder) and len(monitors) == 1:
                watch(folder)

        if os.path.isdir(folder):
            watch(folder)
        else:
            os.makedirs(os.path.dirname(folder), exist_ok=True)
            watch(os.path.dirname(folder))
            if os.path.isdir(folder):  # made meanwhile
                watch(folder)
        return monitors


def atk_without_notification():
    """Whether the ATK the program links has no "notification" signal (before 2.50)."""
    try:
        import gi
        gi.require_version("Atk", "1.0")
        from gi.repository import Atk
    except (ImportError, ValueError):
        return False  # not known here: the notification is not asked for
    return (Atk.get_major_version(), Atk.get_minor_version()) < (2, 50)


def role_name(obj):
    try:
        return obj.getRoleName()
    except Exception:
        return "?"


def check(condition, message):
    if not condition:
        raise Failure(message)


def scenario(session, client):
    pyatspi = client.pyatspi
    client.wait_until("the application \"Settings\" on the accessibility bus", lambda: client.frame() is not None)
    frame = client.frame()
    print(f"found the application \"Settings\" and its window \"{frame.name}\"")

    # The 22 sidebar rows, in order, as list items.
    rows = client.rows(frame)
    listed = [(role_name(r), r.name) for r in rows]
    for role, name in listed:
        print(f"  {role}: {name}")
    check([name for _, name in listed] == SECTIONS, f"the sidebar lists {[n for _, n in listed]}")
    check(all(role == "list item" for role, _ in listed), "a sidebar row is not a list item")
    ids = {r.name: r.get_accessible_id() for r in rows}
    check(ids["Sound"] == "settings.section:sound#open", f"the Sound row's id is {ids['Sound']!r}")

    # The list is named, not only counted.
    check(client.sidebar(frame).name == "Settings sections", f"the sidebar list is named {client.sidebar(frame).name!r}")

    # "Sound" through its action: the page changes, and its title is announced.
    start = len(client.heard)
    client.open_page(frame, "Sound")
    client.wait_until("the page's title \"Sound\" to be announced", lambda: "Sound" in client.announced_since(start))
    if atk_without_notification():
        # Screen readers of this ATK's time (Orca 43) do not speak an announcement: a notification shows with it.
        client.wait_until("the page's title \"Sound\" shown as a notification",
                          lambda: "Sound" in client.notified_since(start))
        print("the page's title \"Sound\" was also shown as a notification")
    check(client.has(client.row(frame, "Sound"), pyatspi.STATE_SELECTED), "the Sound row is not selected")
    check(not client.has(client.row(frame, "Network"), pyatspi.STATE_SELECTED), "the Network row stayed selected")
    print("opened Sound through the row's action")

    # The list's Selection: the open section is its one selected item, and selecting another opens it.
    selection = client.sidebar(frame).querySelection()
    selected = [selection.getSelectedChild(i).name for i in range(selection.nSelectedChildren)]
    check(selected == ["Sound"], f"the list's selection is {selected}")
    client.open_page(frame, "Bluetooth", through="selection")
    print("opened Bluetooth through the list's Selection")

    # Every object of the Appearance page has a role, and every control a name.
    client.open_page(frame, "Appearance")
    controls = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_SLIDER, pyatspi.ROLE_COMBO_BOX,
                pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_LIST_ITEM)

    def appearance():
        page = client.page(frame)
        return ([o.getRole() for o in page],
                [(o, o.getRole(), role_name(o), o.name) for o in page if o.getRole() in controls])

    roles, found = client.settled(appearance)
    check(found, "the Appearance page shows no controls")
    check(not any(role in (pyatspi.ROLE_INVALID, pyatspi.ROLE_UNKNOWN) for role in roles),
          "an object of the Appearance page has no role")
    for _, _, role, name in found:
        print(f"  {role}: {name}")
        check(name.strip() != "", f"a {role} of the Appearance page has no name")

    # The page's title and its cards' titles are headings with their levels.
    levels = client.settled(lambda: [(o.name, attributes(o).get("level")) for o in client.page(frame)
                                     if o.getRole() == pyatspi.ROLE_HEADING])
    print(f"  headings: {levels}")
    check(("Appearance", "1") in levels, f"the page's title is not a heading of level 1: {levels}")
    check(any(level == "2" for _, level in levels), f"no card title is a heading of level 2: {levels}")

    # "High contrast" switched through its action: in settings.json.
    toggle = next((o for o, role, _, name in found if role == pyatspi.ROLE_TOGGLE_BUTTON and name == "High contrast"),
                  None)
    check(toggle is not None, "the Appearance page has no switch \"High contrast\"")
    before = client.has(toggle, pyatspi.STATE_CHECKED)
    monitor = client.watch_file(session.settings_file)
    action = toggle.queryAction()
    check(action.getName(0) == "toggle", f"the switch's action is {action.getName(0)!r}")
    check(action.doAction(0), "the switch refused its action")
    client.wait_until("the switch to change", lambda: client.has(toggle, pyatspi.STATE_CHECKED) != before)

    def stored_high_contrast():
        try:
            with open(session.settings_file) as f:
                return json.load(f).get("appearance", {}).get("high_contrast")
        except (OSError, ValueError):
            return None

    client.wait_until("settings.json to hold the switch's change", lambda: stored_high_contrast() == (not before))
    del monitor
    print(f"switched High contrast {'on' if not before else 'off'} through its action; settings.json has it")

    # A change that cannot be saved (another program holds the settings file's lock): the sentence beside the
    # switch is announced, and the switch goes back.
    def high_contrast():  # found again: the row is built anew with the sentence below it
        return next(o for o in client.page(frame)
                    if o.getRole() == pyatspi.ROLE_TOGGLE_BUTTON and o.name == "High contrast")

    with open(session.settings_file + ".lock", "a+") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        start = len(client.heard)
        check(action.doAction(0), "the switch refused its action")
        client.wait_until("the failure beside the switch to be announced",
                          lambda: any("not saved" in text for text in client.announced_since(start)))
        client.wait_until("the switch to go back",
                          lambda: client.has(high_contrast(), pyatspi.STATE_CHECKED) == (not before))
        fcntl.flock(lock, fcntl.LOCK_UN)
    toggle = client.settled(high_contrast)
    said = [text for text in client.announced_since(start) if "not saved" in text]
    check(len(set(said)) == 1 and said.count(said[0]) == 1, f"the failure was announced as {said}")
    print(f"a change that could not be saved was announced: \"{said[0]}\"")

    # The sentence is also the switch's description, which relates the two.
    client.wait_until("the sentence in the switch's description",
                      lambda: said[0] in (high_contrast().description or ""))
    toggle = client.settled(high_contrast)
    described_by = [target.name for relation in toggle.getRelationSet()
                    if relation.getRelationType() == pyatspi.RELATION_DESCRIBED_BY
                    for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]
    check(said[0] in described_by, f"the switch is described by {described_by}")
    print(f"the switch's description: \"{toggle.description}\"")

    # The focus is told when Tab moves it.
    check(toggle.queryComponent().grabFocus(), "the switch did not take the focus")
    client.wait_until("the switch to have the focus", lambda: client.has(toggle, pyatspi.STATE_FOCUSED))
    window = session.run(["xdotool", "search", "--name", "^Settings$"]).split()[0]
    session.run(["xdotool", "windowfocus", "--sync", window])
    start = len(client.heard)
    session.run(["xdotool", "key", "Tab"])
    client.wait_until("a focus event after Tab",
                      lambda: any(s != toggle for s in client.focused_event_since(start)))
    moved_to = next(s for s in client.focused_event_since(start) if s != toggle)
    check(moved_to.name.strip() != "", f"Tab moved the focus to a nameless {role_name(moved_to)}")
    check(client.has(moved_to, pyatspi.STATE_FOCUSED), "the object told as focused does not say it is")
    print(f"Tab moved the focus to the {role_name(moved_to)} \"{moved_to.name}\"")

    # A slider set through Value changes, as a drag would.
    client.open_page(frame, "Mouse & Keyboard")

    def first_slider():
        for obj in client.page(frame):
            if obj.getRole() == pyatspi.ROLE_SLIDER and client.has(obj, pyatspi.STATE_ENABLED):
                value = obj.queryValue()
                return obj, obj.name, obj.get_accessible_id(), value.minimumValue, value.maximumValue, \
                    value.currentValue
        return None

    first = client.settled(first_slider)
    check(first is not None, "the Mouse & Keyboard page has no slider")
    slider, name, slider_id, low, high, current = first
    target = low + (high - low) * 0.25 if abs(current - (low + (high - low) * 0.25)) > 1e-6 else high
    slider.queryValue().currentValue = target

    def slider_value():
        # The page may build the row anew for the value it took: found again by its id, or else by its name.
        for obj in client.page(frame):
            if obj.getRole() == pyatspi.ROLE_SLIDER and (obj.get_accessible_id() or obj.name) == (slider_id or name):
                return obj.queryValue().currentValue
        return None

    client.wait_until(f"the slider \"{name}\" to move",
                      lambda: slider_value() is not None and abs(slider_value() - target) < 1e-6)
    print(f"set the slider \"{name}\" (id {slider_id!r}) to {target} through Value")

    # A screen reader says what the slider shows, not the number behind it.
    def slider_texts():
        for obj in client.page(frame):
            if obj.getRole() == pyatspi.ROLE_SLIDER and (obj.get_accessible_id() or obj.name) == (slider_id or name):
                value = obj.queryValue()
                return attributes(obj).get("valuetext"), value.text if hasattr(value, "text") else None
        return None, None

    valuetext, _ = client.settled(slider_texts)
    check(valuetext and valuetext.strip() and valuetext != f"{target:.2f}" and valuetext != str(target),
          f"the slider's valuetext is {valuetext!r}")
    print(f"  its valuetext: {valuetext!r}")

    # The time-zone map says the zone an arrow moved to, not its description again.
    client.open_page(frame, "Time & Date")

    def time_zone_map():
        return next((o for o in client.page(frame)
                     if o.getRole() == pyatspi.ROLE_IMAGE and o.name == "Time-zone map"), None)

    client.wait_until("the time-zone map (shown once the page has read the zones)",
                      lambda: time_zone_map() is not None)
    zone_map = client.settled(time_zone_map)
    description = zone_map.description
    check("/" not in description, f"the map's description carries its zone: {description!r}")
    if session.booted:
        # The mocked time service is there: the map acts and takes the focus.
        client.wait_until("the time-zone map to be enabled and focusable",
                          lambda: client.has(time_zone_map(), pyatspi.STATE_ENABLED)
                          and client.has(time_zone_map(), pyatspi.STATE_FOCUSABLE))
        moved_zone_map(session, client, client.settled(time_zone_map), description, window)
    elif not (client.has(zone_map, pyatspi.STATE_ENABLED) and client.has(zone_map, pyatspi.STATE_FOCUSABLE)):
        # Without the system's time service (a session without systemd) the map cannot act and takes no focus.
        print("the time-zone map is disabled in this session (no time service): its arrows were not tried")
    else:
        moved_zone_map(session, client, zone_map, description, window)

    # A form that opens is announced once, by its title.
    client.open_page(frame, "External Accounts")
    add = client.settled(lambda: next((o for o in client.page(frame) if o.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                       and o.name == "Add account"), None))
    check(add is not None, "External Accounts has no \"Add account\" button")
    start = len(client.heard)
    check(add.queryAction().doAction(0), "\"Add account\" refused its action")

    def form_titles():
        return [text for text in client.announced_since(start) if text.startswith("Add ") and text.endswith(" account")]

    client.wait_until("the form's title to be announced", lambda: form_titles())
    check(len(form_titles()) == 1, f"the form was announced as {form_titles()}")
    print(f"the form that opened was announced: \"{form_titles()[0]}\"")

    # A typed password is never read through Text: the field shows its bullets only.
    password = None
    for name in ("Agent Models", "Network", "External Accounts", "Users"):
        client.open_page(frame, name)
        fields = client.settled(lambda: [o for o in client.page(frame) if o.getRole() == pyatspi.ROLE_PASSWORD_TEXT
                                         and client.has(o, pyatspi.STATE_ENABLED)
                                         and client.has(o, pyatspi.STATE_SHOWING)])
        if fields:
            password = fields[0]
            break
    check(password is not None, "no page shows a password field")
    check(password.queryComponent().grabFocus(), "the password field did not take the focus")
    client.wait_until("the password field to have the focus", lambda: client.has(password, pyatspi.STATE_FOCUSED))
    secret = "s3cretKey"
    session.run(["xdotool", "windowfocus", "--sync", window])
    session.run(["xdotool", "type", "--delay", "20", secret])
    name = password.name

    def typed_into():
        # The page may build its form anew while the keys arrive (its service answered meanwhile): what was typed is
        # read from the field of that name that has the focus now.
        return next((o for o in client.page(frame) if o.getRole() == pyatspi.ROLE_PASSWORD_TEXT and o.name == name
                     and client.has(o, pyatspi.STATE_FOCUSED)), None)

    client.wait_until("the typed characters in the field",
                      lambda: (field := typed_into()) is not None and field.queryText().characterCount == len(secret))
    password = client.settled(typed_into)
    text = password.queryText()
    shown = text.getText(0, -1)
    check(secret not in shown and not any(c in shown for c in "s3cretKy"), f"the field's text reads {shown!r}")
    check(shown == "•" * len(secret), f"the field's text is {shown!r}, not its bullets")
    for kind, _, _, data in client.heard:
        check(data is None or secret[:3] not in data, f"the event {kind} carried {data!r}")
    for index in range(len(secret)):
        check(text.getText(index, index + 1) == "•", "a character of the password reads as itself")
    print(f"typed a password into \"{password.name}\": Text reads {shown!r}")


def moved_zone_map(session, client, zone_map, description, window):
    """The time-zone map moved with the arrows: taking the focus says the zone it is on, each press says the zone it
    moved to, alone, and the description (a long sentence a screen reader would read again) stays as it was."""
    pyatspi = client.pyatspi
    zone_name = re.compile(r"^[A-Za-z0-9_+-]+(/[A-Za-z0-9_+-]+)+$")

    def zones_since(start):
        return [text for text in client.announced_since(start) if "/" in text or text == description]

    start = len(client.heard)
    check(zone_map.queryComponent().grabFocus(), "the map did not take the focus")
    client.wait_until("the map to have the focus", lambda: client.has(zone_map, pyatspi.STATE_FOCUSED))
    client.wait_until("the zone the map is on announced as it takes the focus", lambda: zones_since(start))
    said = zones_since(start)
    check(said == ["Europe/Paris"], f"the map said {said} as it took the focus, not the zone it is on")
    session.run(["xdotool", "windowfocus", "--sync", window])
    pressed = len(client.heard)
    moves = []
    for key in ("Right", "Left"):  # from Paris, east to Brussels and back west past Paris
        start = len(client.heard)
        session.run(["xdotool", "key", key])
        client.wait_until(f"a zone announced after {key}", lambda: zones_since(start))
        moves.append(zones_since(start)[0])
    said = zones_since(pressed)  # all of it: the second press's answer came after everything the first one said
    check(said == moves and all(zone_name.match(zone) for zone in said),
          f"the arrows were answered with {said}, not each with the zone it moved to")
    check(said[0] != "Europe/Paris" and said[1] != said[0], f"the arrows did not move the map: {said}")
    check(not any(description in text for text in client.announced_since(pressed)),
          "an arrow press was answered with the map's description")
    redescribed = [kind for kind, source, _, _ in client.heard[pressed:]
                   if kind.startswith("object:property-change:accessible-description") and source == zone_map]
    check(not redescribed and zone_map.description == description,
          f"the map's description changed on an arrow press: {zone_map.description!r}")
    print(f"the time-zone map said {said} on Right and Left, its description unchanged")


def pages(session, client):
    pyatspi = client.pyatspi
    client.wait_until("the application \"Settings\" on the accessibility bus", lambda: client.frame() is not None)
    frame = client.frame()
    problems = []
    for name in SECTIONS:
        client.open_page(frame, name)

        def survey():
            objects = client.page(frame)
            focusable = [o for o in objects if client.has(o, pyatspi.STATE_FOCUSABLE)]
            nameless = [(role_name(o), o.get_accessible_id()) for o in focusable if not o.name.strip()]
            return len(objects), len(focusable), nameless

        objects, focusable, nameless = client.settled(survey)
        for role, ident in nameless:
            problems.append(f"{name}: a {role} (id {ident!r}) has no name")
        print(f"{name}: {objects} objects, {focusable} taking the focus, {len(nameless)} nameless")
    check(not problems, "nameless controls:\n  " + "\n  ".join(problems))

LISTED_APPS = 200  # desktop entries the lists case puts into the private home (the catalogue publishes 256)
ROW_CONTROLS_BOUND = 8  # Tabs within one row of a list (its controls) before the next one must leave it


def write_desktop_entries(session):
    folder = os.path.join(session.env["XDG_DATA_HOME"], "applications")
    os.makedirs(folder, exist_ok=True)
    for i in range(LISTED_APPS):
        with open(os.path.join(folder, f"org.example.listed.App{i:03d}.desktop"), "w", encoding="utf-8") as entry:
            entry.write(f"[Desktop Entry]\nType=Application\nName=Listed Application {i:03d}\nExec=/usr/bin/true\n")


def attributes(obj):
    return dict(item.split(":", 1) for item in obj.getAttributes() if ":" in item)


def lists(session, client):
    """Notifications' applications, a list that holds only the rows in view, as a screen reader reads it: each row
    says its place in the whole list and the whole count, and End takes the focus to the last row, which says so."""
    pyatspi = client.pyatspi
    client.wait_until("the application \"Settings\" on the accessibility bus", lambda: client.frame() is not None)
    frame = client.frame()
    client.open_page(frame, "Notifications")

    def applications():
        found = [o for o in client.page(frame) if o.getRole() == pyatspi.ROLE_LIST and o.name == "Applications"]
        return found[0] if found else None

    def items():
        listed = applications()
        return [c for c in listed if c.getRole() == pyatspi.ROLE_LIST_ITEM] if listed is not None else []

    client.wait_until("the list of applications with its first rows", lambda: len(items()) > 0)

    def places():
        return attributes(applications()).get("setsize"), [attributes(item) for item in items()]

    whole, rows = client.settled(places)
    check(whole is not None and int(whole) >= LISTED_APPS, f"the list says its count is {whole!r}")
    check(all(row.get("setsize") == whole for row in rows), f"rows disagree with the list's count {whole}: {rows}")
    positions = [int(row.get("posinset", "0")) for row in rows]
    check(positions == list(range(1, len(rows) + 1)), f"the first rows say they are at {positions}")
    check(len(rows) < int(whole), f"the list holds all its {whole} rows, not only those in view")
    print(f"Applications: {len(rows)} rows held of {whole}, at {positions}")

    first = items()[0]
    check(first.queryComponent().grabFocus(), "the first row did not take the focus")
    client.wait_until("the first row to have the focus", lambda: client.has(first, pyatspi.STATE_FOCUSED))
    window = session.run(["xdotool", "search", "--name", "^Settings$"]).split()[0]
    session.run(["xdotool", "windowfocus", "--sync", window])
    start = len(client.heard)
    session.run(["xdotool", "key", "End"])

    def last_focused():
        from gi.repository import GLib
        for source in client.focused_event_since(start):
            # A row the list let go of while it moved to the end is gone by the time it is asked (the library says
            # its application no longer exists): a screen reader passes over it, and so does this.
            try:
                if source.getRole() == pyatspi.ROLE_LIST_ITEM and client.has(source, pyatspi.STATE_FOCUSED):
                    return attributes(source)
            except GLib.GError:
                continue
        return None

    client.wait_until("a focus event on a row after End", lambda: last_focused() is not None)
    last = client.settled(last_focused)
    check(last.get("posinset") == whole and last.get("setsize") == whole,
          f"after End the focused row says it is at {last.get('posinset')} of {last.get('setsize')}, not {whole}")
    print(f"End moved the focus to row {last.get('posinset')} of {last.get('setsize')}")

    # One Tab stop for the whole list: from its row, Tab goes through that row's controls and then leaves the list,
    # however many rows it has.
    listed = applications()

    def inside_list(obj):
        while obj is not None:
            if obj == listed:
                return True
            obj = obj.parent
        return False

    def focused_after(start):
        from gi.repository import GLib
        found = None
        for source in client.focused_event_since(start):
            try:
                if client.has(source, pyatspi.STATE_FOCUSED):
                    found = (source, inside_list(source))
            except GLib.GError:
                continue
        return found

    tabs = 0
    while True:
        start = len(client.heard)
        session.run(["xdotool", "key", "Tab"])
        tabs += 1
        client.wait_until("a focus event after Tab", lambda: focused_after(start) is not None)
        source, inside = focused_after(start)
        if not inside:
            break
        check(tabs < ROW_CONTROLS_BOUND, f"{tabs} Tabs did not leave the list of {whole} rows")
    print(f"{tabs} Tab(s) from the last row left the list of {whole} rows, at the {role_name(source)} "
          f"\"{source.name}\"")


def without_bus(session):
    """A session without an accessibility bus: the program draws its window as ever and says once that screen
    readers cannot see it."""
    session.run(["xdotool", "search", "--sync", "--name", "^Settings$"])
    said = "no accessibility bus to join"
    log = os.path.join(session.work, "program.log")
    from gi.repository import Gio, GLib
    monitor = Gio.File.new_for_path(log).monitor_file(Gio.FileMonitorFlags.NONE, None)
    monitor.connect("changed", lambda *args: None)
    expired = []
    source = GLib.timeout_add_seconds(BOUND, lambda: expired.append(True) or False)
    while said not in session.program_log():
        if expired:
            raise Failure(f"waited {BOUND} s for the program to say \"{said}\"")
        GLib.MainContext.default().iteration(True)
    if not expired:
        GLib.source_remove(source)
    lines = [line for line in session.program_log().splitlines() if "[atspi]" in line]
    check(len(lines) == 1, f"the bridge logged {lines}")
    print(f"without an accessibility bus: {lines[0].split('] ', 1)[-1]}")


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in ("scenario", "pages", "without_bus", "lists"):
        print(__doc__, file=sys.stderr)
        return 2
    program, case = sys.argv[1], sys.argv[2]
    missing = [tool for tool in ("Xvfb", "dbus-daemon", "gdbus", "xdotool", "/usr/libexec/at-spi-bus-launcher",
                                 "/usr/libexec/at-spi2-registryd") if shutil.which(tool) is None]
    if importlib.util.find_spec("pyatspi") is None:  # imported only once the private session is there
        missing.append("python3-pyatspi")
    if missing:
        print(f"screen_reader {case}: skipped, not installed: {', '.join(missing)}")
        return 77
    session = Session(program)
    status = None
    try:
        if case == "without_bus":
            session.start(accessibility=False)
            session.start_program()
            without_bus(session)
        else:
            session.start()
            if case == "lists":
                write_desktop_entries(session)
            if case == "scenario":
                lacking = session.time_service_missing()
                if lacking is None:
                    session.start_time_service()
                else:
                    print(f"no time service for the time-zone map: this machine lacks {lacking}")
            client = Client()
            session.start_program()
            {"scenario": scenario, "pages": pages, "lists": lists}[case](session, client)
    except Exception as failure:  # a step that failed, or a call into the tree the ended program broke
        if isinstance(failure, Failure):
            print(f"screen_reader {case}: {failure}", file=sys.stderr)
        else:
            print(f"screen_reader {case}: {traceback.format_exc()}", file=sys.stderr)
        status = session.stop()
        print(f"the program ended with {status}", file=sys.stderr)
        print("---- the program's log ----\n" + session.program_log(), file=sys.stderr)
        return 1
    status = session.stop()
    if status != 0:
        print(f"screen_reader {case}: the program ended with {status} when asked to close", file=sys.stderr)
        print("---- the program's log ----\n" + session.program_log(), file=sys.stderr)
        return 1
    print(f"screen_reader {case}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
