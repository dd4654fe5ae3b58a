"""The demonstration's relay and its signed action site, for scripts/demo.py
and the tests that drive the agent through a relay from the outside.

From the command line (bench/AgentProcessBench uses this form):
    DemoSite.py layout FOLDER ENGINE [DEBUG_DETAIL]
        as AgentFixture.py layout, with the demonstration site's first
        version served by the relay

    site = DemoSite(fixture)          # an AgentFixture whose PKI is not made yet
    site.publish(1)                   # the first version, before the agent starts
    agent = fixture.start()
    site.publish(2, faults=[...])     # a new version, served from then on
    site.served(2), site.stored()     # name -> bytes of the served and kept files

The relay (network/test/data/TestRelay.py) registers the agent, takes its
reports and serves the site: the signed file list at the action site's
gather URL and each version's content files under /demo-site/vN/. Each
publish rewrites the relay's rules whole; fault rules given to it come first
(see TestRelay.py for what a rule can do).
"""

import base64
import email.utils
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import AgentFixture  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "sites", "test", "support"))
import sitegen  # noqa: E402

REGISTRATION = "/cgi-bin/rovuvever/clientregister.exe"
REPORT = "/cgi-bin/rovuvever/PostResults.exe"
SITE_FILES = "/demo-site/"
GATHER_PATH = "/cgi-bin/actionsite"
# The server version the relay names in its registration replies.
SERVER_VERSION = "6.0.0.400"
# The UDP command ids (KLD10/KLD11 datagrams).
GATHER_NOW = 6
GATHER_HASH = 9

# The action site's messages by version: id, subject, relevance clause.
# The relevant ones are those whose clause holds on this machine.
MESSAGES = {
    1: [
        (101, "Demo: always relevant", "true"),
        (102, "Demo: never relevant", "false"),
        (103, "Demo: the demonstration folder exists", 'exists file "{folder}"'),
        (104, "Demo: a missing file exists", 'exists file "{folder}/no such file"'),
    ],
}
# Version 2 drops 104 and adds 105.
MESSAGES[2] = MESSAGES[1][:3] + [(105, "Demo: added in version 2", "true")]
RELEVANT = {1: [101, 103], 2: [101, 103, 105]}


def messages_of(version):
    """Versions after 2: the first three messages and one of their own."""
    if version in MESSAGES:
        return MESSAGES[version]
    return MESSAGES[1][:3] + [(200 + version, "Demo: added in version %d" % version, "true")]


def content_message(ident, subject, clause):
    return ("Subject: %s\r\nX-Remedon-Id: %d\r\nX-Relevant-When: %s\r\n\r\nA message of the demonstration site.\r\n"
            % (subject, ident, clause)).encode()


