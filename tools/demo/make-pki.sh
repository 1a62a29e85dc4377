#!/usr/bin/env bash
# Makes the demo's own certificate authority and one server certificate for 127.0.0.1 and
# localhost, used by the simulated cloud service and the simulated gateway's web page.
# Usage: make-pki.sh DIR  (writes DIR/ca.pem, DIR/server.pem, DIR/server.key; keeps them
# if they are already there, so a browser that trusts the demo CA goes on trusting it)
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
[ -s ca.pem ] && [ -s server.pem ] && [ -s server.key ] && exit 0

openssl req -x509 -newkey rsa:2048 -nodes -days 825 -subj "/CN=Quelvo Linkvane demo CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "extendedKeyUsage=serverAuth" \
    "basicConstraints=CA:FALSE" > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 825 \
    -extfile server.ext -out server.pem 2>/dev/null
rm -f server.csr server.ext ca.srl
chmod 600 ca.key server.key
