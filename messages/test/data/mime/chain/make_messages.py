#!/usr/bin/env python3
# Writes the python-built messages of this folder with the email package:
# run it here to make them again. The files are kept as they are, so a later
# python cannot change what the chain is compared on.
import random
from email import policy
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.message import MIMEMessage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

rng = random.Random(34)


def words(n):
    pool = ['update', 'patch', 'relevance', 'file', 'version', 'exists', 'of', 'and', 'the', 'system']
    return ' '.join(rng.choice(pool) for _ in range(n))


def write(name, message, pol):
    with open(name, 'wb') as out:
        out.write(message.as_bytes(policy=pol))


# Mixed parts: text, html, a base64 attachment, an encapsulated message.
inner = EmailMessage()
inner['Subject'] = 'inner ' + words(20)
inner['X-Remedon-Relevant-1'] = words(40)
inner.set_content(words(100))
mixed = MIMEMultipart('mixed')
mixed['Subject'] = 'mixed ' + words(30)
mixed['X-Remedon-Category'] = 'Security'
mixed.attach(MIMEText(words(200) + '\n' + words(50), 'plain'))
mixed.attach(MIMEText('<p>' + words(80) + '</p>', 'html'))
mixed.attach(MIMEApplication(bytes(rng.randrange(256) for _ in range(1000)), 'octet-stream'))
mixed.attach(MIMEMessage(inner))
write('mixed-lf', mixed, policy.compat32)
write('mixed-crlf', mixed, policy.SMTP)

# A digest of content messages with folded fields and long body lines
# (longer than a file read), in both line ends.
digest = MIMEMultipart('digest', boundary='=_digest.boundary')
for n in range(4):
    item = EmailMessage()
    item['Subject'] = 'Security update %d %s' % (n, words(12))
    item['X-Remedon-Relevant-1'] = 'exists file "/etc/release" and ' + words(30)
    # 7bit keeps the long line whole.
    item.set_content(words(500 if n == 2 else 40) + '\n\n' + words(10) + '\n', cte='7bit')
    digest.attach(MIMEMessage(item))
write('digest-lf', digest, policy.compat32)
write('digest-crlf', digest, policy.SMTP)

# Alternatives nested inside a mixed body, quoted-printable text with 8-bit
# letters, and a field name too long to be reported.
alternative = MIMEMultipart('alternative')
alternative.attach(MIMEText('Gr\u00fc\u00dfe ' + words(60), 'plain', 'utf-8'))
alternative.attach(MIMEText('<b>Gr\u00fc\u00dfe</b> ' + words(60), 'html', 'utf-8'))
outer = MIMEMultipart('mixed')
outer['X-' + 'Long' * 14] = 'dropped with its name'
outer['Subject'] = words(8)
outer.attach(alternative)
outer.attach(MIMEText(words(30), 'plain'))
write('alternative-lf', outer, policy.compat32)