class DemoSite:
    def __init__(self, fixture, computer_id=1, files=None):
        """files: (folder, base URL) of another server (nginx, say) that
        serves the content files from that folder; by default the relay
        serves them from the fixture's folder."""
        self.fixture = fixture
        self.folder = fixture.folder
        self.computer_id = computer_id
        self.site = files[0] if files else os.path.join(self.folder, "site")
        self.files_url = files[1] if files else None
        self.rules_path = os.path.join(self.folder, "relay-rules.json")
        self.current = []
        self._write_rules([])
        self.relay = AgentFixture.Relay(self.folder, None, rules_path=self.rules_path)
        self.port = self.relay.port
        self.gather_url = self.relay.url(GATHER_PATH)
        fixture.sign_masthead(gather_url=self.gather_url)

    # --- what the relay serves --------------------------------------------
    def version_folder(self, version):
        return os.path.join(self.site, "v%d" % version)

    def publish(self, version, faults=(), signer=("actionowner", "actionreg.pem"), messages=None, files=(), crl=None):
        """Writes version N of the site (content files, the other files
        given as name and bytes, and the signed list, whose signature
        carries the revocation list crl when one is given) and serves it
        from now on, the fault rules first."""
        folder = self.version_folder(version)
        os.makedirs(folder, exist_ok=True)
        parts = []
        modified = email.utils.formatdate(1700000000 + version, usegmt=True)
        contents = [("m%d.rmf" % ident, content_message(ident, subject, clause.format(folder=self.folder)))
                    for ident, subject, clause in messages or messages_of(version)]
        for name, data in contents + list(files):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
            if self.files_url:
                url = "%s/v%d/%s" % (self.files_url, version, name)
            else:
                url = "http://127.0.0.1:%d%sv%d/%s" % (self.port, SITE_FILES, version, name)
            parts.append(sitegen.entry(url, name, modified, len(data), sitegen.sha1(data)))
        text = sitegen.file_list(parts, [("Version", str(version))]).decode("latin-1")
        signed = AgentFixture.sign(self.fixture.pki, "filelist-v%d" % version, text, *signer)
        if crl is not None:
            with open(signed, "rb") as f:
                message = f.read()
            with open(signed, "wb") as f:
                f.write(with_crl(message, crl))
        self._write_rules([self._with_body(rule, version, signed) for rule in faults], signed)
        return signed

    def _with_body(self, rule, version, signed):
        """A fault rule that names no body answers with what the rules after
        it would: the signed list or the content file it matches."""
        if any(key in rule for key in ("file", "root", "body", "body_size")):
            return rule
        rule = dict(rule)
        if rule.get("match") == GATHER_PATH:
            rule["file"] = signed
        elif rule.get("match", "").startswith(SITE_FILES + "v%d/" % version):
            rule["file"] = os.path.join(self.site, rule["match"][len(SITE_FILES):])
        return rule

    def revocation_list(self, revoked="actionowner", issuer="actionreg"):
        """The issuer's revocation list (DER) that revokes that certificate:
        by default the action registrar revoking the site owner. Once per
        certificate."""
        pki = self.fixture.pki
        config = issuer + "/ca.cnf"
        crl = "revoked-%s.crl" % revoked
        for arguments in (["ca", "-config", config, "-revoke", revoked + ".pem"],
                          ["ca", "-config", config, "-gencrl", "-crldays", "30", "-out", crl]):
            AgentFixture._openssl(pki, *arguments)
        AgentFixture._openssl(pki, "crl", "-in", crl, "-outform", "DER", "-out", crl + ".der")
        with open(os.path.join(pki, crl + ".der"), "rb") as f:
            return f.read()

    def revocations(self, revoked="actionowner", issuer="actionreg"):
        """A signed file (the site's "Revocations.dat", signed by the site
        owner) carrying revocation_list(revoked, issuer), so that lists the
        revoked certificate signs after it are refused."""
        crl = self.revocation_list(revoked, issuer)
        signed = AgentFixture.sign(self.fixture.pki, "revocations", "Content-Type: text/plain\r\n\r\n"
                                   "Revocations of the demonstration site.\r\n")
        with open(signed, "rb") as f:
            return with_crl(f.read(), crl)

    def _write_rules(self, faults, file_list=None):
        self.current_list = file_list
        date = email.utils.formatdate(time.time(), usegmt=True)
        rules = faults + [
            {"match": REGISTRATION, "headers": ["x-klonda-tovicant-computerid: %d,0,%d" % (self.computer_id,
                                                                                          self.fixture.port),
                                                "x-klonda-clientregister-version: " + SERVER_VERSION]},
            {"match": REPORT, "headers": ["x-klonda-tovicant-status: 1"]},
            {"match": SITE_FILES, "root": self.site},
        ]
        if file_list:
            rules.append({"match": GATHER_PATH, "file": file_list,
                          "headers": ["x-klonda-directory-server-date: " + date]})
        # Replaced whole: the relay reads it again at its next request.
        temporary = self.rules_path + ".new"
        with open(temporary, "w") as f:
            json.dump(rules, f, indent=1)
        os.replace(temporary, self.rules_path)

    def served(self, version):
        return read_tree(self.version_folder(version))

    # --- what the agent keeps ---------------------------------------------
    def site_folder(self):
        return os.path.join(self.fixture.root, "__KLDData", "actionsite")

    def stored(self):
        """The site's files as the agent keeps them, without its own
        folders."""
        return read_tree(self.site_folder(), skip=("__Local", "__Download"))

    def stored_list(self):
        try:
            with open(os.path.join(self.site_folder(), "__Local", "FileList"), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def url_checksum(self):
        """How a command names the site: the checksum of its URL."""
        return crc32_bzip2(self.gather_url.encode())

    def send_gather_hash(self, version):
        AgentFixture.send_datagram(self.fixture.port, GATHER_HASH, version, self.url_checksum())

    # --- the relay's record -------------------------------------------------
    def requests(self):
        """Every request the relay received, in order (dicts of
        TestRelay.py's LOG.json)."""
        try:
            with open(self.relay.log + ".json") as f:
                return [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def raw_request(self, number):
        with open("%s.%d" % (self.relay.log, number), "rb") as f:
            return f.read()

    def gathers(self):
        return [r for r in self.requests() if GATHER_PATH in r["path"] + "?" + r["query"]]

    def reports(self):
        return [self.raw_request(r["n"]).split(b"\r\n\r\n", 1)[1].decode("latin-1")
                for r in self.requests() if r["path"] == REPORT]


def _der(tag, content):
    n = len(content)
    if n < 0x80:
        return bytes([tag, n]) + content
    size = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(size)]) + size + content


