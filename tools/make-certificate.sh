#!/usr/bin/env bash
# A self-signed certificate and key for the web port's HTTPS, valid for two years:
#   tools/make-certificate.sh ADDRESS_OR_NAME [DIR]
# writes DIR/tessival-cert.pem and DIR/tessival-key.pem (the key readable by you only), e.g.
#   tools/make-certificate.sh 192.168.10.5 ~/.config/tessival
#   tessival --tls-cert ~/.config/tessival/tessival-cert.pem --tls-key ~/.config/tessival/tessival-key.pem
set -euo pipefail
name=${1:?give the address or host name the audience types}
dir=${2:-.}
if [[ $name =~ ^[0-9.]+$ || $name == *:* ]]; then san="IP:$name"; else san="DNS:$name"; fi
mkdir -p "$dir"
(umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 730 \
    -subj "/CN=$name" -addext "subjectAltName=$san" \
    -keyout "$dir/tessival-key.pem" -out "$dir/tessival-cert.pem" 2>/dev/null)
chmod 644 "$dir/tessival-cert.pem"
echo "$dir/tessival-cert.pem and $dir/tessival-key.pem for $name"
