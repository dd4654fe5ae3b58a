#!/usr/bin/env python3
"""Querio (and xQuerio where it shares the start-up) as a user meets them:
started from a settings file in a temporary folder, fed over pipes, judged
by the exact bytes they write.

Environment: QUERIO (the program), XQUERIO (optional), ENGINE_DIR (the
engine build folder: libEngine.so, variants/*/libEngine.so, inspectors/*),
ANSWERS_DIR (the question files and their expected answers).
"""
import errno
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

QUERIO = os.environ["QUERIO"]
XQUERIO = os.environ.get("XQUERIO")
ENGINE_DIR = os.environ["ENGINE_DIR"]
ANSWERS_DIR = os.environ["ANSWERS_DIR"]
ENGINE = os.path.join(ENGINE_DIR, "libEngine.so")
REINSTALL = "\n\nPlease verify correct installation of Klonda.\n"
OPTIONS = "Software\\Klonda\\CorvaneClient\\GlobalOptions"
CLIENT = "Software\\Klonda\\CorvaneClient\\Settings\\Client\\"


def variant(name):
    return os.path.join(ENGINE_DIR, "variants", name, "libEngine.so")


def inspector(name):
    return os.path.join(ENGINE_DIR, "inspectors", name)


def ini_value(text):
    """The settings file's percent encoding of a value."""
    if text == "":
        return '""'
    out = []
    for byte in text.encode():
        if 0x21 <= byte <= 0x7F and chr(byte) not in '%"':
            out.append(chr(byte))
        else:
            out.append("%%%02X" % byte)
    return "".join(out)


class Install:
    """A storage root, a library folder with an engine and inspector
    libraries, and the settings file that names them."""

    def __init__(self, engine=ENGINE, inspectors=(), storage=True, library=True, settings=None, extra=""):
        self.folder = tempfile.mkdtemp(prefix="querio-test-")
        self.storage = os.path.join(self.folder, "store")
        self.library = os.path.join(self.folder, "lib")
        os.makedirs(self.storage)
        os.makedirs(os.path.join(self.library, "Inspectors"))
        if engine:
            shutil.copy(engine, os.path.join(self.library, "libEngine.so"))
        for source, name in inspectors:
            shutil.copy(source, os.path.join(self.library, "Inspectors", name))
        lines = ["[" + OPTIONS + "]"]
        if storage is not None:
            lines.append("StoragePath = " + ini_value(self.storage if storage is True else storage))
        if library is not None:
            lines.append("LibPath = " + ini_value(self.library if library is True else library))
        for section, values in (settings or {}).items():
            lines.append("[" + CLIENT + section + "]")
            for name, value in values.items():
                lines.append(name + " = " + ini_value(value))
        self.config = os.path.join(self.folder, "client.ini")
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n" + extra)

    def env(self, **more):
        env = dict(os.environ)
        env["KLDClientConfigPath"] = self.config
        env.update(more)
        return env

    def run(self, args=(), stdin=b"", program=QUERIO, timeout=60, **env):
        return subprocess.run([program, *args], input=stdin, capture_output=True, env=self.env(**env),
                              cwd=self.folder, timeout=timeout)

    def storage_listing(self):
        found = []
        for root, dirs, files in os.walk(self.storage):
            found += [os.path.join(root, n) for n in dirs + files]
        return found

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)


SETTINGS = {
    "_Colour": {"value": "blue", "effective date": "Mon, 1 Jan 2024"},
    "_DateOnly": {"effective date": "Mon, 1 Jan 2024"},
    "_Size": {"value": "10"},
}


