#!/usr/bin/env bash
# Checks pexu-exporter's Debian package (scripts/release.sh puts it in
# dist/): its control fields; its Depends line (dpkg-shlibdeps') against the
# libraries and the glibc version the packaged program needs, and adduser
# for the postinst; its files with their modes and owners; its conffiles,
# maintainer scripts and md5sums; the systemd unit's lines that run and
# confine the service, and `systemd-analyze verify` where systemd is
# installed; the example configuration, which holds no key and which the
# packaged program loads; the monitoring mixin (its rules and the site
# agent's configuration checked by promtool, its alertmanager.yml by
# amtool, where they are installed); the man page; --version against the
# package's version; and that lintian finds nothing in the package.
#
# With --install (as root) it then installs the package with apt-get and
# checks what the postinst made: the system user, the group and modes of
# the configuration and of the key file, the enabled unit. It runs the
# installed exporter as that user, checks the configuration, serves on a
# loopback address of its own and probes a pexu-sim on another once, with
# the key the package wrote. A reinstall keeps an operator's key file; a
# remove leaves no dangling enable link, and an install after it enables the
# service again. Last it purges the package and checks that the files the package made are
# gone. The package is purged however the script ends, and the system user
# removed again if the script's install made it.
#
# The simulator is $PEXU_SIM or, without it, the pexu-sim of the
# pexu-remote package in the folder of DEB.
#
# Usage: packaging/exporter_deb_test.sh DEB [--install]
# Needs dpkg (dpkg-deb, dpkg -S), binutils (readelf), ldd, man (man-db),
# groff (groff-base) and jq; systemd-analyze and promtool are used where
# they are installed; with --install also apt-get, curl, setpriv
# (util-linux) and root. Not registered with CTest: it changes the system
# when asked to install.
set -euo pipefail

source "$(dirname "$0")/deb_checks.sh"
begin_package_test exporter_deb_test.sh "$@"

user=pexu-exporter
config=/etc/pexu-exporter/pexu-exporter.yml
key_file=/etc/pexu-exporter/device.key
unit_path=/lib/systemd/system/pexu-exporter.service
# Loopback addresses of this test alone: the C++ tests take theirs from
# 127.10.0.0 to 127.249.255.255.
exporter_address=127.252.83.1
sim_address=127.252.83.2

# --------------------------------------------------------- control fields
echo "checking $(basename "$deb")"
field() { dpkg-deb -f "$deb" "$1"; }
version=$(field Version)
while read -r name pattern; do
  [[ $(field "$name") == $pattern ]] || fail "$name is '$(field "$name")', not $pattern"
done <<EOF
Package pexu-exporter
Version 2.1.*
Architecture $(dpkg --print-architecture)
Section net
Priority optional
Maintainer ?*<?*@?*>
Installed-Size [1-9]*
Suggests prometheus
EOF
[[ $(basename "$deb") == "pexu-exporter_${version}_$(field Architecture).deb" ]] ||
  fail "the file is not named pexu-exporter_VERSION_ARCH.deb"
description=$(field Description)
[[ $(head -1 <<<"$description") == "Prometheus exporter for PEXU counting devices" ]] ||
  fail "Description's synopsis: $(head -1 <<<"$description")"
(($(wc -l <<<"$description") > 3)) || fail "Description has no long text"

# ---------------------------------------------------------------- Depends
depends=$(field Depends)
echo "Depends: $depends"
names=$(depend_names "$depends")
# The libraries of Debian it links, and the one C++ runtime they all load.
for wanted in libc6 adduser 'libboost-url[0-9.]*' 'libc-ares2' 'libprometheus-cpp-core[0-9.]*' \
  'libyaml-cpp[0-9.]*' 'libstdc\+\+6'; do
  grep -qEx "$wanted" <<<"$names" || fail "Depends names no $wanted"
done
if grep -q '^libwx' <<<"$names"; then fail "Depends names a wxWidgets package"; fi

