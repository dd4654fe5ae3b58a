#!/usr/bin/env bash
# Makes the test PKI with the openssl command line in the folder given:
#   MakePKI.sh FOLDER ARC
# ARC is the private arc in dotted form; the private CRL extensions are
# arc.4 (indirect revocation) and arc.7 (supporting certificates).
# Every certificate is written as NAME.pem and NAME.der, every CRL as
# NAME.crl.pem and NAME.crl.der.
set -euo pipefail
out=$1
arc=$2
here=$(cd "$(dirname "$0")" && pwd)
cd "$out"

ca_config() {  # ca_config DIR
  local dir=$1
  mkdir -p "$dir/newcerts"
  : > "$dir/index.txt"
  echo 1000 > "$dir/serial"
  echo 01 > "$dir/crlnumber"
  cat > "$dir/ca.cnf" <<CNF
[ ca ]
default_ca = CA_default
[ CA_default ]
dir = $PWD/$dir
database = \$dir/index.txt
new_certs_dir = \$dir/newcerts
certificate = \$dir/cert.pem
private_key = \$dir/key.pem
serial = \$dir/serial
crlnumber = \$dir/crlnumber
default_md = sha256
default_days = 3650
default_crl_days = 30
policy = policy_any
unique_subject = no
email_in_dn = yes
preserve = yes
[ policy_any ]
countryName = optional
organizationName = optional
organizationalUnitName = optional
commonName = optional
name = optional
emailAddress = optional
[ req ]
distinguished_name = dn
prompt = no
string_mask = default
[ dn ]
[ v3_ca ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ v3_nocertsign ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,digitalSignature,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ v3_leaf ]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ v3_owner ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,digitalSignature,keyCertSign,cRLSign
extendedKeyUsage = emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[ crl_plain ]
authorityKeyIdentifier = keyid:always
[ crl_critical ]
authorityKeyIdentifier = keyid:always
1.2.3.4 = critical,DER:0500
CNF
}

both() {  # both NAME: the DER beside the PEM
  openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}

crl_both() {
  openssl crl -in "$1.crl.pem" -outform DER -out "$1.crl.der"
}

key() {
  openssl genrsa -out "$1" 1024 2>/dev/null
}