def _der_items(data):
    """The (tag, whole element) pairs of a run of DER elements."""
    items, i = [], 0
    while i < len(data):
        tag, first = data[i], data[i + 1]
        if first < 0x80:
            header, length = 2, first
        else:
            header = 2 + (first & 0x7F)
            length = int.from_bytes(data[i + 2:i + header], "big")
        items.append((tag, data[i:i + header + length], data[i + header:i + header + length]))
        i += header + length
    return items


def with_crl(message, crl):
    """The S/MIME signed message with the revocation list (DER) added to its
    signature's set of lists. openssl 3.0 signs without one; the lists are
    outside what the signature covers, so it stays valid."""
    text = message.decode("latin-1")
    marker = 'pkcs7-signature; name="smime.p7s"'
    head, _, rest = text.partition(marker)
    headers, _, after = rest.partition("\n\n")
    encoded, _, tail = after.partition("\n\n")
    p7 = base64.b64decode(encoded)
    (_, _, content_info), = _der_items(p7)
    oid, explicit = _der_items(content_info)
    (_, _, signed_data), = _der_items(explicit[2])
    items = _der_items(signed_data)
    position = next(i for i, item in enumerate(items) if item[0] == 0xA0) + 1
    parts = [item[1] for item in items]
    parts.insert(position, _der(0xA1, crl))
    p7 = _der(0x30, oid[1] + _der(0xA0, _der(0x30, b"".join(parts))))
    encoded = base64.b64encode(p7).decode()
    lines = "\n".join(encoded[i:i + 64] for i in range(0, len(encoded), 64))
    return (head + marker + headers + "\n\n" + lines + "\n\n" + tail).encode("latin-1")


def crc32_bzip2(data):
    """The agent's CRC-32 (polynomial 0x04C11DB7, most significant bit
    first, preset and final complement, no reflection)."""
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1) & 0xFFFFFFFF
    return crc ^ 0xFFFFFFFF


def read_tree(folder, skip=()):
    files = {}
    for directory, folders, names in os.walk(folder):
        folders[:] = [d for d in folders if d not in skip]
        for name in names:
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


def client_log_lines(fixture):
    """The agent's client log, every day's file, in order."""
    folder = os.path.join(fixture.root, "__KLDData", "__Global", "Logs")
    lines = []
    try:
        names = sorted(os.listdir(folder))
    except FileNotFoundError:
        return lines
    for name in names:
        if name.endswith(".log"):
            with open(os.path.join(folder, name), "rb") as f:
                lines += [line.strip() for line in f.read().decode(errors="replace").splitlines()]
    return lines


def wait_until(test, timeout, process=None, step=0.2):
    """True once test() holds; False when the time runs out or the process
    ends first."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if test():
            return True
        if process is not None and process.poll() is not None:
            return bool(test())
        time.sleep(step)
    return bool(test())


def main(argv):
    if len(argv) in (3, 4) and argv[0] == "layout":
        fixture = AgentFixture.layout_fixture(argv[1:])
        site = DemoSite(fixture)
        site.publish(1)
        AgentFixture.serve_layout(fixture, site.relay)
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
