#!/usr/bin/env python3
"""The agent and the test relay as separate processes, checked from outside.

Each case starts the test relay (serving the signed demonstration site) and
the real KLDClient in a temporary folder of its own, and reads what the
relay received, what the agent stored and what its client log says.

Usage: relay_test.py KLDCLIENT LIBENGINE CASE
CASE: registration, gather, close, error, stall, tampered, signer, revoked, revokedsigner, revokedlist, kill, bound,
      flood
"""
import os
import random
import re
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import AgentFixture  # noqa: E402
import DemoSite  # noqa: E402
from DemoSite import wait_until  # noqa: E402

# Generous: the CI machine runs every test at once.
WAIT = 240
SYNCED = "Successful Synchronization with RemSite (version %d)"
FAILED = "FAILED to Synchronize - "


class Failures(list):
    def check(self, condition, text):
        if not condition:
            self.append(text)
        return condition


class Road:
    """A relay, its site and an agent in one temporary folder."""

    def __init__(self, folder, agent, engine, computer_id=1):
        self.fixture = AgentFixture.AgentFixture(os.path.join(folder, "agent"), engine=engine,
                                                 program=os.path.abspath(agent))
        self.site = DemoSite.DemoSite(self.fixture, computer_id)
        self.agent = None

    def start(self, fresh_settings=True):
        self.agent = self.fixture.start(fresh_settings=fresh_settings)
        return self.agent

    def log(self):
        return DemoSite.client_log_lines(self.fixture)

    def count(self, text):
        return sum(1 for line in self.log() if line.startswith(text))

    def wait_for_line(self, text, count=1, timeout=WAIT):
        return wait_until(lambda: self.count(text) >= count, timeout, self.agent.process)

    def stop(self):
        if self.agent and self.agent.process.poll() is None:
            self.agent.stop()
        self.site.relay.stop()

    def report(self):
        print("--- client log ---")
        print("\n".join(self.log()))
        print("--- relay requests ---")
        for request in self.site.requests():
            print(request["n"], request["method"], request["path"], request["query"])


def tree_differences(served, stored):
    """diff -r of the two folders (the agent's own folders left out): empty
    when equal."""
    run = subprocess.run(["diff", "-r", "-x", "__Local", "-x", "__Download", served, stored], capture_output=True,
                         text=True)
    return run.stdout + run.stderr if run.returncode else ""


def sha1sums(folder):
    """sha1sum of each file in the folder (not below it): name -> digest."""
    names = sorted(n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n)))
    if not names:
        return {}
    run = subprocess.run(["sha1sum", *names], cwd=folder, capture_output=True, text=True, check=True)
    return {line.split()[1].lstrip("*"): line.split()[0] for line in run.stdout.splitlines()}


def check_site(road, version, failures):
    """The stored site is version N of the served one, file for file."""
    site = road.site
    served, stored = site.version_folder(version), site.site_folder()
    difference = tree_differences(served, stored)
    failures.check(not difference, "the stored site is not version %d:\n%s" % (version, difference))
    failures.check(sha1sums(served) == sha1sums(stored), "sha1sum of the stored files differ from version %d" % version)
    with open(os.path.join(site.fixture.pki, "filelist-v%d.eml" % version), "rb") as f:
        failures.check(site.stored_list() == f.read(), "the stored file list is not that of version %d" % version)


def header(request, name):
    return [value for key, value in request["headers"] if key.lower() == name]


def first_gathered(road, failures):
    """Version 1 served and gathered; the first report posted."""
    road.site.publish(1)
    road.start()
    if not failures.check(road.wait_for_line(SYNCED % 1), "version 1 was not gathered"):
        return False
    return failures.check(road.wait_for_line("Report posted successfully."), "no report was posted")


# --- the cases ----------------------------------------------------------------