class StartUp(unittest.TestCase):
    """Every start-up failure: its exact message, status 255, nothing
    written under the storage root."""

    def programs(self):
        return [QUERIO] + ([XQUERIO] if XQUERIO else [])

    def check_refusal(self, install, expected_stderr, env=None):
        for program in self.programs():
            with self.subTest(program=os.path.basename(program)):
                result = install.run(program=program, **(env or {}))
                self.assertEqual(result.returncode, 255)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr.decode(), expected_stderr)
                self.assertEqual(install.storage_listing(), [])

    def test_table_of_refusals(self):
        unloadable = variant("unloadable")
        try:
            import ctypes
            ctypes.CDLL(unloadable, mode=os.RTLD_NOW)
            self.fail("the unloadable engine loaded")
        except OSError as error:
            loader_text = str(error)
        rows = [
            ("empty storage path", dict(storage=""), "Error: Can't find data location.\n"),
            ("empty library path", dict(library=""), "Error: Can't find library location.\n"),
            ("no engine", dict(engine=None), "Cannot locate 'libEngine'." + REINSTALL),
            ("range 11-12", dict(engine=variant("range_11_12")), "Invalid 'Engine shared library'." + REINSTALL),
            ("no version block", dict(engine=variant("without_block")),
             "Invalid 'Engine shared library'." + REINSTALL),
            ("an entry point missing", dict(engine=variant("without_singular")),
             "Corrupt or incompatible 'libEngine'" + REINSTALL),
        ]
        for name, options, expected in rows:
            with self.subTest(name):
                install = Install(**options)
                try:
                    self.check_refusal(install, expected)
                finally:
                    install.close()
        with self.subTest("dlopen refuses"):
            install = Install(engine=unloadable)
            try:
                copy = os.path.join(install.library, "libEngine.so")
                self.check_refusal(install, "dlopen error: '" + loader_text.replace(unloadable, copy) + "'\n" +
                                   "Corrupt or incompatible 'libEngine'" + REINSTALL)
            finally:
                install.close()

    def test_without_settings_file_variable(self):
        install = Install()
        try:
            for program in self.programs():
                env = install.env()
                del env["KLDClientConfigPath"]
                result = subprocess.run([program], input=b"", capture_output=True, env=env, cwd=install.folder)
                self.assertEqual(result.returncode, 255)
                self.assertEqual(result.stderr.decode(), "KLDClientConfigPath must be set\n" +
                                 "Cannot locate 'libEngine'." + REINSTALL)
        finally:
            install.close()

    def test_engine_range_9_11_starts(self):
        install = Install(engine=variant("range_9_11"))
        try:
            result = install.run(stdin=b"1 + 2\n")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertTrue(result.stdout.startswith(b"Q: 1 + 2\n\nA: 3\nT: "), result.stdout)
        finally:
            install.close()

    def test_inspector_libraries(self):
        # Names sort so the first twin comes first in the folder's order.
        libraries = [
            (inspector("libTestInspector.so"), "a-test.so"),
            (inspector("libLanguage59Inspector.so"), "b-language.so"),
            (inspector("libContext2023Inspector.so"), "c-context.so"),
            (inspector("libNoBlockInspector.so"), "d-noblock.so"),
            (inspector("libUnloadableInspector.so"), "e-unloadable.so"),
            (inspector("libTwinInspector.so"), "f-twin.so"),
            (inspector("LIBTWININSPECTOR.SO"), "g-twin.so"),
            (inspector("libContext2030Inspector.so"), "h-context.so"),
        ]
        install = Install(inspectors=libraries)
        try:
            folder = os.path.join(install.library, "Inspectors")
            unloadable = os.path.join(folder, "e-unloadable.so")
            try:
                import ctypes
                ctypes.CDLL(unloadable, mode=os.RTLD_NOW)
            except OSError as error:
                loader_text = str(error)
            os.mkdir(os.path.join(folder, "z-folder.so"))
            process = subprocess.Popen([QUERIO], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, env=install.env(), cwd=install.folder)
            try:
                self.assertEqual(process.stdout.read(3), b"Q: ")
                with open("/proc/%d/maps" % process.pid) as f:
                    mapped = {line.split()[-1] for line in f if line.rstrip().endswith(".so")}
                answers, errors = process.communicate(b'library present "libTwinInspector.so"\n', timeout=60)
            finally:
                if process.poll() is None:
                    process.kill()
            ours = {p for p in mapped if p.startswith(install.folder)}
            self.assertEqual(ours, {os.path.join(install.library, "libEngine.so"),
                                    os.path.join(folder, "a-test.so"), os.path.join(folder, "f-twin.so"),
                                    os.path.join(folder, "h-context.so")})
            self.assertEqual(errors.decode(),
                             "'%s/b-language.so'\nis not compatible with this version of engine.dll.\n" % folder +
                             "The Inspector Library\n'%s/c-context.so'\nis not compatible with this application.\n"
                             % folder +
                             "'%s/d-noblock.so'\nis not a valid Inspector Library.\n" % folder +
                             "Failed to load inspector library '%s' (0-%s)\n\n" % (unloadable, loader_text))
            self.assertIn(b"A: True\n", answers)
        finally:
            install.close()

    def test_version_block(self):
        programs = [(QUERIO, "Querio", "6.0.29.06")] + ([(XQUERIO, "xQuerio", "6.0.16.46")] if XQUERIO else [])
        for program, name, version in programs:
            text = subprocess.run(["readelf", "-p", "VersionStringResource", program], capture_output=True,
                                  check=True).stdout.decode()
            # readelf shows each non-empty string at its offset; an empty value
            # is the NUL right after its key.
            at = {int(m.group(1), 16): m.group(2)
                  for m in re.finditer(r"^\s*\[\s*([0-9a-f]+)\]\s+(.*)$", text, re.M)}
            pairs = {}
            offset = 0
            while offset in at:
                key = at[offset]
                value_at = offset + len(key) + 1
                value = at.get(value_at, "")
                pairs[key] = value
                offset = value_at + len(value) + 1
            for key, value in [("Version", version), ("FileVersion", version), ("ProductVersion", version),
                               ("InternalName", name), ("ProductName", name), ("OriginalFilename", name),
                               ("EvaluatorRange", "10-10"), ("ContextRange", "24-24"),
                               ("ModuleName", "HostApplication")]:
                self.assertEqual(pairs.get(key), value, (name, key, pairs))


