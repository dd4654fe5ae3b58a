"""What the storage trials (storage_test.py) share: a reader of the site
data file written from its format alone, the messages of the actions the
trials' sites carry, and a road (relay_test's relay, site and agent) whose
site carries an action that waits for a restart of the computer.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import AgentFixture  # noqa: E402
import relay_test  # noqa: E402

WAIT = relay_test.WAIT
REPORTED = "Report posted successfully."
ACTION_RAN = "Command succeeded action requires restart"
ENTERED = "Entering service loop"


# --- the site data file, read from its format alone ------------------------


class Whole(Exception):
    """The file is not a whole site data file."""


def site_data(path):
    """The version and content-file names of a whole site data file; raises
    Whole when it is missing, short, or has bytes after its end mark."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as error:
        raise Whole("%s: %s" % (path, error))
    at = [0]

    def take(n):
        if at[0] + n > len(data):
            raise Whole("%s ends at byte %d" % (path, len(data)))
        piece = data[at[0]:at[0] + n]
        at[0] += n
        return piece

    def u32():
        return struct.unpack(">I", take(4))[0]

    def text():
        if take(1) != b"[":
            raise Whole("%s: no record at byte %d" % (path, at[0] - 1))
        count = u32()
        if take(1) != b"]" or count == 0:
            raise Whole("%s: bad record at byte %d" % (path, at[0]))
        return take(count)[:-1].decode("latin-1")

    if text() != ">CorvaneClient Site Data File" or text() != ">Version 1.0.8":
        raise Whole("%s: not a site data file" % path)
    text(), text(), u32(), text()                    # type, URL, order number, sender
    take(4 * 3), take(4 * 3)                         # three times, the schedule
    version = u32()
    take(8), u32(), take(2), u32(), u32()            # statistics
    names = []
    for _ in range(u32()):
        names.append(text())
        u32(), u32()
        flags = u32()
        take(u32() * (16 if flags & 0x2 else 80))
    if text() != ">LastCountedtag":
        raise Whole("%s: no last-counted tag" % path)
    u32()
    if text() != ">End" or at[0] != len(data):
        raise Whole("%s: no end mark at its end" % path)
    return version, sorted(names)


# --- a road: relay, site and agent in a folder of their own ----------------


def restart_action(gather_url):
    """A message of the action site whose action says it waits for a
    restart of the computer: once taken, it must not be taken again."""
    return ("X-Remedon-Id: 150\r\nX-Relevant-When: true\r\nSubject: waits for a restart\r\n"
            "Content-Type: multipart/related; boundary=\"A\"\r\n\r\n"
            "--A\r\nContent-Type: application/x-klonda-tovicant-action\r\n\r\n"
            "activate-when: true\r\nsite-context: %s\r\nremedon-context: 150\r\n"
            "content-type: application/x-remedon-windows-shell\r\n\r\n"
            "action requires restart\r\n--A--\r\n") % gather_url


class StorageRoad(relay_test.Road):
    """relay_test's road whose site also carries the restart action (and
    the certificate set an action needs), reporting without a pause."""

    def __init__(self, folder, agent, engine, environment=None):
        super().__init__(folder, agent, engine)
        self.environment = environment or {}
        self.fixture.client_settings["_KLDClient_Report_MinimumInterval"] = "0"
        with open(AgentFixture.sign(self.fixture.pki, "m150", restart_action(self.site.gather_url)), "rb") as f:
            self.files = [("m150.rmf", f.read()), ("CertStore.dat", b"\xA1\x00")]

    def publish(self, version, **arguments):
        return self.site.publish(version, files=self.files, **arguments)

    def start(self, fresh_settings=True, environment=None):
        self.agent = self.fixture.start(fresh_settings=fresh_settings,
                                        environment_extra=dict(self.environment, **(environment or {})))
        return self.agent

    def first_version(self, failures, start=None):
        """Version 1 published, the agent started (by start, if given), the
        version gathered and reported; false, with the failure, when not."""
        self.publish(1)
        (start or self.start)()
        return failures.check(self.wait_for_line(relay_test.SYNCED % 1) and self.wait_for_line(REPORTED),
                              "version 1 was not gathered and reported")

    def local(self, name):
        return os.path.join(self.site.site_folder(), "__Local", name)

    def list_version(self):
        """The version whose signed list the stored file list is, or None."""
        stored = self.site.stored_list()
        for name in os.listdir(self.fixture.pki):
            if name.startswith("filelist-v") and name.endswith(".eml"):
                with open(os.path.join(self.fixture.pki, name), "rb") as f:
                    if f.read() == stored:
                        return int(name[len("filelist-v"):-len(".eml")])
        return None


def subscribe_action(gather_url, masthead):
    """An action of the action site that subscribes to the content site of
    the masthead file."""
    return ("X-Remedon-Id: 160\r\nX-Relevant-When: true\r\nSubject: subscribe\r\n"
            "Content-Type: multipart/related; boundary=\"A\"\r\n\r\n"
            "--A\r\nContent-Type: application/x-klonda-tovicant-action\r\n\r\n"
            "activate-when: true\r\nsite-context: %s\r\nremedon-context: 160\r\n"
            "content-type: application/x-remedon-windows-shell\r\n\r\n"
            "subscribe \"%s\"\r\n--A--\r\n") % (gather_url, masthead)