self_signed() {  # self_signed DIR SUBJECT [KEY]
  local dir=$1 subject=$2
  ca_config "$dir"
  if [[ $# -ge 3 ]]; then cp "$3" "$dir/key.pem"; else key "$dir/key.pem"; fi
  openssl req -config "$dir/ca.cnf" -new -x509 -key "$dir/key.pem" -subj "$subject" -days 7300 \
    -set_serial 1 -extensions v3_ca -sha256 -out "$dir/cert.pem"
  cp "$dir/cert.pem" "$dir.pem"
  both "$dir"
}

issue() {  # issue CA NAME SUBJECT EXTENSIONS [extra openssl ca options]
  local ca=$1 name=$2 subject=$3 extensions=$4
  shift 4
  key "$name.key"
  openssl req -config "$ca/ca.cnf" -new -key "$name.key" -subj "$subject" -out "$name.csr"
  openssl ca -batch -notext -preserveDN -config "$ca/ca.cnf" -extensions "$extensions" -in "$name.csr" -out "$name.pem" "$@" 2>/dev/null
  both "$name"
}

sub_ca() {  # sub_ca PARENT DIR SUBJECT EXTENSIONS
  local parent=$1 dir=$2 subject=$3 extensions=$4
  issue "$parent" "$dir" "$subject" "$extensions"
  ca_config "$dir"
  cp "$dir.key" "$dir/key.pem"
  cp "$dir.pem" "$dir/cert.pem"
}

gencrl() {  # gencrl CA NAME EXTENSIONS LASTUPDATE NEXTUPDATE
  openssl ca -batch -config "$1/ca.cnf" -gencrl -crlexts "$3" -crl_lastupdate "$4" -crl_nextupdate "$5" -out "$2.crl.pem" 2>/dev/null
  crl_both "$2"
}

self_signed root "/O=KLD Test/CN=Test Root"
sub_ca root registrar "/O=KLD Test/CN=Test Registrar" v3_ca
sub_ca root nocertsign "/O=KLD Test/CN=No Cert Sign CA" v3_nocertsign

issue registrar signer "/O=KLD Test/CN=Site Signer/name=GatherURL:http:\/\/sites.test\/actionsite/name=Server:relay.test/name=Hash:sha1/name=Hash:md5/name=Sitename:Test Site/name=Type:Administrator/name=gatherurl:lower" v3_leaf
issue registrar operator "/O=KLD Test/CN=Operator/name=Type:Operator" v3_leaf
issue registrar expired "/O=KLD Test/CN=Expired Signer" v3_leaf -startdate 000101000000Z -enddate 010101000000Z
issue registrar notyet "/O=KLD Test/CN=Future Signer" v3_leaf -startdate 400101000000Z -enddate 410101000000Z
issue registrar md5 "/O=KLD Test/CN=MD5 Signer" v3_leaf -md md5
issue registrar sha1 "/O=KLD Test/CN=SHA1 Signer" v3_leaf -md sha1
issue registrar sha256 "/O=KLD Test/CN=SHA256 Signer" v3_leaf -md sha256
issue registrar revoked "/O=KLD Test/CN=Revoked Signer" v3_leaf
issue registrar revoked2 "/O=KLD Test/CN=Second Revoked Signer" v3_leaf
issue nocertsign undercertsign "/O=KLD Test/CN=Under No Cert Sign" v3_leaf
issue root rootleaf "/O=KLD Test/CN=Root Leaf" v3_leaf

# A CA of the registrar's name with a key of its own: forged CRLs and a
# wrong signer.
self_signed forger "/O=KLD Test/CN=Test Registrar"
issue forger wrong "/O=KLD Test/CN=Site Signer" v3_leaf

# Two CA certificates sharing one key under two names; the leaf names the
# first, the trust store holds only the second.
key pair.key
self_signed pairone "/O=KLD Test/CN=Pair One" pair.key
self_signed pairtwo "/O=KLD Test/CN=Pair Two" pair.key
issue pairone pairleaf "/O=KLD Test/CN=Pair Leaf" v3_leaf

# CRLs of the registrar: A (2020), C (2021), B (2022), an equal A, a newer
# B with a critical extension (2023), current and expired.
openssl ca -batch -config registrar/ca.cnf -revoke revoked.pem 2>/dev/null
gencrl registrar crlA crl_plain 200101000000Z 200201000000Z
gencrl registrar crlAequal crl_plain 200101000000Z 200301000000Z
gencrl registrar crlC crl_plain 210101000000Z 210201000000Z
openssl ca -batch -config registrar/ca.cnf -revoke revoked2.pem 2>/dev/null
gencrl registrar crlB crl_plain 220101000000Z 220201000000Z
gencrl registrar crlBcritical crl_critical 230101000000Z 230201000000Z
gencrl registrar current crl_plain "$(date -u -d '-1 day' +%y%m%d%H%M%SZ)" "$(date -u -d '+30 days' +%y%m%d%H%M%SZ)"
gencrl registrar expiredcrl crl_plain 200101000000Z 200102000000Z
gencrl registrar critical crl_critical "$(date -u -d '-1 day' +%y%m%d%H%M%SZ)" "$(date -u -d '+30 days' +%y%m%d%H%M%SZ)"
gencrl forger forged crl_plain "$(date -u -d '-1 day' +%y%m%d%H%M%SZ)" "$(date -u -d '+30 days' +%y%m%d%H%M%SZ)"
gencrl root rootcrl crl_plain "$(date -u -d '-1 day' +%y%m%d%H%M%SZ)" "$(date -u -d '+30 days' +%y%m%d%H%M%SZ)"

# Private extensions: the root's CRL carrying the registrar's revocation
# list (the TBS of crlB) as an indirect revocation, and a CRL of the
# registrar carrying its own certificate as supporting certificates.
python3 - "$here" "$arc" <<'PY'
import sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])
from der import certset, tbs
arc = sys.argv[2]
crl_tbs = tbs('crlB.crl.der')
with open('private.cnf', 'w') as f:
    f.write('[ crl_indirect ]\nauthorityKeyIdentifier = keyid:always\n')
    f.write('%s.4 = DER:%s\n' % (arc, crl_tbs.hex().upper()))
    f.write('[ crl_supporting ]\n%s.7 = DER:%s\n' % (arc, certset(['registrar.der']).hex().upper()))
open('crlB.tbs.der', 'wb').write(crl_tbs)
PY
for dir in root registrar; do
  cat private.cnf >> "$dir/ca.cnf"