def masked(text):
    return re.sub(rb"T: -?[0-9]+", b"T: #", text)


class FileMode(unittest.TestCase):
    def setUp(self):
        self.install = Install(settings=SETTINGS, inspectors=[(inspector("libTestInspector.so"),
                                                                "libTestInspector.so")])

    def tearDown(self):
        self.install.close()

    def cases(self):
        for name in sorted(os.listdir(ANSWERS_DIR)):
            if name.endswith(".q"):
                yield os.path.join(ANSWERS_DIR, name), os.path.join(ANSWERS_DIR, name[:-2] + ".a")

    def test_table_of_question_files(self):
        for question, answer in self.cases():
            with self.subTest(os.path.basename(question)):
                result = self.install.run([question])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, b"")
                with open(answer, "rb") as f:
                    self.assertEqual(result.stdout, f.read())
                # The answers read as questions give the same answers again.
                again = os.path.join(self.install.folder, "again")
                with open(again, "wb") as f:
                    f.write(result.stdout)
                self.assertEqual(self.install.run([again]).stdout, result.stdout)

    def test_escaped_bytes_as_od_shows_them(self):
        result = self.install.run([os.path.join(ANSWERS_DIR, "values.q")])
        dump = subprocess.run(["od", "-An", "-v", "-c", "-w1"], input=result.stdout, capture_output=True,
                              check=True).stdout.decode()
        shown = "".join(line.strip() or " " for line in dump.split("\n")[:-1])
        self.assertIn("A: 100%25\\n", shown)
        self.assertIn("A: tab%09in%e9\\n", shown)

    def test_timing_lines_with_dash_t(self):
        for flag in ("-t", "-tanything"):
            result = self.install.run([flag, os.path.join(ANSWERS_DIR, "values.q")])
            lines = result.stdout.split(b"\n")
            timings = [l for l in lines if l.startswith(b"T: ")]
            self.assertEqual(len(timings), 5, result.stdout)
            for line in timings:
                self.assertRegex(line, rb"^T: [0-9]+$")

    def test_dash_t_alone_prints_nothing(self):
        result = self.install.run(["-t"])
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))

    def test_missing_file_is_reported_and_the_next_answered(self):
        missing = os.path.join(self.install.folder, "missing.q")
        result = self.install.run([missing, os.path.join(ANSWERS_DIR, "nofinal.q")])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), f"{missing}: {os.strerror(errno.ENOENT)}\n")
        with open(os.path.join(ANSWERS_DIR, "nofinal.a"), "rb") as f:
            self.assertEqual(result.stdout, f.read())

    def test_a_nul_byte_is_written_whole(self):
        question = os.path.join(self.install.folder, "nul.q")
        with open(question, "wb") as f:
            f.write(b"X-Copied: before\0after\nQ: 1\n")
        result = self.install.run([question])
        self.assertEqual(result.stdout, b"X-Copied:before\0after\nQ: 1\nA: 1\n\n")

    def test_the_agents_storage_and_site_words(self):
        custom = "[Software\\Klonda\\CorvaneClient\\Settings\\CustomSites\\CustomSite_lab]\nvalue = Lab Room\n"
        install = Install(settings=SETTINGS, extra=custom)
        try:
            question = os.path.join(install.folder, "words.q")
            with open(question, "wb") as f:
                f.write(b'Q: custom site name "CustomSite_lab"\nQ: custom site name "CustomSite_none"\n'
                        b'Q: inspector settings\nQ: site advice location "x"\n')
            result = install.run([question])
            self.assertEqual(result.stdout.decode(),
                             "Q: custom site name \"CustomSite_lab\"\nA: Lab Room\n\n"
                             "Q: custom site name \"CustomSite_none\"\nA: \n\n"
                             "Q: inspector settings\nA: HKEY_LOCAL_MACHINE\\Software\\Klonda\\CorvaneClient\\Settings\\\n\n"
                             f"Q: site advice location \"x\"\nA: {install.storage}/__KLDData/x\n\n")
        finally:
            install.close()