def registration(road, failures):
    """The request bytes, the stored id, and a second start that re-uses it."""
    road.site.publish(1)
    road.start()
    if not failures.check(road.wait_for_line("Registered"), "the agent did not register"):
        return
    first = road.site.requests()[0]
    expected = (b"GET /cgi-bin/rovuvever/clientregister.exe?RequestType=RegisterMe&ClientVersion=6.0.29.06&Body=0"
                b"&SequenceNumber=0&MinRelayVersion=6.0.0.0 HTTP/1.0\r\n"
                b"Connection: Keep-Alive\r\nHost: 127.0.0.1\r\nAccept: */*\r\n"
                b"User-Agent: (Klonda KLDClient 6.0.29.06)\r\n\r\n")
    raw = road.site.raw_request(first["n"])
    failures.check(raw == expected, "first registration request:\n%r\nnot\n%r" % (raw, expected))
    settings = stored_settings(road.fixture.settings)
    failures.check(settings.get("ComputerId") == "4711", "stored computer id %r" % settings.get("ComputerId"))
    failures.check(settings.get("ListenPort") == str(road.fixture.port), "stored listen port %r" %
                   settings.get("ListenPort"))
    failures.check(settings.get("LastRegistrationServerVersion") == DemoSite.SERVER_VERSION,
                   "stored server version %r" % settings.get("LastRegistrationServerVersion"))
    failures.check(road.agent.stop() == 0, "the first run did not end cleanly")

    registrations = len([r for r in road.site.requests() if r["path"] == DemoSite.REGISTRATION])
    road.start(fresh_settings=False)
    again = wait_until(lambda: len([r for r in road.site.requests() if r["path"] == DemoSite.REGISTRATION]) >
                       registrations and road.count("Registered") >= 2, WAIT, road.agent.process)
    if not failures.check(again, "the second start did not register"):
        return
    second = [r for r in road.site.requests() if r["path"] == DemoSite.REGISTRATION][registrations]
    # The relay named a server that takes the newer request; the stored id
    # and the next sequence number go with it.
    expected = expected.replace(b"RegisterMe&", b"RegisterMe60&").replace(b"Body=0", b"Body=4711").replace(
        b"SequenceNumber=0", b"SequenceNumber=1")
    raw = road.site.raw_request(second["n"])
    failures.check(raw == expected, "second registration request:\n%r\nnot\n%r" % (raw, expected))
    failures.check(stored_settings(road.fixture.settings).get("ComputerId") == "4711", "the computer id changed")
    failures.check(road.count("Computer id changed") == 0, "the second start reset the client")


def stored_settings(path):
    values = {}
    with open(path) as f:
        for line in f:
            if not line.strip():
                continue
            if line.startswith("["):
                if values:
                    break
                continue
            name, _, value = line.partition("=")
            values[name.strip()] = value.strip().strip('"')
    return values


def gather(road, failures):
    """Version 1 stored as served and reported (the first report lists its
    relevant messages and no others); version 2 gathered after a GatherHash
    command only (the site's own schedule is a day away), and the next
    report lists the one relevant message it added."""
    if not first_gathered(road, failures):
        return
    site = road.site
    check_site(road, 1, failures)
    failures.check(listed_messages(site.reports()[0]) == DemoSite.RELEVANT[1],
                   "the first report lists %r" % listed_messages(site.reports()[0]))
    gathers = len(site.gathers())
    site.publish(2)
    # Nothing but the command gathers the new version.
    time.sleep(5)
    failures.check(len(site.gathers()) == gathers, "the agent gathered before the command")
    reported = len(site.reports())
    site.send_gather_hash(2)
    if not failures.check(road.wait_for_line(SYNCED % 2), "version 2 was not gathered"):
        return
    failures.check(road.wait_for_line("GatherHash: processing action site"), "the command did not mark the site")
    check_site(road, 2, failures)
    request = site.gathers()[gathers]
    failures.check(header(request, "x_klonda_client_site_version") == ["1"] and
                   header(request, "x_klonda_client_site_required_version") == ["2"] and
                   header(request, "x_klonda_client_valid") == ["true"],
                   "the command's gather request carries %r" % request["headers"])
    failures.check(re.search(r"&rand=[0-9a-f]{8}$", request["query"]) is not None,
                   "the gather query %r" % request["query"])
    # The next report carries the change: the message version 2 added.
    added = sorted(set(DemoSite.RELEVANT[2]) - set(DemoSite.RELEVANT[1]))
    latest = wait_until(lambda: len(site.reports()) > reported, WAIT, road.agent.process)
    listed = listed_messages(site.reports()[reported]) if latest else None
    failures.check(listed == added, "the report after version 2 lists %r, not %r" % (listed, added))
    failures.check(road.agent.stop() == 0, "the agent did not end cleanly")


def listed_messages(body):
    """The messages a report lists as relevant in the action site's section."""
    site = body.split("SiteName: actionsite\r\n", 1)
    return [int(n) for n in re.findall(r"^\+(\d+)\r$", site[1], re.M)] if len(site) == 2 else []


# A relay that fails version 2's gather once; the retry finds it well.
TRANSIENT = {
    "close": {"match": "/demo-site/v2/m105.rmf", "cut_after": 20, "times": 1},
    "error": {"match": DemoSite.GATHER_PATH, "status": 500, "times": 1},
    # Longer than the agent waits for a silent peer.
    "stall": {"match": DemoSite.GATHER_PATH, "stall": 100, "times": 1},
}