dpkg-deb -x "$deb" "$tmp/root"
program=$tmp/root/usr/bin/pexu-exporter
check_libc_version "$depends" "$program"
check_libraries_depended_on "$depends" "$program"
grep -q ', stripped' <<<"$(file -b "$program")" || fail "the packaged pexu-exporter is not stripped"

# --------------------------------------------------------------- contents
# Every file with its mode and owner; every folder 0755 root/root.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $NF }' | sort -k3)
expected_files="-rw-r----- root/root ./etc/pexu-exporter/pexu-exporter.yml
-rw-r----- root/root ./etc/pexu-exporter/web-config.yml
-rw-r--r-- root/root ./lib/systemd/system/pexu-exporter.service
-rwxr-xr-x root/root ./usr/bin/pexu-exporter
-rw-r--r-- root/root ./usr/share/doc/pexu-exporter/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/pexu-exporter/copyright
-rw-r--r-- root/root ./usr/share/lintian/overrides/pexu-exporter
-rw-r--r-- root/root ./usr/share/man/man1/pexu-exporter.1.gz
-rw-r--r-- root/root ./usr/share/pexu-exporter/alertmanager.yml
-rw-r--r-- root/root ./usr/share/pexu-exporter/alerts.yml
-rw-r--r-- root/root ./usr/share/pexu-exporter/dashboards/pexu-fleet.json
-rw-r--r-- root/root ./usr/share/pexu-exporter/rules.yml
-rw-r--r-- root/root ./usr/share/pexu-exporter/sites/agent.yml
-rw-r--r-- root/root ./usr/share/pexu-exporter/sites/vmalert.service"
[[ $files == "$expected_files" ]] || fail "the package's files are:
$files
  not:
$expected_files"
odd_folders=$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")')
[[ -z $odd_folders ]] || fail "folders not 0755 root/root: $odd_folders"

# ------------------------------------------------------- control archive
dpkg-deb -e "$deb" "$tmp/control"
[[ $(cat "$tmp/control/conffiles") == "$config"$'\n'/etc/pexu-exporter/web-config.yml ]] ||
  fail "conffiles: $(cat "$tmp/control/conffiles")"
for script in postinst prerm postrm; do
  path=$tmp/control/$script
  [[ -f $path ]] || { fail "no $script"; continue; }
  [[ $(stat -c %a "$path") == 755 ]] || fail "$script has mode $(stat -c %a "$path")"
  [[ $(head -1 "$path") == '#!/bin/sh' ]] || fail "$script does not start with #!/bin/sh"
  grep -qx 'set -e' "$path" || fail "$script does not set -e"
  sh -n "$path" || fail "$script does not parse"
done
(cd "$tmp/root" && md5sum --quiet -c "$tmp/control/md5sums") >/dev/null 2>&1 ||
  fail "md5sums do not match the files"
[[ $(wc -l <"$tmp/control/md5sums") == $(wc -l <<<"$expected_files") ]] ||
  fail "md5sums does not list every file of the package"

# -------------------------------------------------------------- the unit
unit=$tmp/root$unit_path
# The lines that run the service and confine it, each exactly once.
while read -r line; do
  [[ $(grep -cxF -- "$line" "$unit") == 1 ]] || fail "the unit lacks the line $line"