class Console(unittest.TestCase):
    def setUp(self):
        self.install = Install(settings=SETTINGS)

    def tearDown(self):
        self.install.close()

    def test_transcripts(self):
        rows = [
            (b"", b"Q: \n"),
            (b"1 + 1\n", b"Q: 1 + 1\n\nA: 2\nT: #\n\nQ: \n"),
            (b"\n", b"Q: \n\nE: This expression could not be parsed.\n\nQ: \n"),  # an empty question
            (b"(\"a\"; \"b\")\r\n\"x\" as integer\n",
             b"Q: (\"a\"; \"b\")\r\n\nA: a\nA: b\nT: #\n\nQ: \"x\" as integer\n\n"
             b"E: Could not convert value to required type.\nT: #\n\nQ: \n"),
            (b"1 = 1", b"Q: 1 = 1\nA: True\nT: #\n\nQ: \n"),  # no line end: still asked
            (b"(1\n", b"Q: (1\n\nE: This expression could not be parsed.\n\nQ: \n"),
        ]
        for typed, expected in rows:
            with self.subTest(typed):
                result = self.install.run(stdin=typed)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(masked(result.stdout), expected)

    def test_a_relative_program_name_is_joined_and_resolved(self):
        folder = os.path.join(self.install.folder, "bin")
        os.mkdir(folder)
        os.symlink(QUERIO, os.path.join(folder, "q"))
        result = subprocess.run(["./bin/q"], input=b"executable location\n", capture_output=True,
                                env=self.install.env(), cwd=self.install.folder, timeout=60)
        self.assertIn(("A: %s\n" % os.path.realpath(QUERIO)).encode(), result.stdout)

    def test_a_long_line_is_one_question(self):
        text = b'"' + b"x" * 2998 + b'"'
        result = self.install.run(stdin=text + b"\n")
        self.assertEqual(masked(result.stdout), b"Q: " + text + b"\n\nA: " + b"x" * 2998 + b"\nT: #\n\nQ: \n")

    def start(self):
        return subprocess.Popen([QUERIO], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=self.install.env(), cwd=self.install.folder, bufsize=0)

    def read_until(self, process, ending, timeout=30):
        data = b""
        end = time.monotonic() + timeout
        while not data.endswith(ending):
            ready, _, _ = select.select([process.stdout], [], [], max(0, end - time.monotonic()))
            if not ready:
                self.fail("no %r after %r" % (ending, data))
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                self.fail("end of output after %r" % data)
            data += chunk
        return data

    def test_prompt_comes_before_any_input_and_timing_excludes_typing(self):
        process = self.start()
        try:
            self.assertEqual(self.read_until(process, b"Q: "), b"Q: ")
            process.stdin.write(b"1 + ")  # half a line, then a pause
            time.sleep(1.2)
            process.stdin.write(b"1\n")
            answer = self.read_until(process, b"\n\nQ: ")
            timing = int(re.search(rb"T: ([0-9]+)", answer).group(1))
            self.assertLess(timing, 1000000, answer)
        finally:
            process.stdin.close()
            process.wait(timeout=30)

    def test_a_process_started_between_two_lines_is_seen(self):
        process = self.start()
        sleeper = None
        try:
            self.read_until(process, b"Q: ")
            name = "querio-sleep-%d" % os.getpid()
            question = ('active process by name "%s"\n' % name[:15]).encode()
            process.stdin.write(question)
            first = self.read_until(process, b"\n\nQ: ")
            self.assertIn(b"E: ", first)
            link = os.path.join(self.install.folder, name)
            os.symlink(shutil.which("sleep"), link)
            sleeper = subprocess.Popen([link, "60"])
            process.stdin.write(question)
            second = self.read_until(process, b"\n\nQ: ")
            self.assertIn(("A: %s\n" % name[:15]).encode(), second)
        finally:
            if sleeper:
                sleeper.kill()
                sleeper.wait()
            process.stdin.close()
            process.wait(timeout=30)

    def test_usage_data_stays_as_it_was(self):
        self.install.close()
        self.install = Install(settings={
            "_KLDClient_UsageManager_EnableAppUsageSummary": {"value": "1"},
            "_KLDClient_UsageManager_EnableAppUsageSummaryApps": {"value": "+:sleep:gone:"},
        })
        usage = os.path.join(self.install.storage, "__KLDData", "__Global", "UsageData")
        os.makedirs(usage)
        record = (b"\0\0\0\3" + b"\0\0\0\7" + (1000).to_bytes(8, "big") + (2000).to_bytes(8, "big") +
                  (3000).to_bytes(8, "big") + (4000).to_bytes(8, "big"))
        for name in ("sleep", "gone", "untracked"):
            with open(os.path.join(usage, name + ".stat"), "wb") as f:
                f.write(record)
        before = os.path.join(self.install.folder, "before")
        shutil.copytree(usage, before)
        sleeper = subprocess.Popen(["sleep", "60"])
        try:
            result = self.install.run(stdin=b'app usage count "sleep"\n1\n')
        finally:
            sleeper.kill()
            sleeper.wait()
        self.assertIn(b"A: 7\n", result.stdout)
        diff = subprocess.run(["diff", "-r", before, usage], capture_output=True)
        self.assertEqual(diff.returncode, 0, diff.stdout)

    def test_on_a_terminal(self):
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.install.folder)
            os.execve(QUERIO, [QUERIO], self.install.env())
        output = b""
        try:
            def read_until(ending):
                nonlocal output
                end = time.monotonic() + 30
                while not output.endswith(ending):
                    ready, _, _ = select.select([fd], [], [], max(0, end - time.monotonic()))
                    self.assertTrue(ready, output)
                    output += os.read(fd, 4096)
            read_until(b"Q: ")
            os.write(fd, b"2 + 3\n")
            read_until(b"\r\n\r\nQ: ")
            os.write(fd, b"\x04")
            _, status = os.waitpid(pid, 0)
            pid = 0
            self.assertEqual(os.waitstatus_to_exitcode(status), 0)
            self.assertIn(b"A: 5\r\n", output)
        finally:
            if pid:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            os.close(fd)


