"""Writes the test action site's three messages with the email package:
an analysis (multipart/related) whose template part holds three properties
(1 with a period of one hour, 2 statistical, 3 plain), the activation
message of that analysis, and an analysis message (multipart/related of the
analysis type, without a context of its own) referring to its property 3 by
answer id 500. Each message is
written, with CR LF breaks, to <folder>/<name>.msg; argv: folder, site URL,
analysis id."""
import email.policy
import sys
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.message import Message

folder, site, analysis = sys.argv[1], sys.argv[2], sys.argv[3]
policy = email.policy.compat32.clone(linesep='\r\n')


def part(subtype, headers, body):
    p = MIMEBase('application', subtype)
    del p['MIME-Version']
    for name, value in headers:
        p[name] = value
    p.set_payload(body)
    return p


properties = MIMEMultipart('digest')
properties.attach(part('x-klonda-tovicant-property',
                       [('X-Property-Id', '1'), ('X-Relevance-Evaluation-Period', '01:00:00')], '1+1'))
properties.attach(part('x-klonda-tovicant-property',
                       [('X-Property-Id', '2'), ('X-Keep-Statistics', 'TRUE')], '("a"; "b")'))
properties.attach(part('x-klonda-tovicant-property', [('X-Property-Id', '3')], '"three"'))
body = Message()
body['Content-Type'] = 'application/x-klonda-analysis-template'
body.set_payload(properties.as_string(policy=policy))
template = MIMEMultipart('related')
template['Subject'] = 'an analysis'
template.attach(MIMEText('The analysis of the test site.'))
template.attach(body)

activation = MIMEMultipart('related', type='application/x-klonda-tovicant-analysis')
activation['Subject'] = 'activation'
activation['Remedon-Context'] = analysis
activation['Site-Context'] = site
activation.attach(MIMEText('activate'))

references = MIMEMultipart('related', type='application/x-klonda-tovicant-analysis')
references['Subject'] = 'references'
references.attach(part('x-klonda-tovicant-property-reference',
                       [('Remedon-Context', analysis), ('Site-Context', site), ('X-Property-Id', '3'),
                        ('X-Result-Id', '500')], ''))

for name, message in (('analysis', template), ('activation', activation), ('reference', references)):
    open('%s/%s.msg' % (folder, name), 'wb').write(message.as_bytes(policy=policy))
