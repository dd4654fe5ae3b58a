"""Content files of nested digests, and which of their messages are relevant.

build FOLDER LAYOUT: LAYOUT is JSON {"name": node, ...}; a node is
  {"id": n, "when": [clause, ...], "children": [node, ...], "body": text}
and becomes a content message (with children: a multipart/digest whose parts
each encapsulate one child). Every file is the top node's message.

reference FILE...: the ids of the relevant messages, one line, ascending. A
message is relevant when each of its clauses holds and every enclosing
message is relevant; the clauses understood are 'exists file "P"' and
'not exists file "P"'.
"""
import email
import email.generator
import email.message
import json
import os
import re
import sys


def node_message(node):
    m = email.message.Message()
    m['X-Remedon-Id'] = str(node['id'])
    for clause in node.get('when', []):
        m['X-Relevant-When'] = clause
    for name, value in node.get('fields', []):
        m[name] = value
    children = node.get('children')
    if children is None:
        m.set_payload(node.get('body', 'body of %d\n' % node['id']))
        return m
    m['Content-Type'] = 'multipart/digest'
    m.set_boundary('digest-%d' % node['id'])
    parts = []
    for child in children:
        envelope = email.message.Message()
        envelope.set_default_type('message/rfc822')
        envelope.set_payload([node_message(child)])
        parts.append(envelope)
    m.set_payload(parts)
    return m


def build(folder, layout):
    for name, node in layout.items():
        with open(os.path.join(folder, name), 'wb') as f:
            email.generator.BytesGenerator(f, mangle_from_=False, maxheaderlen=0).flatten(node_message(node))


CLAUSE = re.compile(r'^\s*(not\s+)?exists\s+file\s+"([^"]*)"\s*$')


def holds(clause):
    m = CLAUSE.match(clause)
    if not m:
        raise SystemExit('clause not understood: ' + clause)
    return os.path.exists(m.group(2)) != bool(m.group(1))


def walk(message, parent_relevant, out):
    relevant = parent_relevant and all(holds(c) for c in message.get_all('X-Relevant-When', []))
    ident = int(message.get('X-Remedon-Id', '0'))
    if relevant and ident:
        out.add(ident)
    if message.is_multipart():
        for part in message.get_payload():
            walk(part, relevant, out)


def reference(files):
    out = set()
    for name in files:
        with open(name, 'rb') as f:
            walk(email.message_from_binary_file(f), True, out)
    print(' '.join(str(i) for i in sorted(out)))


if __name__ == '__main__':
    if sys.argv[1] == 'build':
        with open(sys.argv[3]) as f:
            build(sys.argv[2], json.load(f))
    else:
        reference(sys.argv[2:])
