#!/usr/bin/env python3
"""The analyses' property answers across a restart of a running agent.

On the set-up of property_agent_test.py: waits for the first report that
carries the property answers, stops the agent (SIGTERM) and starts it again
on the same storage root and settings, then forces a report. The saved
property lists ("__PropertyList" and "__PropertyList_10", read with
python's struct by reporting/test/python/property_list.py) must survive the
stop, and after the restart the hourly property must be copied, not
evaluated again (the engine's test log), keep its report time, and no
report may carry again an answer of the properties that are not
statistical.

Usage: property_restart_test.py KLDCLIENT LIBENGINE
"""
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import property_agent_test as agenttest  # noqa: E402

PROPERTY_LIST = os.path.join(HERE, "..", "..", "..", "reporting", "test", "python", "property_list.py")
LISTS = ("__PropertyList", "__PropertyList_10")
HOURLY = "ended (1+1"
PLAIN = "ended (\"three\""


def saved_lists(root):
    """{name: records} of the saved property lists under the storage root,
    each as property_list.py prints it: {"base": [seconds], key: [report
    seconds, file seconds]}."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            if name in LISTS:
                text = subprocess.check_output([sys.executable, PROPERTY_LIST, os.path.join(folder, name)], text=True)
                found[name] = {line.split()[0]: line.split()[1:] for line in text.splitlines()}
    return found


def wait_until(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.5)
    return condition()


def engine_log(path):
    return open(path, errors="replace").read() if os.path.exists(path) else ""


def stop(agent, failures):
    status = agent.stop()
    if status != 0:
        failures.append("the agent ended with %r on SIGTERM" % status)


def check(setup, failures):
    fixture, relay_log, evaluated = setup.fixture, setup.relay_log, os.environ["KLD_ENGINE_TEST_LOG"]
    first = agenttest.first_with_answers(setup.agent, relay_log, 150)
    if first is None:
        raise RuntimeError("no report with the analysis' answers in 150 s")
    # The lists are written once the report is accepted.
    if not wait_until(lambda: len(saved_lists(fixture.root)) == len(LISTS), 60):
        raise RuntimeError("saved property lists %s, not %s" % (sorted(saved_lists(fixture.root)), LISTS))
    stop(setup.agent, failures)
    before = saved_lists(fixture.root)
    if sorted(before.get("__PropertyList_10", {})) != ["1", "2", "3", "base"]:
        failures.append("__PropertyList_10 after the stop: %r" % before.get("__PropertyList_10"))
    if sorted(before.get("__PropertyList", {})) != ["500", "base"]:
        failures.append("__PropertyList after the stop: %r" % before.get("__PropertyList"))
    if HOURLY not in engine_log(evaluated):
        failures.append("the first agent did not evaluate the hourly property")
    os.unlink(evaluated)
    reported = len(agenttest.report_bodies(relay_log))
    # Report times are whole seconds: the restarted agent's own clock must
    # differ from the first one's.
    time.sleep(1.1)

    agent = setup.agent = fixture.start(fresh_settings=False)
    if not agent.wait_for("Entering service loop", 120):
        raise RuntimeError("the restarted agent did not enter its loop")
    agent.send_command(agenttest.FORCE_REFRESH)

    # The forced report evaluates the properties that are due (the plain
    # one, evaluated each time) and copies the hourly one; its analysis
    # section then holds the statistical property alone.
    def evaluated_report():
        bodies = agenttest.report_bodies(relay_log)[reported:]
        return next((i for i, b in enumerate(bodies) if "RemedonContext: 10" in b), None)
    if not wait_until(lambda: evaluated_report() is not None, 150):
        raise RuntimeError("no report with the analysis' section after the restart")
    index = evaluated_report()
    # The lists are written again once that report is accepted.
    wait_until(lambda: sum("report sent successfully" in line for line in agent.debug_lines()) > index, 60)
    bodies = agenttest.report_bodies(relay_log)[reported:]
    print("report %d after the restart carries the analysis:\n%s" % (index + 1, bodies[index]))
    got = agenttest.section(bodies[index], "SiteType: Questions\r\nRemedonContext: 10")
    if any(not line.startswith("2") for line in got.splitlines()):
        failures.append("the analysis section after the restart is %r" % got)
    if PLAIN not in engine_log(evaluated):
        failures.append("the restarted agent did not evaluate the plain property")
    for body in bodies:
        for line in agenttest.NOT_STATISTICAL:
            if line in body:
                failures.append("a report after the restart repeats %r" % line)
    if HOURLY in engine_log(evaluated):
        failures.append("the hourly property was evaluated again before its period ran out")
    after = saved_lists(fixture.root)
    for name in LISTS:
        if name not in after or after[name]["base"] != before[name]["base"]:
            failures.append("%s after the restart: %r, before: %r" % (name, after.get(name), before[name]))
    if after.get("__PropertyList_10", {}).get("1") != before["__PropertyList_10"]["1"]:
        failures.append("the hourly property's report time moved: %r, before %r" %
                        (after.get("__PropertyList_10", {}).get("1"), before["__PropertyList_10"]["1"]))
    stop(agent, failures)


def main(agent_program, engine):
    with tempfile.TemporaryDirectory(prefix="kld-property-restart-") as folder:
        # Both agents inherit the engine's test log.
        os.environ["KLD_ENGINE_TEST_LOG"] = os.path.join(folder, "engine.log")
        return agenttest.run(agent_program, engine, check)


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