class XDisplay:
    """A private Xvfb (it picks a free display number itself)."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0",
                                        "1024x768x24"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        end = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < end:
            ready, _, _ = select.select([read_end], [], [], 1)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip():
            self.close()
            raise unittest.SkipTest("Xvfb did not start")
        self.name = ":" + number.decode().strip()

    def tool(self, *args, check=True):
        return subprocess.run(list(args), capture_output=True, env=dict(os.environ, DISPLAY=self.name),
                              check=check, timeout=30)

    def send_delete_window(self, window):
        """What a window manager sends for its close command."""
        import ctypes
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

        display = x11.XOpenDisplay(self.name.encode())
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
        x11.XCloseDisplay(display)

    def close(self):
        self.server.kill()
        self.server.wait()


@unittest.skipUnless(XQUERIO, "no xQuerio")
class Window(unittest.TestCase):
    """xQuerio on a private X server, driven with xdotool, its text area read
    back through the PRIMARY selection with xclip."""

    # Widget places in the shell window (Form layout, default fonts).
    TEXT = (60, 40)
    QUERIO_BUTTON = (70, 12)
    FIELD = (200, 12)
    OPEN = (326, 12)

    def setUp(self):
        self.display = XDisplay()
        self.install = Install(settings=SETTINGS)
        self.temporary = os.path.join(self.install.folder, "tmp")
        os.mkdir(self.temporary)
        self.shots = os.environ.get("SCREENSHOT_DIR")
        if self.shots:
            os.makedirs(self.shots, exist_ok=True)
        self.process = None

    def tearDown(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.display.close()
        self.install.close()

    def start(self, **env):
        env.setdefault("TMPDIR", self.temporary)
        if os.environ.get("LSAN_SUPPRESSIONS"):
            env["LSAN_OPTIONS"] = "suppressions=" + os.environ["LSAN_SUPPRESSIONS"]
        self.process = subprocess.Popen([XQUERIO], env=self.install.env(DISPLAY=self.display.name, **env),
                                        cwd=self.install.folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        window = self.display.tool("xdotool", "search", "--sync", "--onlyvisible", "--name", "^xQuerio$")
        self.window = int(window.stdout.split()[0])
        return self.window

    def click(self, place, count=1):
        self.display.tool("xdotool", "mousemove", "--window", str(self.window), str(place[0]), str(place[1]),
                          "click", "--repeat", str(count), "--delay", "40", "1")

    def key(self, keys, place=TEXT):
        self.display.tool("xdotool", "mousemove", "--window", str(self.window), str(place[0]), str(place[1]))
        self.display.tool("xdotool", "key", keys)

    def area(self):
        """The whole text of the area: six clicks select all of it."""
        time.sleep(0.6)  # past the multi-click time of earlier clicks
        self.click(self.TEXT, 6)
        end = time.monotonic() + 10
        while True:
            result = self.display.tool("xclip", "-o", "-selection", "primary", check=False)
            if result.returncode == 0 or time.monotonic() > end:
                return result.stdout
            time.sleep(0.2)

    def wait_for_area(self, pattern):
        end = time.monotonic() + 30
        while True:
            text = self.area()
            if re.fullmatch(pattern, text) or time.monotonic() > end:
                return text
            time.sleep(0.3)

    def screenshot(self, name):
        if not self.shots:
            return
        dump = self.display.tool("xwd", "-id", str(self.window), "-silent").stdout
        subprocess.run(["convert", "xwd:-", os.path.join(self.shots, name + ".png")], input=dump, check=False)

    def quit_by_button(self):
        self.click((18, 12))
        self.assertEqual(self.process.wait(timeout=30), 0)

    ANSWERED = rb"Q: now\nA: \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d \+0000\n\n"
    TIMED = rb"Q: now\nA: \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d \+0000\nT: \d+\n\n"

    def test_evaluations_replace_the_area(self):
        self.start()
        self.assertEqual(self.area(), b"Q: now")
        self.key("ctrl+a")
        self.assertRegex(self.wait_for_area(self.ANSWERED), b"^" + self.ANSWERED + b"$")
        self.screenshot("answered")
        self.key("ctrl+q")
        self.assertEqual(self.wait_for_area(rb"Q: now\n"), b"Q: now\n")
        self.click(self.QUERIO_BUTTON)
        self.assertRegex(self.wait_for_area(self.ANSWERED), b"^" + self.ANSWERED + b"$")
        self.key("ctrl+t")
        self.assertRegex(self.wait_for_area(self.TIMED), b"^" + self.TIMED + b"$")
        self.screenshot("timed")
        self.assertEqual(os.listdir(self.temporary), [])
        self.quit_by_button()

    def test_open_shows_a_crlf_file_without_carriage_returns(self):
        question = os.path.join(self.install.folder, "crlf.q")
        with open(question, "wb") as f:
            f.write(b"Subject: opened\r\nQ: 1 + 1\r\n")
        self.start()
        self.click(self.FIELD)
        self.display.tool("xdotool", "key", "End")
        self.display.tool("xdotool", "type", "--delay", "5", question)
        self.display.tool("xdotool", "key", "Return")  # loads nothing
        time.sleep(0.5)
        self.assertEqual(self.area(), b"Q: now")
        self.click(self.OPEN)
        self.assertEqual(self.wait_for_area(rb"Subject: opened\nQ: 1 \+ 1\n"), b"Subject: opened\nQ: 1 + 1\n")
        self.screenshot("opened")
        # The field is back to its prefix: open again loads nothing new.
        self.key("ctrl+q")
        self.wait_for_area(rb"Subject:opened\nQ: 1 \+ 1\n")
        self.click(self.OPEN)
        time.sleep(0.5)
        self.assertEqual(self.area(), b"Subject:opened\nQ: 1 + 1\n")

    def test_a_missing_temporary_folder_shows_the_message_box(self):
        self.start(TMPDIR=os.path.join(self.install.folder, "missing"))
        self.key("ctrl+a")
        found = self.display.tool("xdotool", "search", "--sync", "--onlyvisible", "--name", "^xQuerio$")
        end = time.monotonic() + 30
        while len(found.stdout.split()) < 2 and time.monotonic() < end:
            time.sleep(0.2)
            found = self.display.tool("xdotool", "search", "--onlyvisible", "--name", "^xQuerio$", check=False)
        windows = [int(w) for w in found.stdout.split()]
        self.assertEqual(len(windows), 2, "no message box")
        box = [w for w in windows if w != self.window][0]
        dump = self.display.tool("xwd", "-id", str(box), "-silent").stdout
        if self.shots:
            subprocess.run(["convert", "xwd:-", os.path.join(self.shots, "message.png")], input=dump, check=False)
        # Without a window manager the box covers the area: move it aside.
        self.display.tool("xdotool", "windowmove", str(box), "600", "600")
        self.assertEqual(self.area(), b"Q: now")

    def test_the_window_managers_close_ends_it(self):
        self.start()
        self.display.send_delete_window(self.window)
        self.assertEqual(self.process.wait(timeout=30), 0)


if __name__ == "__main__":
    unittest.main()