def transient(road, failures, fault):
    if not first_gathered(road, failures):
        return
    site = road.site
    failed = road.count(FAILED)
    site.publish(2, faults=[TRANSIENT[fault]])
    site.send_gather_hash(2)
    if not failures.check(road.wait_for_line(FAILED, failed + 1), "the faulty gather did not fail"):
        return
    failures.check(road.agent.process.poll() is None, "the agent ended")
    check_site(road, 1, failures)
    faulty = len(site.gathers())
    failed_at = time.time()
    # The retry comes by the schedule's retry delay (a minute after one failure).
    if not failures.check(road.wait_for_line(SYNCED % 2, timeout=WAIT + 120), "version 2 was not gathered on retry"):
        return
    check_site(road, 2, failures)
    retry = site.gathers()[faulty] if len(site.gathers()) > faulty else None
    failures.check(retry is not None and retry["time"] - failed_at > 45,
                   "the retry came %s s after the failure" % (retry and round(retry["time"] - failed_at)))
    failures.check(road.agent.stop() == 0, "the agent did not end cleanly")


def refused(road, failures, text, **publish):
    """Version 2 refused with the line given; nothing of it kept."""
    if not first_gathered(road, failures):
        return False
    site = road.site
    site.publish(2, **publish)
    site.send_gather_hash(2)
    if not failures.check(road.wait_for_line(FAILED + text), "no line %r" % (FAILED + text)):
        return False
    failures.check(road.agent.process.poll() is None, "the agent ended")
    check_site(road, 1, failures)
    kept = [path for path in DemoSite.read_tree(road.fixture.root) if os.path.basename(path) == "m105.rmf"]
    failures.check(not kept, "files of the refused version are kept: %r" % kept)
    return True


REVOKED = "The signer's credentials have been revoked."


def revoked(road, failures):
    """Version 2 carries a revocation list that revokes the site owner;
    version 3, signed by that owner, is refused for the revocation and
    nothing of it kept (the masthead the agent holds is the owner's too, so
    it vouches for no list any more), at the first try and at the retry."""
    revoked_after(road, failures, {}, {})


def revokedlist(road, failures):
    """Version 2's list is signed by the site owner and its signature
    carries the revocation list that revokes the owner: refused for the
    revocation at the first try and, with that list now in the store, at
    the retry."""
    if not first_gathered(road, failures):
        return
    road.site.publish(2, crl=road.site.revocation_list())
    if not refused_again(road, failures, 2, FAILED + REVOKED):
        return
    check_site(road, 1, failures)
    kept = [path for path in DemoSite.read_tree(road.fixture.root) if os.path.basename(path) == "m105.rmf"]
    failures.check(not kept, "files of the refused version are kept: %r" % kept)
    failures.check(road.agent.stop() == 0, "the agent did not end cleanly")


ADMINISTRATOR = ("administrator", "administrator-chain.pem")


def revokedsigner(road, failures):
    """An administrator below the still valid owner signs version 2, which
    is kept; version 3 revokes that administrator (the owner's list);
    version 4, signed by the revoked administrator, is refused and nothing
    of it kept."""
    if not first_gathered(road, failures):
        return
    site = road.site
    site.publish(2, signer=ADMINISTRATOR)
    site.send_gather_hash(2)
    if not failures.check(road.wait_for_line(SYNCED % 2), "version 2, signed by the administrator, was not gathered"):
        return
    check_site(road, 2, failures)
    revoked_after(road, failures, {"revoked": "administrator", "issuer": "actionowner"}, {"signer": ADMINISTRATOR},
                  version=3)


def refused_again(road, failures, version, text):
    """The published version N, asked for by a GatherHash, is refused with
    the line given; asked for again, its retry is refused the same way."""
    for attempt in ("the first try", "the retry"):
        failed = road.count(FAILED)
        road.site.send_gather_hash(version)
        if not failures.check(road.wait_for_line(FAILED, failed + 1), "%s of version %d did not fail" %
                              (attempt, version)):
            return False
        line = [line for line in road.log() if line.startswith(FAILED)][failed]
        if not failures.check(line == text, "%s failed with %r, not %r" % (attempt, line, text)):
            return False
    return failures.check(road.agent.process.poll() is None, "the agent ended")


