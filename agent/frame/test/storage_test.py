#!/usr/bin/env python3
"""The agent's storage under faults, tried on the real KLDClient and the test
relay.

Usage: storage_test.py KLDCLIENT LIBENGINE CASE [KILLSHIM]
CASE:
  kill     kill -9 at each change of the storage tree (rename, unlink, rmdir)
           of one gather-evaluate-report cycle, counted by the preloaded
           KILLSHIM; after each kill and restart the site data file and the
           file list are whole, the site is at the old or the new version and
           reaches the new one, and an action that waits for a restart does
           not run again
  full     the storage root on a small tmpfs of a mount namespace of its own,
           filled to several levels and freed again
  links    links in place of the gather and notation folders and of the
           site's own files; a canary folder's files stay as they were
  folders  a folder where a file should be: the site data file, today's
           client log, the lock file, the full-report marker
  names    an overlong custom-site tag and an overlong masthead site name
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import AgentFixture  # noqa: E402
import extra_sites_test  # noqa: E402
import relay_test  # noqa: E402
from StorageRoad import (ACTION_RAN, ENTERED, REPORTED, WAIT, StorageRoad, Whole, site_data,  # noqa: E402
                         subscribe_action)
from DemoSite import wait_until  # noqa: E402
from relay_test import FAILED, SYNCED, Failures  # noqa: E402

# --- kill -9 at each change of one cycle ------------------------------------


class KillRoad(StorageRoad):
    """A road whose agent runs under the kill library."""

    def __init__(self, folder, agent, engine, shim):
        self.arm = os.path.join(folder, "arm")
        self.shim_log = os.path.join(folder, "shim.log")
        super().__init__(folder, agent, engine)
        self.environment = {"LD_PRELOAD": shim, "KLD_SHIM_ROOT": self.fixture.root + "/", "KLD_SHIM_ARM": self.arm,
                            "KLD_SHIM_LOG": self.shim_log, "KLD_SHIM_KILL_AT": "0"}
        self.version = 1

    def start_at(self, kill_at):
        return self.start(fresh_settings=False, environment={"KLD_SHIM_KILL_AT": str(kill_at)})

    def counted(self):
        try:
            with open(self.shim_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def cycle(self):
        """Publishes the next version, arms the counter and asks for the
        gather; returns once the agent died or reported the new version."""
        old = self.version
        self.version += 1
        self.publish(self.version)
        reported = self.count(REPORTED)
        synced = self.count(SYNCED % self.version)
        open(self.shim_log, "w").close()
        open(self.arm, "w").close()
        self.site.send_gather_hash(self.version)
        self.completed = wait_until(
            lambda: self.count(SYNCED % self.version) > synced and self.count(REPORTED) > reported, 60,
            self.agent.process)
        # What the report's end still changes.
        if self.agent.process.poll() is None:
            time.sleep(1)
        os.unlink(self.arm)
        return old


def first_version(road, failures):
    return road.first_version(failures, lambda: road.start_at(0)) and \
        failures.check(road.wait_for_line(ACTION_RAN), "the restart action did not run")


def kill_round(road, kill_at, next_kill_at, failures):
    """One cycle killed at change number kill_at; checks what the kill left
    and that the restarted agent completes the cycle."""
    old = road.cycle()
    new = road.version
    label = "kill at %d (%s)" % (kill_at, (road.counted() or ["-"])[-1])
    killed = road.agent.process.poll() is not None
    already = road.count("GatherHash: already have this version of site")
    synced = road.count(SYNCED % new)
    if killed:
        try:
            version, _ = site_data(road.local("SiteData"))
            failures.check(version in (old, new), "%s: the site data file is of version %d" % (label, version))
        except Whole as error:
            failures.append("%s: %s" % (label, error))
        listed = road.list_version()
        failures.check(listed in (old, new), "%s: the stored file list is of version %r" % (label, listed))
        reported = road.count(REPORTED)
        road.start_at(next_kill_at)
        if not failures.check(road.agent.wait_for(ENTERED, WAIT), "%s: the agent did not start again" % label):
            return False
        # Whatever the kill cut off, the next command brings the site to the
        # new version.
        road.site.send_gather_hash(new)
        done = wait_until(lambda: road.count(SYNCED % new) > synced or
                          road.count("GatherHash: already have this version of site") > already, WAIT,
                          road.agent.process)
        # The evaluation after it takes what the notations allow, and reports.
        if not road.completed:
            done = done and wait_until(lambda: road.count(REPORTED) > reported, WAIT, road.agent.process)
    else:
        done = synced > 0
    if not failures.check(done, "%s: version %d was not gathered after the restart" % (label, new)):
        return False
    relay_test.check_site(road, new, failures)
    failures.check(road.count(ACTION_RAN) == 1, "%s: the restart action ran %d times" % (label, road.count(ACTION_RAN)))
    if failures:
        failures.append(label)
        return False
    if not killed:
        # Past the cycle's last change: the next round needs its own count.
        road.agent.stop()
        road.start_at(next_kill_at)
        return failures.check(road.agent.wait_for(ENTERED, WAIT), "%s: the agent did not start again" % label)
    return True


def kill(agent, engine, shim, temporary, failures, workers=6):
    """A dry cycle counts the changes; each of them is then the kill point
    of one cycle, shared among several roads that run at once."""
    dry = KillRoad(os.path.join(temporary, "dry"), agent, engine, shim)
    try:
        if not first_version(dry, failures):
            return dry
        dry.cycle()
        points = len(dry.counted())
        print("one cycle changes the tree %d times:\n%s" % (points, "\n".join(dry.counted())))
        failures.check(points > 20, "only %d changes counted" % points)
    finally:
        dry.stop()
    roads = [KillRoad(os.path.join(temporary, "road%d" % i), agent, engine, shim) for i in range(workers)]
    points_of = [list(range(1 + i, points + 3, workers)) for i in range(workers)]

    def walk(road, points, own):
        try:
            if not first_version(road, own):
                return
            road.agent.stop()
            road.start_at(points[0])
            if not own.check(road.agent.wait_for(ENTERED, WAIT), "the agent did not start"):
                return
            for index, point in enumerate(points):
                following = points[index + 1] if index + 1 < len(points) else 0
                if not kill_round(road, point, following, own):
                    return
                print("kill at %d: whole" % point, flush=True)
        finally:
            if own:
                road.report()
            road.stop()

    results = [Failures() for _ in roads]
    threads = [threading.Thread(target=walk, args=(road, points, own)) for road, points, own in
               zip(roads, points_of, results)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for own in results:
        failures.extend(own)
    return None


# --- links planted in the tree --------------------------------------------------


def snapshot(folder):
    """Every entry below the folder: path -> (kind, bytes or link text, mode,
    modification time)."""
    entries = {}
    for directory, folders, names in os.walk(folder):
        for name in folders + names:
            path = os.path.join(directory, name)
            status = os.lstat(path)
            if os.path.islink(path):
                content = os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    content = f.read()
            else:
                content = None
            entries[os.path.relpath(path, folder)] = (status.st_mode, content, status.st_mtime_ns)
    return entries


def replace_by_link(path, target):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.unlink(path)
    os.symlink(target, path)


def links(agent, engine, temporary, failures):
    """Links in place of the gather and notation folders and of the site's
    own files (the site data file, the stored and the new file list, the
    temporary of a save, the masthead copy, a content file, notation and
    staged files), some naming files of a canary folder, some naming
    nothing there yet: the agent gathers and stops as ever, and the canary
    folder is as it was, nothing in it written, deleted or added."""
    road = StorageRoad(os.path.join(temporary, "links"), agent, engine)
    canary = os.path.join(temporary, "canary")
    try:
        if not road.first_version(failures):
            return road
        failures.check(road.agent.stop() == 0, "the agent did not end cleanly")
        site = road.site.site_folder()
        for folder, names in (("get", ("m101.rmf", "m105.rmf", "other")), ("tmp", ("m101.dat", "m150.dat", "other")),
                              ("files", ("m103.rmf", "list", "data"))):
            os.makedirs(os.path.join(canary, folder))
            for name in names:
                with open(os.path.join(canary, folder, name), "wb") as f:
                    f.write(b"canary " + name.encode())
        with open(road.local("SiteData"), "rb") as f, open(os.path.join(canary, "files", "data"), "wb") as out:
            out.write(f.read())
        os.chmod(os.path.join(canary, "files", "data"), 0o444)
        replace_by_link(road.local("Get"), os.path.join(canary, "get"))
        replace_by_link(road.local("Tmp"), os.path.join(canary, "tmp"))
        replace_by_link(road.local("SiteData"), os.path.join(canary, "files", "data"))
        replace_by_link(road.local("FileList"), os.path.join(canary, "files", "list"))
        replace_by_link(os.path.join(site, "m103.rmf"), os.path.join(canary, "files", "m103.rmf"))
        for name in ("FileLNew", "SiteTemp", "masthead"):
            replace_by_link(road.local(name), os.path.join(canary, "files", "new-" + name))
        before = snapshot(canary)

        road.start(fresh_settings=False)
        if not failures.check(road.agent.wait_for(ENTERED, WAIT), "the agent did not start"):
            return road
        # Links planted while it runs: a staged file and the notation file
        # of a message that version 2 brings.
        for name, folder in (("m105.rmf", "Get"), ("m105.dat", "Tmp")):
            replace_by_link(os.path.join(road.local(folder), name), os.path.join(canary, folder.lower(), name))
        road.publish(2)
        road.site.send_gather_hash(2)
        failures.check(road.wait_for_line(SYNCED % 2), "version 2 was not gathered")
        relay_test.check_site(road, 2, failures)
        failures.check(road.agent.stop() == 0, "the agent did not end cleanly")
        after = snapshot(canary)
        changed = sorted(set(before) ^ set(after)) + sorted(k for k in before if k in after and before[k] != after[k])
        failures.check(not changed, "the canary folder changed: %r" % changed)
        for name in ("Get", "Tmp"):
            failures.check(not os.path.islink(road.local(name)), "%s is still a link" % name)
        try:
            site_data(road.local("SiteData"))
        except Whole as error:
            failures.append(str(error))
    finally:
        road.stop()
    return road


# --- a folder where a file should be -----------------------------------------


def plant_folder(path):
    """A folder, with a file in it, in place of the file at path."""
    if os.path.lexists(path):
        os.unlink(path)
    os.makedirs(path)
    with open(os.path.join(path, "inside"), "w") as f:
        f.write("planted")


def todays_log(road):
    folder = os.path.join(road.fixture.root, "__KLDData", "__Global", "Logs")
    return os.path.join(folder, max(n for n in os.listdir(folder) if n.endswith(".log")))


def folders(agent, engine, temporary, failures):
    """A folder in place of the site data file, of today's client log and of
    the full-report marker: the agent starts and makes the file again (the
    site is gathered anew, as for a garbled site data file). A folder in
    place of the lock file: the start is refused with a named reason."""
    road = StorageRoad(os.path.join(temporary, "folders"), agent, engine)
    try:
        if not road.first_version(failures):
            return road
        global_folder = os.path.join(road.fixture.root, "__KLDData", "__Global")
        cases = [
            ("site data file", lambda: road.local("SiteData")),
            ("client log", lambda: todays_log(road)),
            ("full-report marker", lambda: os.path.join(global_folder, "__fullReportNeeded")),
        ]
        for label, where in cases:
            failures.check(road.agent.stop() == 0, "%s: the agent did not end cleanly before" % label)
            path = where()
            # The client log starts again with the folder in its place.
            fresh = label == "client log"
            synced = 0 if fresh else road.count(SYNCED % 1)
            reported = 0 if fresh else road.count(REPORTED)
            plant_folder(path)
            road.start(fresh_settings=False)
            if not failures.check(road.agent.wait_for(ENTERED, WAIT), "%s: the agent did not start" % label):
                return road
            marker = label == "full-report marker"
            # The marker goes with the next report; the others are files again.
            repaired = wait_until(lambda: not os.path.isdir(path) if marker else os.path.isfile(path), WAIT,
                                  road.agent.process)
            if not failures.check(repaired, "%s: %s is not repaired" % (label, path)):
                return road
            failures.check(road.wait_for_line(SYNCED % 1, synced + 1), "%s: the site was not gathered" % label)
            if marker:
                failures.check(road.wait_for_line(REPORTED, reported + 1), "%s: no report" % label)
            failures.check(road.agent.process.poll() is None, "%s: the agent ended" % label)
            if failures:
                return road
        failures.check(road.agent.stop() == 0, "the agent did not end cleanly")
        try:
            site_data(road.local("SiteData"))
        except Whole as error:
            failures.append(str(error))

        lock = os.path.join(road.fixture.root, ".KLDClientRunning.write")
        plant_folder(lock)
        road.start(fresh_settings=False)
        try:
            status = road.agent.process.wait(60)
        except subprocess.TimeoutExpired:
            status = None
        failures.check(status is not None, "lock file: the agent did not stop")
        log = road.log()
        failures.check("The single-instance lock file is not a file: " + lock in log,
                       "lock file: the client log does not name it:\n%s" % "\n".join(log[-5:]))
        failures.check(log[-1] == "Client shutdown (Storage creation error)",
                       "lock file: the last client-log entry is %r" % log[-1])
        failures.check(os.path.isfile(os.path.join(lock, "inside")), "lock file: the folder was touched")
    finally:
        road.stop()
    return road


# --- a full disk ---------------------------------------------------------------

SKIPPED = 77
TMPFS_BYTES = 8 << 20
# The messages of the bulk file: its notation file (80 bytes a message) is
# what the merge of a version writes.
BULK = 2000
FULL_DISK = ("No space left on device", "FileDiskFullError", "disk is full")


def in_namespace():
    return os.environ.get("KLD_STORAGE_NAMESPACE") == "1"


def rerun_in_namespace(argv):
    """Runs this script again in a mount namespace of its own, where it may
    mount a tmpfs; SKIPPED where that is not permitted."""
    unshare = shutil.which("unshare")
    if os.geteuid() != 0 or not unshare:
        print("SKIPPED: a mount namespace needs root and unshare(1)")
        return SKIPPED
    probe = subprocess.run([unshare, "-m", "--propagation", "private", "true"], capture_output=True)
    if probe.returncode != 0:
        print("SKIPPED: unshare -m is not permitted here: %s" % probe.stderr.decode(errors="replace"))
        return SKIPPED
    environment = dict(os.environ, KLD_STORAGE_NAMESPACE="1")
    return subprocess.run([unshare, "-m", "--propagation", "private", sys.executable, os.path.abspath(__file__),
                           *argv], env=environment).returncode


def free_bytes(folder):
    status = os.statvfs(folder)
    return status.f_bavail * status.f_frsize


def fill(folder, leave):
    """Fills the file system of the folder until about leave bytes are
    free (a filler file outside the agent's data folder)."""
    filler = os.path.join(folder, "filler")
    if os.path.exists(filler):
        os.unlink(filler)
    with open(filler, "wb") as f:
        block = b"\0" * 65536
        while free_bytes(folder) > leave + len(block):
            f.write(block)
            f.flush()
        while free_bytes(folder) > leave:
            try:
                f.write(b"\0" * 4096)
                f.flush()
            except OSError:
                break
    return free_bytes(folder)


def bulk_file(version):
    """A content file of many small messages (a digest below one message),
    its text different in each version."""
    parts = "".join("--B\r\n\r\nSubject: bulk %d\r\nX-Remedon-Id: %d\r\nX-Relevant-When: false\r\n\r\nv%d\r\n\r\n"
                    % (i, 10000 + i, version) for i in range(BULK))
    return ("bulk.rmf", ("Subject: bulk\r\nX-Remedon-Id: 300\r\nX-Relevant-When: true\r\n"
                         "Content-Type: multipart/digest; boundary=\"B\"\r\n\r\n%s--B--\r\n" % parts).encode())


def names_full_disk(lines):
    return [line for line in lines if any(text in line for text in FULL_DISK)]


def full(agent, engine, temporary, failures):
    """The storage root on a tmpfs of 8 MiB. A start on a full disk asks
    the relay no more than once; then, at each of several fill levels, a
    command asks for a new version: the agent stays up, keeps the old
    version whole, names the full disk in its client log and asks the relay
    once for the command only. Freed again, it gathers the new version."""
    road = StorageRoad(os.path.join(temporary, "full"), agent, engine)
    root = road.fixture.root
    try:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % TMPFS_BYTES, "tmpfs", root], check=True)
        def publish(version):
            bulk = bulk_file(version)
            road.site.publish(version, files=road.files + [bulk])
            return len(bulk[1])

        publish(1)
        road.start()
        if not failures.check(road.wait_for_line(SYNCED % 1) and road.wait_for_line(REPORTED),
                              "version 1 was not gathered and reported"):
            return road
        road.agent.stop()

        # Full from the start: the agent waits for room to load its site,
        # and asks the relay nothing meanwhile.
        fill(root, 0)
        requests = len(road.site.requests())
        road.start(fresh_settings=False)
        failures.check(road.agent.wait_for("No room on the disk", WAIT), "the agent did not wait for room")
        time.sleep(20)
        failures.check(road.agent.process.poll() is None, "the agent ended on a full disk at start-up")
        asked = len(road.site.requests()) - requests
        failures.check(asked == 0, "on a full disk at start-up the agent asked the relay %d times" % asked)
        os.unlink(os.path.join(root, "filler"))
        failures.check(road.agent.wait_for(ENTERED, WAIT), "the agent did not start once space returned")
        failures.check(road.wait_for_line(SYNCED % 1, 2), "no gather after the start")
        if failures:
            return road

        version = 1
        # Room for: nothing (the directory reply), part of the small files,
        # the small files but not the bulk file, every download but not
        # the notations the merge writes.
        for level in ("0", "32768", "131072", "merge"):
            version += 1
            size = publish(version)
            leave = size + 65536 if level == "merge" else int(level)
            label = "%s bytes free" % level
            free = fill(root, leave)
            # The client log shares the full disk: the debug log, kept
            # elsewhere, carries every entry too.
            logged = len(road.agent.debug_lines())
            gathers = len(road.site.gathers())
            road.site.send_gather_hash(version)
            failed = wait_until(lambda: any(FAILED in line for line in road.agent.debug_lines()[logged:]), 60,
                                road.agent.process)
            time.sleep(10)
            if not failures.check(road.agent.process.poll() is None, "%s: the agent ended" % label):
                return road
            lines = road.agent.debug_lines()[logged:]
            print("%s (%d before the command): %s" % (label, free, " | ".join(
                line.split("(", 1)[-1] for line in lines if FAILED in line)), flush=True)
            failures.check(failed, "%s (%d free): the gather did not fail" % (label, free))
            failures.check(names_full_disk(line for line in lines if FAILED in line),
                           "%s: the failed gather does not name the full disk:\n%s" %
                           (label, "\n".join(line for line in lines if FAILED in line)))
            asked = len(road.site.gathers()) - gathers
            failures.check(asked == 1, "%s: the command asked for the site %d times" % (label, asked))
            # A merge stopped part way holds files of both versions, as one
            # a kill cut off; the site data file and the list stay at the old.
            if level != "merge":
                relay_test.check_site(road, 1, failures)
            failures.check(road.list_version() == 1, "%s: the stored file list is of version %r" %
                           (label, road.list_version()))
            try:
                failures.check(site_data(road.local("SiteData"))[0] == 1, "%s: the site data file moved on" % label)
            except Whole as error:
                failures.append("%s: %s" % (label, error))
            if failures:
                return road

        os.unlink(os.path.join(root, "filler"))
        road.site.send_gather_hash(version)
        failures.check(road.wait_for_line(SYNCED % version), "version %d was not gathered once space returned"
                       % version)
        relay_test.check_site(road, version, failures)
        failures.check(road.count(ACTION_RAN) == 1, "the restart action ran %d times" % road.count(ACTION_RAN))
        failures.check(road.agent.stop() == 0, "the agent did not end cleanly")
        try:
            failures.check(site_data(road.local("SiteData"))[0] == version, "the site data file is not of version %d"
                           % version)
        except Whole as error:
            failures.append(str(error))
    finally:
        road.stop()
        subprocess.run(["umount", "-l", root])
    return road


