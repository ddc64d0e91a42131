#!/usr/bin/env bash
# pexu-exporter beyond loopback, with curl and a real Prometheus: a web
# config with TLS and basic auth (certificates made here with openssl).
# TLS 1.2 and 1.3 are accepted, 1.1 refused, a client trusting another CA
# refused; basic auth answers 401 without credentials, with a wrong password
# or an unknown user, on every path, and 200 with the right ones; plain HTTP
# to the TLS port fails cleanly and the exporter serves on. A reload moves to
# client certificates (RequireAndVerifyClientCert): none, or one of another
# CA, is refused. A web config whose key file others may read is refused at
# start and kept out on reload. The files pass promtool check web-config;
# the private key appears in no log line and no answer. Last, Prometheus
# scrapes the exporter through TLS with basic auth: every target up.
#
# Usage: tests/exporter_tls_test.sh PEXU_EXPORTER PEXU_SIM
#
# Exits 77 (skipped) when curl, openssl, htpasswd, promtool or prometheus is
# missing (scripts/setup.sh installs them). Everything listens on loopback in
# 127.252.N.0/24 (N from 100 to 199, by a checksum of the build folder; the
# package test uses 127.252.83) and is stopped by its PID.
set -euo pipefail

usage="usage: exporter_tls_test.sh PEXU_EXPORTER PEXU_SIM"
exporter=$(realpath "${1:?$usage}")
sim=$(realpath "${2:?$usage}")
for tool in curl openssl htpasswd promtool prometheus jq; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup.sh)"; exit 77; }
done

sum=$(cd "$(dirname "$exporter")" && pwd | cksum | cut -d' ' -f1)
net=127.252.$((100 + sum % 100))
web=$net.200:19831
prometheus_at=$net.201:19091
work=$(mktemp -d)
chmod 0700 "$work"
exporter_pid=
prometheus_pid=
sim_pid_file=$work/sim.pid

clean_up() {
  local pid
  for pid in "$prometheus_pid" "$exporter_pid"; do
    [[ -n $pid ]] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  [[ -e $sim_pid_file ]] && kill -TERM "$(cat "$sim_pid_file")" 2>/dev/null || true
  for _ in $(seq 50); do [[ -e $sim_pid_file ]] || break; sleep 0.1; done
  rm -rf "$work"
}
trap clean_up EXIT
trap 'exit 130' INT TERM

fail_logs=(exporter.log prometheus.log)
# shellcheck source=tests/prometheus_helpers.sh
source "$(dirname "$0")/prometheus_helpers.sh"