def revoked_after(road, failures, revocation, publish, version=2):
    """Version N carries a revocation list (DemoSite.revocations with the
    arguments given) and is kept; version N+1, published as given, is
    refused for the revocation, at the first try and at the retry, and
    nothing of it kept."""
    if version == 2 and not first_gathered(road, failures):
        return
    site = road.site
    site.publish(version, files=[("Revocations.dat", site.revocations(**revocation))])
    site.send_gather_hash(version)
    if not failures.check(road.wait_for_line(SYNCED % version), "version %d was not gathered" % version):
        return
    check_site(road, version, failures)
    site.publish(version + 1, **publish)
    if not refused_again(road, failures, version + 1, FAILED + REVOKED):
        return
    check_site(road, version, failures)
    own = "m%d.rmf" % (200 + version + 1)
    kept = [path for path in DemoSite.read_tree(road.fixture.root) if os.path.basename(path) == own]
    failures.check(not kept, "files of the refused version are kept: %r" % kept)
    failures.check(road.agent.stop() == 0, "the agent did not end cleanly")


def tampered(road, failures):
    marker = "tampered in transit"
    if refused(road, failures, "Content checksum error.",
               faults=[{"match": "/demo-site/v2/m105.rmf", "append": marker}]):
        held = [path for path, data in DemoSite.read_tree(road.fixture.root).items() if marker.encode() in data]
        failures.check(not held, "the tampered bytes are kept in %r" % held)
    failures.check(road.agent.stop() == 0, "the agent did not end cleanly")


def signer(road, failures):
    # The content site's owner may sign no action site's list.
    refused(road, failures, "Klonda could not verify the authenticity of the site content.",
            signer=("contentowner", "contentreg.pem"))
    failures.check(road.agent.stop() == 0, "the agent did not end cleanly")


def seeded(variable):
    """A random generator from the seed the variable names, else a new one;
    the seed is printed, so that a failing run can be repeated."""
    seed = int(os.environ.get(variable, str(random.randrange(1 << 30))))
    print("seed %d" % seed)
    return random.Random(seed), seed


def kill(road, failures, rounds=12):
    """kill -9 at random moments of gathers; each restart ends with a whole
    site of the version the agent claims."""
    if not first_gathered(road, failures):
        return
    site = road.site
    chance, seed = seeded("KLD_KILL_SEED")
    # Each file a little late, so that a kill lands inside the gather.
    slow = [{"match": DemoSite.SITE_FILES, "root": site.site, "delay": 0.3}]
    for version in range(2, 2 + rounds):
        site.publish(version, faults=slow, messages=DemoSite.messages_of(version))
        synced = road.count(SYNCED % version)
        site.send_gather_hash(version)
        time.sleep(chance.uniform(0, 2.5))
        road.agent.process.send_signal(signal.SIGKILL)
        road.agent.process.wait()
        files = len([r for r in site.requests() if r["path"].startswith(DemoSite.SITE_FILES + "v%d/" % version)])
        print("round %d: killed %s (%d of its files asked for)" %
              (version, "after the gather" if road.count(SYNCED % version) > synced else "before its end", files))
        road.start(fresh_settings=False)
        if not failures.check(road.agent.wait_for("Entering service loop", WAIT),
                              "round %d: the agent did not start again" % version):
            return
        # Whatever the kill interrupted, the next command brings the site
        # to this version, whole.
        current = "GatherHash: already have this version of site"
        already = road.count(current)
        if road.count(SYNCED % version) == synced:
            site.send_gather_hash(version)
        done = wait_until(lambda: road.count(SYNCED % version) > synced or road.count(current) > already, WAIT,
                          road.agent.process)
        if not failures.check(done, "round %d: version %d was not gathered after the restart" % (version, version)):
            return
        check_site(road, version, failures)
        if failures:
            failures.append("round %d (seed %d)" % (version, seed))
            return
    failures.check(road.agent.stop() == 0, "the agent did not end cleanly")


# The directory reply's bound (sites/h/Gather.h, cDirectoryReplyLimit).
DIRECTORY_BOUND = 128 << 20
BOUNDLESS = [
    ("an endless body", {"endless": True}),
    ("a stated length of 10^12", {"endless": True, "stated_length": 10 ** 12}),
    ("a stated length of 2 GiB", {"endless": True, "stated_length": 2 << 30}),
]


