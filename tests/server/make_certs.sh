#!/bin/bash
# Makes the TLS material of the test repository server in OUTDIR:
#   ca.pem ca.key               the test CA ("Tovu Test CA") that clients trust
#   server.pem server.key       127.0.0.1 and localhost, signed by the test CA
#   wrongname.pem wrongname.key other.invalid only, signed by the test CA
#   expired.pem expired.key     127.0.0.1 and localhost, validity ended in the past
#   untrusted.pem untrusted.key 127.0.0.1 and localhost, signed by a second CA nobody trusts
#   ecdsa.pem ecdsa.key         127.0.0.1 and localhost with a P-256 key, signed by the test CA
#   other_ca.pem                that second CA ("Tovu Untrusted CA")
# Does nothing when OUTDIR/ca.pem is newer than this script and every file is there.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
out=$1
script=${BASH_SOURCE[0]}
files=(ca.pem ca.key server.pem server.key wrongname.pem wrongname.key
       expired.pem expired.key untrusted.pem untrusted.key other_ca.pem ecdsa.pem ecdsa.key)

up_to_date() {
    [ "$out/ca.pem" -nt "$script" ] || return 1
    local f
    for f in "${files[@]}"; do
        [ -s "$out/$f" ] || return 1
    done
}

if up_to_date; then
    exit 0
fi

mkdir -p "$out"
work=$(mktemp -d "$out/.make_certs.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# One private config, so that nothing depends on the system's openssl.cnf.
cat > openssl.cnf <<'CNF'
[ req ]
distinguished_name = req_dn
prompt = no

[ req_dn ]
CN = unused

[ ca_ext ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[ loopback_ext ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
# The TLS library of the installer matches a host given as an address against the names
# (DNS entries) of the certificate, so the address is there as a name as well.
subjectAltName = IP:127.0.0.1, DNS:127.0.0.1, DNS:localhost

[ wrongname_ext ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:other.invalid

# Only "openssl ca" can give a certificate a start date in the past.
[ ca ]
default_ca = past_ca

[ past_ca ]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none

[ any_name ]
commonName = supplied
CNF
: > index.txt
echo 01 > serial

ossl() {
    openssl "$@" 2> openssl.err || { cat openssl.err >&2; exit 1; }
}

make_ca() {  # name common-name
    ossl req -config openssl.cnf -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
        -subj "/CN=$2" -extensions ca_ext -keyout "$1.key" -out "$1.pem"
}

make_request() {  # name common-name [key kind: rsa:2048, ec]
    local key=(-newkey "${3:-rsa:2048}")
    [ "${3:-}" != ec ] || key+=(-pkeyopt ec_paramgen_curve:prime256v1)
    ossl req -config openssl.cnf -new "${key[@]}" -nodes -subj "/CN=$2" \
        -keyout "$1.key" -out "$1.csr"
}

sign() {  # name ca extensions
    ossl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" \
        -set_serial "0x$(openssl rand -hex 8)" -days 825 -sha256 \
        -extfile openssl.cnf -extensions "$3" -out "$1.pem"
}

make_ca ca "Tovu Test CA"
make_ca other_ca "Tovu Untrusted CA"

make_request server 127.0.0.1
sign server ca loopback_ext

make_request wrongname other.invalid
sign wrongname ca wrongname_ext

make_request untrusted 127.0.0.1
sign untrusted other_ca loopback_ext

make_request ecdsa 127.0.0.1 ec
sign ecdsa ca loopback_ext

make_request expired 127.0.0.1
ossl ca -config openssl.cnf -batch -notext -cert ca.pem -keyfile ca.key \
    -startdate 20200101000000Z -enddate 20210101000000Z \
    -extensions loopback_ext -in expired.csr -out expired.pem

chmod 600 ./*.key
# ca.pem goes last: its presence marks a finished set.
for f in "${files[@]}"; do
    [ "$f" = ca.pem ] || mv -f "$f" "$out/$f"
done
mv -f ca.pem "$out/ca.pem"
