#!/usr/bin/env bash
# Throwaway TLS material for the scripted TDS server.
#
#   gen_certs.sh OUTDIR NAME [NAME...]             CA + server certificate signed by it
#   gen_certs.sh --self-signed OUTDIR NAME [NAME...] self-signed server certificate
#
# Every NAME that is an IPv4/IPv6 address becomes an IP subject-alternative
# name, every other NAME a DNS one; the first NAME is also the common name.
# Writes OUTDIR/ca.pem and ca.key (not with --self-signed), server.pem,
# server.key.  Keys are RSA 2048, valid for 2 days.
set -euo pipefail
self_signed=0
if [[ "${1:-}" == "--self-signed" ]]; then self_signed=1; shift; fi
if [[ $# -lt 2 ]]; then
  echo "usage: $0 [--self-signed] OUTDIR NAME [NAME...]" >&2
  exit 2
fi
out=$1; shift
mkdir -p "$out"
san=""
for n in "$@"; do
  if [[ "$n" =~ ^[0-9.]+$ || "$n" == *:* ]]; then san+="IP:$n,"; else san+="DNS:$n,"; fi
done
san=${san%,}
cn=$1
cd "$out"
if [[ $self_signed == 1 ]]; then
  openssl req -x509 -newkey rsa:2048 -nodes -keyout server.key -out server.pem -days 2 \
    -subj "/CN=$cn" -addext "subjectAltName=$san" -addext "basicConstraints=critical,CA:FALSE" \
    -addext "extendedKeyUsage=serverAuth" 2>/dev/null
  exit 0
fi
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=Dunmarrow test CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=$cn" 2>/dev/null
cat > server.ext <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=$san
EXT
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem \
  -days 2 -extfile server.ext 2>/dev/null
rm -f server.csr server.ext ca.srl