def bound(road, failures):
    """A relay whose directory reply has no end, or states a length past the
    bound: the reply is cut at the bound (the agent may write no file
    larger, or its write would fail otherwise), the partial list is gone,
    the gather fails as a listing error, and the next try gathers the list."""
    if not first_gathered(road, failures):
        return
    site = road.site
    resource.prlimit(road.agent.process.pid, resource.RLIMIT_FSIZE, (DIRECTORY_BOUND, DIRECTORY_BOUND))
    listing = FAILED + "Unexpected remote directory listing error."
    for what, fault in BOUNDLESS:
        failed = road.count(FAILED)
        site.publish(2, faults=[dict(fault, match=DemoSite.GATHER_PATH, times=1)])
        site.send_gather_hash(2)
        if not failures.check(road.wait_for_line(FAILED, failed + 1), "%s: the gather did not fail" % what):
            return
        last = [line for line in road.log() if line.startswith(FAILED)][-1]
        failures.check(last.startswith(listing), "%s: the gather failed with %r" % (what, last))
        failures.check(site.stored_list() is not None and not os.path.exists(
            os.path.join(site.site_folder(), "__Local", "FileLNew")), "%s: the partial list is kept" % what)
        largest = max(os.path.getsize(os.path.join(d, n)) for d, _, names in os.walk(road.fixture.root)
                      for n in names)
        failures.check(largest <= DIRECTORY_BOUND, "%s: a file of %d bytes is stored" % (what, largest))
        check_site(road, 1, failures)
    # The relay answers well again: the next try gathers the list.
    site.send_gather_hash(2)
    if failures.check(road.wait_for_line(SYNCED % 2), "version 2 was not gathered after the faults"):
        check_site(road, 2, failures)
    failures.check(road.agent.stop() == 0, "the agent did not end cleanly")


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def junk(chance):
    """A datagram that is no command: random bytes of any length up to past
    the listener's buffer, or one that looks like a command but for its end
    marker or length."""
    kind = chance.randrange(4)
    if kind == 0:
        return b"KLD11" + chance.randbytes(20) + b"done"
    if kind == 1:
        return b"KLD10" + chance.randbytes(chance.choice([15, 17, 20]))
    return chance.randbytes(chance.randrange(200))


def flood(road, failures, seconds=20, junk_per_second=100):
    """Junk datagrams on the command port, 100 a second, while a valid
    GatherHash comes every second: each command is taken (its client-log
    line), and the agent's memory stays flat."""
    if not first_gathered(road, failures):
        return
    site = road.site
    chance, _ = seeded("KLD_FLOOD_SEED")
    received = "GatherHash command received"
    before = road.count(received)
    pid = road.agent.process.pid
    memory = [resident_kib(pid)]
    done = threading.Event()

    def send_junk():
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            start, sent = time.monotonic(), 0
            while not done.is_set():
                s.sendto(junk(chance), ("127.0.0.1", road.fixture.port))
                sent += 1
                time.sleep(max(0.0, start + sent / junk_per_second - time.monotonic()))

    sender = threading.Thread(target=send_junk)
    sender.start()
    try:
        start = time.monotonic()
        for second in range(seconds):
            site.send_gather_hash(1)
            time.sleep(max(0.0, start + second + 1 - time.monotonic()))
            memory.append(resident_kib(pid))
        # The loop takes one command a pass: those held behind others follow
        # within a few passes, junk or not.
        taken = road.wait_for_line(received, before + seconds, timeout=30)
    finally:
        done.set()
        sender.join()
    failures.check(taken, "%d of %d commands taken under the junk" % (road.count(received) - before, seconds))
    failures.check(road.count(received) <= before + seconds, "more commands taken than sent")
    print("resident memory (KiB) each second: %s" % memory)
    # Flat in the optimised build; the sanitizers' quarantine grows a little.
    failures.check(max(memory) - memory[0] < 4096, "the agent's memory grew from %d to %d KiB" %
                   (memory[0], max(memory)))
    failures.check(road.agent.stop() == 0, "the agent did not end cleanly")


CASES = {
    "registration": registration,
    "gather": gather,
    "close": lambda road, failures: transient(road, failures, "close"),
    "error": lambda road, failures: transient(road, failures, "error"),
    "stall": lambda road, failures: transient(road, failures, "stall"),
    "tampered": tampered,
    "signer": signer,
    "revoked": revoked,
    "revokedsigner": revokedsigner,
    "revokedlist": revokedlist,
    "kill": kill,
    "bound": bound,
    "flood": flood,
}


def main(agent, engine, case):
    failures = Failures()
    # KLD_TEST_KEEP: the folder stays for inspection.
    keep = os.environ.get("KLD_TEST_KEEP")
    with tempfile.TemporaryDirectory(prefix="kld-relay-test-") as temporary:
        if keep:
            temporary = tempfile.mkdtemp(prefix="kld-relay-test-%s-" % case)
            print("folder " + temporary)
        road = Road(temporary, agent, engine, computer_id=4711 if case == "registration" else 1)
        try:
            CASES[case](road, failures)
        finally:
            road.stop()
            if failures:
                road.report()
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