cd "$work"
# A CA, the exporter's certificate for its address, a scraper's client
# certificate, and another CA with a client of its own.
newkey=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
make_ca() { openssl req -x509 "${newkey[@]}" -days 2 -subj "/CN=$1" -keyout "$1.key" -out "$1.crt" 2>/dev/null; }
make_signed() {  # NAME CN CA EXTENSIONS
  openssl req -new "${newkey[@]}" -subj "/CN=$2" -keyout "$1.key" -out "$1.csr" 2>/dev/null
  printf '%b' "$4" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$3.crt" -CAkey "$3.key" -set_serial "$((RANDOM + 1))" \
    -days 2 -extfile "$1.ext" -out "$1.crt" 2>/dev/null
}
make_ca ca
make_ca other-ca
make_signed server exporter ca "subjectAltName=IP:${net}.200\nextendedKeyUsage=serverAuth\n"
make_signed client scraper ca 'extendedKeyUsage=clientAuth\n'
make_signed intruder intruder other-ca 'extendedKeyUsage=clientAuth\n'
chmod 0600 ./*.key
password=scrape-$RANDOM$RANDOM
hash=$(htpasswd -nbBC 10 prometheus "$password" | cut -d: -f2)

cat >auth-tls.yml <<EOF2
tls_server_config:
  cert_file: server.crt
  key_file: server.key
basic_auth_users:
  prometheus: $hash
http_server_config:
  headers:
    X-Content-Type-Options: nosniff
EOF2
cat >client-certs.yml <<EOF2
tls_server_config:
  cert_file: server.crt
  key_file: server.key
  client_auth_type: RequireAndVerifyClientCert
  client_ca_file: ca.crt
EOF2
chmod 0600 auth-tls.yml client-certs.yml
for file in auth-tls.yml client-certs.yml; do
  promtool check web-config "$file" >/dev/null 2>&1 || fail "promtool refuses $file"
done
cat >exporter.yml <<EOF2
modules: {default: {}}
allowed_targets: [$net.0/24]
EOF2
chmod 0600 exporter.yml

"$sim" --listen "$net.1" --devices 2 --background --pid-file "$sim_pid_file" >/dev/null ||
  fail "pexu-sim did not start"

# A key file others may read: refused at start, in one line naming it.
cp server.key open.key
chmod 0644 open.key
sed 's/server.key/open.key/' auth-tls.yml >open-key.yml
chmod 0600 open-key.yml
status=0
out=$("$exporter" --config.file=exporter.yml --web.config.file=open-key.yml \
  --web.listen-address="$web" 2>&1) || status=$?
((status == 1)) || fail "a key file readable by others: status $status"
[[ $(wc -l <<<"$out") == 1 && $out == *"open.key is readable by others"* ]] ||
  fail "a key file readable by others: '$out'"

cp auth-tls.yml web.yml
"$exporter" --config.file=exporter.yml --web.config.file=web.yml --web.listen-address="$web" \
  2>"$work/exporter.log" &
exporter_pid=$!
https() { curl --noproxy '*' -s --max-time 5 --cacert ca.crt "$@"; }
code() { https -o /dev/null -w '%{http_code}' "$@" || true; }
code_is() {  # STATUS CURL-ARGS...
  local want=$1
  shift
  [[ $(code "$@") == "$want" ]]
}
eventually 20 code_is 401 "https://$web/-/healthy" || fail "the exporter does not answer through TLS"

# TLS versions and the CA.
[[ $(code --tlsv1.2 --tls-max 1.2 -u "prometheus:$password" "https://$web/-/healthy") == 200 ]] ||
  fail "TLS 1.2 refused"
[[ $(code --tlsv1.3 -u "prometheus:$password" "https://$web/-/healthy") == 200 ]] ||
  fail "TLS 1.3 refused"
[[ $(code --tlsv1.1 --tls-max 1.1 -u "prometheus:$password" "https://$web/-/healthy") == 000 ]] ||
  fail "TLS 1.1 accepted"
[[ $(curl --noproxy '*' -s --max-time 5 --cacert other-ca.crt -o /dev/null -w '%{http_code}' \
  "https://$web/-/healthy" || true) == 000 ]] || fail "a client trusting another CA got through"

# Basic auth on every path.
for path in /-/healthy /metrics / "/probe?target=$net.1"; do
  [[ $(code "https://$web$path") == 401 ]] || fail "$path without credentials"
  [[ $(code -u "prometheus:wrong" "https://$web$path") == 401 ]] || fail "$path with a wrong password"
  [[ $(code -u "nobody:$password" "https://$web$path") == 401 ]] || fail "$path for an unknown user"
  [[ $(code -u "prometheus:$password" "https://$web$path") == 200 ]] || fail "$path with the right login"
done
[[ $(code -X POST "https://$web/-/reload") == 401 ]] || fail "a reload without credentials"
head=$(https -D - -o /dev/null "https://$web/metrics")
grep -qi '^WWW-Authenticate: Basic' <<<"$head" || fail "no WWW-Authenticate on a 401: $head"
head=$(https -u "prometheus:$password" -D - -o /dev/null "https://$web/metrics")
grep -qi '^X-Content-Type-Options: nosniff' <<<"$head" || fail "the configured header is missing: $head"
https -u "prometheus:$password" "https://$web/probe?target=$net.1" | grep -qx 'pexu_probe_success 1' ||
  fail "no successful probe through TLS"

# Plain HTTP to the TLS port fails, and the exporter serves on.
curl --noproxy '*' -s --max-time 5 -o /dev/null "http://$web/-/healthy" && fail "plain HTTP got an answer"
[[ $(code -u "prometheus:$password" "https://$web/-/healthy") == 200 ]] ||
  fail "no answer after a plain HTTP request"

# A reload reaches kept-alive connections too: the reply after it closes
# the connection, so that the client's next one gets the new terms.
request="GET /-/healthy HTTP/1.1\r\nHost: e\r\nAuthorization: Basic $(printf 'prometheus:%s' "$password" | base64 -w0)\r\n\r\n"
{
  printf "$request"
  sleep 1
  cp client-certs.yml web.yml
  kill -HUP "$exporter_pid"
  sleep 1
  printf "$request"
  sleep 1
} | openssl s_client -quiet -connect "$web" -CAfile ca.crt >kept-alive.txt 2>/dev/null || true
[[ $(grep -c '^HTTP/1.1 200' kept-alive.txt) == 2 ]] || fail "kept alive: $(cat kept-alive.txt)"
[[ $(grep -c '^Connection: close' kept-alive.txt) == 1 ]] ||
  fail "a kept-alive connection kept the old TLS terms: $(cat kept-alive.txt)"
cp auth-tls.yml web.yml
kill -HUP "$exporter_pid"
eventually 10 code_is 200 -u "prometheus:$password" "https://$web/-/healthy" ||
  fail "the reload back to basic auth was not taken"

# A reload moves to client certificates.
cp client-certs.yml web.yml
[[ $(code -X POST -u "prometheus:$password" "https://$web/-/reload") == 200 ]] || fail "the reload failed"
[[ $(code "https://$web/-/healthy") == 000 ]] || fail "no client certificate got through"
[[ $(code --cert intruder.crt --key intruder.key "https://$web/-/healthy") == 000 ]] ||
  fail "a client certificate of another CA got through"
[[ $(code --cert client.crt --key client.key "https://$web/-/healthy") == 200 ]] ||
  fail "the client certificate was refused"
# A bad one is kept out: the client certificates stay asked for.
cp open-key.yml web.yml
kill -HUP "$exporter_pid"
eventually 10 grep -q 'web config\|open.key' "$work/exporter.log" || fail "no log line of the refused reload"
[[ $(code "https://$web/-/healthy") == 000 ]] || fail "the bad web config was taken"
[[ $(code --cert client.crt --key client.key "https://$web/-/healthy") == 200 ]] ||
  fail "the old web config is gone after a bad reload"
grep -q 'PRIVATE KEY' "$work/exporter.log" && fail "the private key is in the log"

# Prometheus through TLS with basic auth.
cp auth-tls.yml web.yml
kill -HUP "$exporter_pid"
eventually 10 code_is 200 -u "prometheus:$password" "https://$web/-/healthy" ||
  fail "the reload back to basic auth was not taken"
cat >prometheus.yml <<EOF2
global: {scrape_interval: 1s, scrape_timeout: 1s}
scrape_configs:
  - job_name: pexu
    scheme: https
    tls_config: {ca_file: $work/ca.crt}
    basic_auth: {username: prometheus, password: $password}
    metrics_path: /probe
    static_configs: [{targets: [$net.1, $net.2]}]
    relabel_configs:
      - {source_labels: [__address__], target_label: __param_target}
      - {source_labels: [__param_target], target_label: instance}
      - {target_label: __address__, replacement: $web}
EOF2
prometheus --config.file=prometheus.yml --storage.tsdb.path=data --web.listen-address="$prometheus_at" \
  2>"$work/prometheus.log" &
prometheus_pid=$!
all_up() {
  [[ $(curl --noproxy '*' -sfG --max-time 5 "http://$prometheus_at/api/v1/query" \
    --data-urlencode 'query=count(up{job="pexu"} == 1) + count(pexu_probe_success == 1)' |
    jq -r '.data.result[0].value[1]' 2>/dev/null) == 4 ]]
}
eventually 40 all_up || fail "Prometheus does not scrape both devices through TLS with basic auth"
grep -q 'PRIVATE KEY' "$work/exporter.log" && fail "the private key is in the log"
echo "exporter_tls_test: TLS versions, CAs, client certificates, basic auth and reloads as configured; Prometheus scrapes through TLS with basic auth"
