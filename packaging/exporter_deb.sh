#!/usr/bin/env bash
# Builds pexu-exporter's Debian package from a build folder into FOLDER and
# prints the package's path:
#
#   /usr/bin/pexu-exporter, its man page,   the install component pexu_exporter
#   /usr/share/doc/pexu-exporter/copyright  of the build (stripped)
#   and changelog.gz
#   /usr/share/lintian/overrides/pexu-exporter
#                                           why the configuration is 0640
#   /lib/systemd/system/pexu-exporter.service
#   /etc/pexu-exporter/web-config.yml       the example web configuration (TLS,
#                                           logins), all commented out, mode 0640
#   /etc/pexu-exporter/pexu-exporter.yml    the example configuration, mode
#                                           0640 (a conffile, like every file
#                                           under /etc in the package)
#   /usr/share/pexu-exporter/               the monitoring mixin: alerts.yml,
#                                           rules.yml, dashboards/pexu-fleet.json,
#                                           alertmanager.yml; for many sites
#                                           sites/agent.yml (a site's
#                                           Prometheus agent) and
#                                           sites/vmalert.service (the centre's)
#   postinst, prerm, postrm, control        from the build's pexu-exporter-deb/
#                                           (its version, maintainer, default key)
#
# The Depends line is dpkg-shlibdeps' for the program, with adduser for the
# postinst. Every file is owned by root; the postinst gives the
# configuration its group.
#
# Usage: packaging/exporter_deb.sh BUILD_DIR FOLDER
# Needs cmake, dpkg-dev (dpkg-shlibdeps) and binutils (readelf).
set -euo pipefail

build=${1:?usage: exporter_deb.sh BUILD_DIR FOLDER}
out=${2:?usage: exporter_deb.sh BUILD_DIR FOLDER}
packaging=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
control_dir=$build/pexu-exporter-deb
[[ -f $control_dir/control ]] || {
  echo "exporter_deb: $build has no pexu-exporter-deb/control (is pexu-exporter part of that build?)" >&2
  exit 1
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
stage=$tmp/root

# The files, as installed.
if ! cmake --install "$build" --component pexu_exporter --prefix "$stage/usr" --strip \
  >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log" >&2
  echo "exporter_deb: cmake --install $build --component pexu_exporter failed" >&2
  exit 1
fi
[[ -x $stage/usr/bin/pexu-exporter ]] || {
  echo "exporter_deb: the build installed no bin/pexu-exporter (is it built?)" >&2
  exit 1
}
install -D -m 0644 "$packaging/pexu-exporter.service" "$stage/lib/systemd/system/pexu-exporter.service"
install -D -m 0640 "$packaging/pexu-exporter.yml" "$stage/etc/pexu-exporter/pexu-exporter.yml"
install -D -m 0640 "$packaging/web-config.yml" "$stage/etc/pexu-exporter/web-config.yml"
mixin=$packaging/../mixin
install -D -m 0644 -t "$stage/usr/share/pexu-exporter" "$mixin/alerts.yml" "$mixin/rules.yml" \
  "$mixin/alertmanager.yml"
install -D -m 0644 -t "$stage/usr/share/pexu-exporter/sites" "$mixin/sites/agent.yml" \
  "$mixin/sites/vmalert.service"
install -D -m 0644 -t "$stage/usr/share/pexu-exporter/dashboards" "$mixin/dashboards/pexu-fleet.json"
install -D -m 0644 "$packaging/pexu-exporter.lintian-overrides" \
  "$stage/usr/share/lintian/overrides/pexu-exporter"
find "$stage" -type d -exec chmod 0755 {} +

# Depends: what dpkg-shlibdeps works out from the shared libraries the
# program loads. It wants a debian/control to read, of no matter here.
mkdir -p "$tmp/shlibs/debian"
touch "$tmp/shlibs/debian/control"
# Its warning that the program is not yet where the package builder of
# Debian would have put it is of no matter either.
if ! shlibs=$(cd "$tmp/shlibs" && dpkg-shlibdeps -O "$stage/usr/bin/pexu-exporter" 2>"$tmp/shlibdeps.log"); then
  cat "$tmp/shlibdeps.log" >&2
  echo "exporter_deb: dpkg-shlibdeps failed" >&2
  exit 1
fi
grep -v "binaries to analyze should already be installed" "$tmp/shlibdeps.log" >&2 || true
shlibs=${shlibs#shlibs:Depends=}
# A program linked with packed relative relocations (DT_RELR) needs the
# loader of glibc 2.36 or later, which dpkg-shlibdeps does not count.
if readelf -d "$stage/usr/bin/pexu-exporter" | grep -q '(RELR)'; then
  shlibs=$(sed -E 's/libc6 \(>= [0-9.]+\)/libc6 (>= 2.36)/' <<<"$shlibs")
  [[ $shlibs == *"libc6 (>= 2.36)"* ]] || shlibs="libc6 (>= 2.36), $shlibs"
fi

# The control files. Installed-Size counts, as dpkg-gencontrol does, each file's size in KiB
# rounded up and one KiB for each folder.
installed_size=$(find "$stage" -mindepth 1 -printf '%y %s\n' |
  awk '$1 == "d" { kib += 1; next } { kib += int(($2 + 1023) / 1024) } END { print kib }')
control=$(<"$control_dir/control")
control=${control//'${Architecture}'/"$(dpkg --print-architecture)"}
control=${control//'${Installed-Size}'/"$installed_size"}
control=${control//'${shlibs:Depends}'/"$shlibs"}
mkdir -p "$stage/DEBIAN"
printf '%s\n' "$control" >"$stage/DEBIAN/control"
(cd "$stage" && find etc -type f | sed 's|^|/|' | sort) >"$stage/DEBIAN/conffiles"
(cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | LC_ALL=C sort |
  xargs md5sum) >"$stage/DEBIAN/md5sums"
install -m 0755 "$control_dir/postinst" "$control_dir/prerm" "$control_dir/postrm" "$stage/DEBIAN/"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/conffiles" "$stage/DEBIAN/md5sums"

version=$(sed -n 's/^Version: //p' "$stage/DEBIAN/control")
arch=$(sed -n 's/^Architecture: //p' "$stage/DEBIAN/control")
mkdir -p "$out"
deb=$(cd "$out" && pwd)/pexu-exporter_${version}_$arch.deb
dpkg-deb --root-owner-group --build "$stage" "$deb" >/dev/null
echo "$deb"