done
gencrl root indirect crl_indirect "$(date -u -d '-1 day' +%y%m%d%H%M%SZ)" "$(date -u -d '+30 days' +%y%m%d%H%M%SZ)"
gencrl registrar supporting crl_supporting 240101000000Z 240201000000Z
gencrl root rootlater crl_plain "$(date -u +%y%m%d%H%M%SZ)" "$(date -u -d '+30 days' +%y%m%d%H%M%SZ)"

# Site certificates: registrars under the root, site owners under them (CA
# certificates that also sign), operators under an owner. Owner serials are
# small and set explicitly.
sub_ca root actionreg "/O=KLD Test/CN=DivadeVovo Registrar: Test" v3_ca
sub_ca root evalreg "/O=KLD Test/CN=DivadeVovo RegistrarEval: Test" v3_ca
sub_ca root contentreg "/O=KLD Test/CN=CorvaneSite Registrar: Test" v3_ca
sub_ca root lumethreg "/O=KLD Test/CN=Site Registration" v3_ca
sub_ca root nocolonreg "/O=KLD Test/CN=DivadeVovo Registrar Test" v3_ca
owner() {  # owner REGISTRAR NAME SERIAL SUBJECT [extra openssl ca options]
  local registrar=$1 name=$2 serial=$3 subject=$4
  shift 4
  echo "$serial" > "$registrar/serial"
  sub_ca "$registrar" "$name" "$subject" v3_owner
}
owner actionreg actionowner 11 "/O=Action Org/CN=Action Owner/name=Server:Relay.Example.Test/name=GatherURL:http:\/\/relay.example.test:52311\/cgi-bin\/actionsite"
owner evalreg evalowner 12 "/O=Action Org/CN=Eval Owner/name=Server:relay.example.test/name=GatherURL:http:\/\/relay.example.test:52311\/cgi-bin\/evalsite"
owner contentreg contentowner 13 "/O=Content Org/CN=Content Owner/name=GatherURL:http:\/\/content.example.test\/site/name=Sitename:Content Site"
owner lumethreg lumethowner 14 "/O=Lumeth Org/CN=Lumeth Owner/name=GatherURL:http:\/\/lumeth.example.test\/l/name=Sitename:Lumeth Site"
owner nocolonreg nocolonowner 15 "/O=Action Org/CN=No Colon Owner/name=Server:relay.example.test"
owner actionreg otherowner 16 "/O=Other Org/CN=Other Owner/name=Server:relay.example.test/name=GatherURL:http:\/\/other.example.test\/site"
owner contentreg noorgowner 17 "/CN=No Org Owner/name=GatherURL:http:\/\/content.example.test\/site/name=Sitename:Content Site"
# An owner whose lists vouch for SHA-1 (the gather checks every file by it).
owner actionreg hashowner 18 "/O=Action Org/CN=Hash Owner/name=Server:relay.example.test/name=GatherURL:http:\/\/relay.example.test:52311\/cgi-bin\/actionsite/name=Hash:sha1"
# A list owner revoked by the registrar's CRL (crlActionReg), for the gather's refusal of a revoked signer.
owner actionreg revokedlistowner 19 "/O=Action Org/CN=Revoked List Owner/name=Server:relay.example.test/name=GatherURL:http:\/\/relay.example.test:52311\/cgi-bin\/actionsite/name=Hash:sha1"
openssl ca -batch -config actionreg/ca.cnf -revoke revokedlistowner.pem 2>/dev/null
gencrl actionreg crlActionReg crl_plain 240101000000Z 240201000000Z
# The action owner again: same key, serial and gather URL, another validity.
openssl x509 -req -in actionowner.csr -CA actionreg.pem -CAkey actionreg.key -set_serial 0x11 -days 900 \
  -extfile actionreg/ca.cnf -extensions v3_owner -sha256 -out reissued.pem 2>/dev/null