done <<'EOF'
User=pexu-exporter
Group=pexu-exporter
ExecStart=/bin/sh -c 'web=/etc/pexu-exporter/web-config.yml; if [ -e "$$web" ]; then set -- "--web.config.file=$$web"; fi; exec /usr/bin/pexu-exporter --config.file=/etc/pexu-exporter/pexu-exporter.yml "$$@"'
ExecReload=/bin/kill -HUP $MAINPID
Restart=on-failure
StartLimitIntervalSec=120s
StartLimitBurst=5
LimitNOFILE=65536
NoNewPrivileges=true
CapabilityBoundingSet=
ProtectSystem=strict
ProtectHome=true
ReadOnlyPaths=/etc/pexu-exporter
PrivateTmp=true
PrivateDevices=true
ProtectKernelTunables=true
ProtectKernelModules=true
ProtectKernelLogs=true
ProtectControlGroups=true
RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX
RestrictNamespaces=true
LockPersonality=true
MemoryDenyWriteExecute=true
SystemCallArchitectures=native
WantedBy=multi-user.target
EOF
# systemd's own reading of it: every key known, every value valid. The
# program it names is the packaged one, as /usr/bin/pexu-exporter is not
# installed yet; the man page is looked up after the install.
if command -v systemd-analyze >/dev/null; then
  sed "s|^ExecStart=/usr/bin/pexu-exporter |ExecStart=$program |" "$unit" >"$tmp/pexu-exporter.service"
  if ! systemd-analyze verify --man=no "$tmp/pexu-exporter.service" >"$tmp/verify.log" 2>&1 ||
    [[ -s $tmp/verify.log ]]; then
    fail "systemd-analyze verify: $(cat "$tmp/verify.log")"
  fi
else
  echo "note: no systemd-analyze; the unit's lines are checked, not its syntax"
fi

# ------------------------------------------------------------ the mixin
# The rules as shipped load in Prometheus' checker, and the dashboard is
# JSON; the examples for many sites check in amtool and promtool.
share=$tmp/root/usr/share/pexu-exporter
if command -v promtool >/dev/null; then
  promtool check rules "$share/alerts.yml" "$share/rules.yml" >"$tmp/rules.out" 2>&1 ||
    fail "the packaged rules do not check: $(cat "$tmp/rules.out")"
  promtool check config "$share/sites/agent.yml" >"$tmp/agent.out" 2>&1 ||
    fail "the packaged site agent's configuration does not check: $(cat "$tmp/agent.out")"
else
  echo "note: no promtool; the packaged rules are not checked"
fi
if command -v amtool >/dev/null; then
  amtool check-config "$share/alertmanager.yml" >"$tmp/amtool.out" 2>&1 ||
    fail "the packaged alertmanager.yml does not check: $(cat "$tmp/amtool.out")"
else
  echo "note: no amtool; the packaged alertmanager.yml is not checked"
fi
jq empty "$share/dashboards/pexu-fleet.json" 2>"$tmp/jq.err" ||
  fail "the packaged dashboard is no JSON: $(cat "$tmp/jq.err")"

# ------------------------------------------- example configuration, man page
example=$tmp/root$config
if grep -qE '^[^#]*\bkey:' "$example"; then fail "the example configuration holds a key"; fi
grep -qE "^ +key_file: $key_file\$" "$example" || fail "the example configuration names no key_file $key_file"
# The packaged program loads it, with the key file put elsewhere.
printf '7093-5816-9027-6358\n' >"$tmp/device.key"
chmod 0600 "$tmp/device.key"
sed "s|$key_file|$tmp/device.key|" "$example" >"$tmp/example.yml"
chmod 0600 "$tmp/example.yml"
status=0
"$program" --config.file="$tmp/example.yml" --config.check --config.check-user=root \
  >"$tmp/check.out" 2>&1 || status=$?
((status == 0)) || fail "the example configuration does not load (status $status): $(cat "$tmp/check.out")"
check_version_line "$program" pexu-exporter "$version"
MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$tmp/root/usr/share/man/man1/pexu-exporter.1.gz" \
  >"$tmp/man.out" 2>"$tmp/man.err" || fail "man -l pexu-exporter.1.gz failed"
[[ ! -s $tmp/man.err ]] || fail "pexu-exporter.1 renders with warnings: $(cat "$tmp/man.err")"
grep -q '^ *pexu-exporter - ' "$tmp/man.out" || fail "pexu-exporter.1: no NAME line"

# ---------------------------------------------------------------- lintian
check_lintian "$deb"

if ((failed)); then exit 1; fi
echo "deb: control fields, Depends, contents, unit, configuration and lintian are as expected"
[[ -n $install ]] || exit 0