# --- overlong names ----------------------------------------------------------


def ends_on_sigterm(agent, fixture, failures, label):
    """The agent ends on SIGTERM within a minute, cleanly, and its standard
    error carries no sanitizer report."""
    status = None
    try:
        status = agent.stop(timeout=60)
    except Exception:
        agent.process.kill()
        agent.process.wait()
    failures.check(status == 0, "%s: SIGTERM ended the agent with %r" % (label, status))
    with open(os.path.join(fixture.folder, "stderr.txt"), errors="replace") as f:
        errors = f.read()
    failures.check("Sanitizer" not in errors and "runtime error" not in errors,
                   "%s: the agent's standard error:\n%s" % (label, errors[-4000:]))


def serves_commands(road):
    """The agent in its loop takes a command and answers it."""
    already = "GatherHash: already have this version of site"
    seen = road.count(already)
    road.site.send_gather_hash(1)
    return wait_until(lambda: road.count(already) > seen, 60, road.agent.process)


def names(agent, engine, temporary, failures):
    """A custom-site tag of 311 bytes (valid, but too long for a folder) and
    a masthead whose site name is 300 letters: the site is skipped, the
    agent gathers its action site, serves its loop and stops on SIGTERM."""
    # extra_sites_test's relay: its action site's URL has the form that
    # custom-site URLs are made from.
    run = extra_sites_test.Run(os.path.join(temporary, "tag"), agent, engine)
    run.sign()
    tag = "CustomSite_" + "t" * 300
    run.fixture.setting_arrays["CustomSites"] = {tag: "x", "CustomSite_Lab": "Lab"}
    try:
        process, mark = run.start(gather=True)
        # Past the tags, the loop takes commands.
        process.send_command(extra_sites_test.GATHER_NOW)
        failures.check(run.wait_log("GatherNow command received", process, mark), "long tag: no command taken")
        log = run.client_log()[mark:]
        failures.check("Adding custom site (%s)" % tag in log, "long tag: the tag was not tried:\n" + log)
        failures.check(run.site_folders() == ["CustomSite_Lab", "actionsite"],
                       "long tag: site folders %r" % run.site_folders())
        ends_on_sigterm(process, run.fixture, failures, "long tag")
    finally:
        run.relay.stop()
    failures.extend(extra_sites_test.failures)

    road = StorageRoad(os.path.join(temporary, "masthead"), agent, engine)
    try:
        f = road.fixture
        # The signature is checked against the name's first 256 bytes.
        name = "n" * 300
        content_url = road.site.relay.url("/cgi-bin/longsite")
        AgentFixture._issue(f.pki, "contentreg", "longowner",
                            "/O=Action Org/CN=Long Owner/name=GatherURL:%s/name=Sitename:%s"
                            % (content_url.replace("/", "\\/"), name[:256]), "v3_owner", 0x14)
        masthead = AgentFixture.sign(f.pki, "longsite", AgentFixture.masthead_text(content_url, name), "longowner",
                                     "contentreg.pem")
        with open(AgentFixture.sign(f.pki, "m160", subscribe_action(road.site.gather_url, masthead)), "rb") as signed:
            road.files.append(("m160.rmf", signed.read()))
        road.publish(1)
        road.start()
        failures.check(road.wait_for_line(SYNCED % 1), "long site name: the action site was not gathered")
        failures.check(road.wait_for_line("ActionLogMessage: (action 160 ) starting action"),
                       "long site name: the subscription did not run")
        failures.check(serves_commands(road), "long site name: the agent does not serve its loop")
        sites = sorted(os.listdir(os.path.join(f.root, "__KLDData")))
        failures.check(not [s for s in sites if s.startswith("nnn")], "long site name: folders %r" % sites)
        ends_on_sigterm(road.agent, f, failures, "long site name")
    finally:
        if failures:
            road.report()
        road.stop()


def main(agent, engine, case, *rest):
    if case == "full" and not in_namespace():
        return rerun_in_namespace(sys.argv[1:])
    failures = Failures()
    agent = os.path.abspath(agent)
    keep = os.environ.get("KLD_TEST_KEEP")
    with tempfile.TemporaryDirectory(prefix="kld-storage-test-") as temporary:
        if keep:
            temporary = tempfile.mkdtemp(prefix="kld-storage-test-%s-" % case)
            print("folder " + temporary)
        road = None
        try:
            if case == "kill":
                road = kill(agent, engine, os.path.abspath(rest[0]), temporary, failures)
            elif case == "full":
                road = full(agent, engine, temporary, failures)
            elif case == "links":
                road = links(agent, engine, temporary, failures)
            elif case == "folders":
                road = folders(agent, engine, temporary, failures)
            elif case == "names":
                names(agent, engine, temporary, failures)
            else:
                raise SystemExit("unknown case %r" % case)
        finally:
            if road is not None and failures:
                road.report()
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