both reissued
cp actionowner.key reissued.key
echo 21 > actionowner/serial
issue actionowner operator1 "/O=Action Org/CN=Operator One/name=Type:Operator" v3_leaf
issue actionowner notype "/O=Action Org/CN=No Type" v3_leaf
issue actionowner administrator "/O=Action Org/CN=Admin/name=Type:Administrator" v3_leaf
issue lumethowner lumethop "/O=Lumeth Org/CN=Lumeth Operator" v3_leaf
issue actionowner expiredop "/O=Action Org/CN=Expired Operator" v3_leaf -startdate 000101000000Z -enddate 010101000000Z
issue otherowner otherop "/O=Other Org/CN=Other Operator/name=Type:Operator" v3_leaf
# An administrator below the SHA-1 owner, revoked by that owner's CRL
# (crlHashOwner) while the owner stays valid: a revoked list signer.
issue hashowner hashadmin "/O=Action Org/CN=Hash Admin/name=Type:Administrator" v3_leaf
cat hashowner.pem actionreg.pem > hashadmin-chain.pem
openssl ca -batch -config hashowner/ca.cnf -revoke hashadmin.pem 2>/dev/null
gencrl hashowner crlHashOwner crl_plain 240101000000Z 240201000000Z

# Role-granting certificates for the custom site "CustomSite_test", issued
# to the subject of operator1 (and, by operator1, of notype), and CRLs that
# revoke the user grant indirectly: one signed by an administrator (who has
# standing), one by another site's operator (who has none).
python3 - "$arc" <<'PY'
import sys
arc = sys.argv[1]
def octets(text):
    data = text.encode()
    return '04%02X%s' % (len(data), data.hex().upper())
with open('roles.cnf', 'w') as f:
    base = 'basicConstraints = CA:FALSE\nsubjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid:always\n'
    f.write('[ user_role ]\n%s%s.6.2 = DER:%s\n' % (base, arc, octets('CustomSite_test')))
    f.write('[ owner_role ]\n%s%s.6.1 = DER:%s\n' % (base, arc, octets('CustomSite_test')))
    f.write('[ prefix_role ]\n%s%s.6.2 = DER:%s\n' % (base, arc, octets('CustomSite_tes')))
    f.write('[ critical_role ]\n%s%s.6.2 = DER:%s\n1.2.3.4 = critical,DER:0500\n' % (base, arc, octets('CustomSite_test')))
PY
grant() {  # grant NAME GRANTOR SUBJECT-CSR SECTION SERIAL
  openssl x509 -req -in "$3.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "$5" -days 3650 -extfile roles.cnf -extensions "$4" \
    -sha256 -out "$1.pem" 2>/dev/null
  both "$1"
}
grant usergrant actionowner operator1 user_role 0x31
grant ownergrant actionowner operator1 owner_role 0x32
grant prefixgrant actionowner operator1 prefix_role 0x33
grant criticalgrant actionowner operator1 critical_role 0x34
issue actionowner operator2 "/O=Action Org/CN=Operator Two/name=Type:Operator" v3_leaf
grant usertouser operator1 operator2 user_role 0x35
openssl ca -batch -config actionowner/ca.cnf -revoke usergrant.pem 2>/dev/null
gencrl actionowner grantcrl crl_plain "$(date -u -d '-1 day' +%y%m%d%H%M%SZ)" "$(date -u -d '+30 days' +%y%m%d%H%M%SZ)"
carrier() {  # carrier DIR SIGNER CERTIFICATES...
  local dir=$1 signer=$2
  shift 2
  ca_config "$dir"
  cp "$signer.pem" "$dir/cert.pem"
  cp "$signer.key" "$dir/key.pem"
  python3 - "$here" "$arc" "$dir" "$@" <<'PY'
import sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[1])
from der import certset, tbs
arc, folder, names = sys.argv[2], sys.argv[3], sys.argv[4:]
with open(folder + '/ca.cnf', 'a') as f:
    f.write('[ crl_carrier ]\nauthorityKeyIdentifier = keyid:always\n')
    f.write('%s.4 = DER:%s\n' % (arc, tbs('grantcrl.crl.der').hex().upper()))
    f.write('%s.7 = DER:%s\n' % (arc, certset([n + '.der' for n in names]).hex().upper()))
PY
}
carrier admincarrier administrator administrator actionowner
gencrl admincarrier adminrevokes crl_carrier "$(date -u -d '-1 day' +%y%m%d%H%M%SZ)" "$(date -u -d '+30 days' +%y%m%d%H%M%SZ)"
carrier othercarrier otherop otherop otherowner
gencrl othercarrier otherrevokes crl_carrier "$(date -u -d '-1 day' +%y%m%d%H%M%SZ)" "$(date -u -d '+30 days' +%y%m%d%H%M%SZ)"