# ------------------------------------------------------ install and purge
if [[ $(id -u) != 0 ]]; then
  echo "FAIL: --install needs root" >&2
  exit 1
fi
if dpkg-query -W -f='${Status}' pexu-exporter 2>/dev/null | grep -q 'ok installed\|config-files'; then
  echo "FAIL: a pexu-exporter package is installed already; not touching it" >&2
  exit 1
fi
sim=${PEXU_SIM:-}
if [[ -z $sim ]]; then
  remote_debs=("$(dirname "$deb")"/pexu-remote_*.deb)
  [[ -f ${remote_debs[0]} ]] || { echo "FAIL: no pexu-remote package beside $deb, and no PEXU_SIM" >&2; exit 1; }
  dpkg-deb -x "${remote_debs[0]}" "$tmp/remote"
  sim=$tmp/remote/usr/bin/pexu-sim
fi
[[ -x $sim ]] || { echo "FAIL: no pexu-sim at $sim" >&2; exit 1; }
user_existed=
getent passwd "$user" >/dev/null && user_existed=1

cp "$deb" "$tmp/pexu-exporter.deb"
# apt-get waits for the dpkg lock (another install may hold it) up to this
# many seconds before it gives up.
apt_options=(-y -qq -o DPkg::Lock::Timeout=300)
apt() {
  DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}" "$@" >"$tmp/apt.log" 2>&1 || {
    cat "$tmp/apt.log" >&2
    fail "apt-get $*"
    return 1
  }
}
# From here on the package is purged, the processes started are stopped and
# a user the package made is removed, however the script ends.
installed= sim_pid= exporter_pid=
finish() {
  [[ -n $exporter_pid ]] && kill "$exporter_pid" 2>/dev/null
  [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null
  if [[ -n $installed ]]; then
    installed=
    apt purge pexu-exporter || true
  fi
  if [[ -z $user_existed ]] && getent passwd "$user" >/dev/null; then
    userdel "$user" 2>/dev/null || true
    groupdel "$user" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
finish_on_exit
installed=1
apt install "$tmp/pexu-exporter.deb" || exit 1

# What the postinst made.
IFS=: read -r _ _ uid _ _ home shell < <(getent passwd "$user") || true
[[ -n ${uid:-} ]] || fail "no user $user"
((${uid:-0} > 0 && ${uid:-0} < 1000)) || fail "$user has uid ${uid:-none}, not a system user's"
[[ ${shell:-} == /usr/sbin/nologin ]] || fail "$user has the shell ${shell:-none}"
[[ ! -e ${home:-/} ]] || fail "$user has the home ${home:-none}, which exists"
[[ $(id -gn "$user" 2>/dev/null) == "$user" ]] || fail "$user's group is not $user"
for file in "$config" "$key_file"; do
  [[ $(stat -c '%a %U %G' "$file" 2>&1) == "640 root $user" ]] ||
    fail "$file: $(stat -c '%a %U %G' "$file" 2>&1), not 640 root $user"
done
grep -qxE '.{4}-.{4}-.{4}-.{4}' "$key_file" || fail "$key_file holds no key text"
[[ $(readlink /etc/systemd/system/multi-user.target.wants/pexu-exporter.service) == "$unit_path" ]] ||
  fail "the unit is not enabled (no multi-user.target.wants link)"
if command -v systemd-analyze >/dev/null; then
  if ! systemd-analyze verify "$unit_path" >"$tmp/verify.log" 2>&1 || [[ -s $tmp/verify.log ]]; then
    fail "systemd-analyze verify $unit_path: $(cat "$tmp/verify.log")"
  fi
fi

# The installed exporter as its user: the configuration checks, the server
# serves and a probe with the package's key succeeds.
as_user=(setpriv --reuid="$user" --regid="$user" --init-groups --no-new-privs --)
status=0
"${as_user[@]}" /usr/bin/pexu-exporter --config.file="$config" --config.check \
  >"$tmp/check.out" 2>&1 || status=$?
((status == 0)) || fail "--config.check as $user: status $status: $(cat "$tmp/check.out")"
# As root, --config.check reads the files as the service's user too.
status=0
/usr/bin/pexu-exporter --config.file="$config" --config.check >"$tmp/check.out" 2>&1 || status=$?
((status == 0)) || fail "--config.check as root: status $status: $(cat "$tmp/check.out")"

sim_pid=$("$sim" --background --listen "$sim_address" 2>"$tmp/sim.log") || {
  cat "$tmp/sim.log" >&2
  fail "pexu-sim did not start on $sim_address"
  exit 1
}
"${as_user[@]}" /usr/bin/pexu-exporter --config.file="$config" \
  --web.listen-address="$exporter_address:9830" 2>"$tmp/exporter.log" &
exporter_pid=$!
base=http://$exporter_address:9830
for _ in $(seq 200); do
  curl -sf -o /dev/null "$base/-/healthy" && break
  kill -0 "$exporter_pid" 2>/dev/null || break
  sleep 0.05
done
curl -sS -o "$tmp/probe.out" -w '%{http_code}\n' --max-time 60 \
  "$base/probe?target=$sim_address&module=default" >"$tmp/probe.status" 2>&1 || true
[[ $(cat "$tmp/probe.status") == 200 ]] || fail "the probe answered $(cat "$tmp/probe.status")"
for line in 'pexu_probe_success 1' 'pexu_interface_version 2'; do
  grep -qx "$line" "$tmp/probe.out" || fail "the probe's metrics lack '$line': $(cat "$tmp/probe.out")"
done
kill -TERM "$exporter_pid"
status=0
wait "$exporter_pid" || status=$?
exporter_pid=
((status == 0)) || fail "the exporter exited $status on SIGTERM: $(cat "$tmp/exporter.log")"
kill "$sim_pid" && sim_pid=

# A reinstall (as an upgrade does) keeps the operator's key and settings.
printf '1111-2222-3333-4444\n' >"$key_file"
chmod 0600 "$key_file"
apt install --reinstall "$tmp/pexu-exporter.deb" || true
[[ $(cat "$key_file") == 1111-2222-3333-4444 && $(stat -c %a "$key_file") == 600 ]] ||
  fail "a reinstall changed the operator's key file"
[[ $(stat -c '%a %G' "$config") == "640 $user" ]] || fail "after a reinstall $config is $(stat -c '%a %G' "$config")"

# Removed (not purged), the package leaves no enable link dangling, and
# keeps the operator's key and settings.
wants_link=/etc/systemd/system/multi-user.target.wants/pexu-exporter.service
apt remove pexu-exporter || true
[[ ! -e $wants_link && ! -L $wants_link ]] || fail "apt-get remove left $wants_link behind"
[[ -f $key_file && -f $config ]] || fail "apt-get remove took the key file or the configuration"
dangling=$(find /etc/systemd/system -xtype l 2>/dev/null | grep pexu-exporter || true)
[[ -z $dangling ]] || fail "dangling links after apt-get remove: $dangling"

# Installed again, the service is enabled again, as on a first install.
apt install "$tmp/pexu-exporter.deb" || true
[[ $(readlink "$wants_link") == "$unit_path" ]] ||
  fail "the unit is not enabled again after a remove and an install"
[[ $(cat "$key_file") == 1111-2222-3333-4444 ]] || fail "the remove and install changed the key file"

# Purged, the package leaves none of its files behind.
installed=
apt purge pexu-exporter || true
if dpkg-query -W -f='${Status}' pexu-exporter 2>/dev/null | grep -q 'installed\|config-files'; then
  fail "pexu-exporter is still known to dpkg after the purge"
fi
for path in /etc/pexu-exporter /usr/bin/pexu-exporter "$unit_path" \
  /etc/systemd/system/multi-user.target.wants/pexu-exporter.service; do
  [[ ! -e $path && ! -L $path ]] || fail "$path left behind by the purge"
done

if ((failed)); then exit 1; fi
echo "deb: installed, ran as $user, probed, reinstalled and purged"
