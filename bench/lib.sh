# Shared pieces of bench/run and bench/profile: packages, the Release build, a
# throwaway CA and a local nginx that answers as the service would. Sourced, not run.

# A failing step inside $(...) must stop the script too.
shopt -s inherit_errexit

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(cd "$bench_dir/.." && pwd)
py=/usr/bin/python3

say() { printf '%s\n' "$*" >&2; }
die() { say "bench: $*"; exit 1; }

# Installs the Debian packages that provide the given commands, when one is missing.
# Arguments are command:package pairs; a package list "a|b" tries a, then b.
need_commands() {
  local missing=() pair cmd pkgs
  for pair in "$@"; do
    cmd=${pair%%:*}
    pkgs=${pair#*:}
    command -v "$cmd" >/dev/null 2>&1 || missing+=("$pkgs")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  local sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  say "bench: installing ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  # A freshly installed nginx must not start the system-wide server on port 80: the
  # benchmark runs its own. Debian's policy-rc.d hook says so while the install runs.
  local policy=/usr/sbin/policy-rc.d placed_policy=0
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
    "${sudo[@]}" chmod 755 "$policy"
    placed_policy=1
  fi
  local pkg status=0
  for pkgs in "${missing[@]}"; do
    for pkg in ${pkgs//|/ }; do
      if "${sudo[@]}" apt-get install -y -qq --no-install-recommends "$pkg" >/dev/null; then
        break
      fi
    done
  done
  [[ $placed_policy -eq 0 ]] || "${sudo[@]}" rm -f "$policy"
  for pair in "$@"; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || { say "bench: ${pair%%:*} is still missing"; status=1; }
  done
  return $status
}

# Builds the optimised program in its own build directory; prints its path. The source is
# the checkout, or the tree in $source_dir when that is set.
build_release() {
  local build=$1
  shift
  "$repo_dir/scripts/setup" >&2 || die "scripts/setup failed"
  cmake -S "${source_dir:-$repo_dir}" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@" >/dev/null ||
    die "configuring the build in $build failed"
  cmake --build "$build" --target tolvex >&2 || die "building tolvex in $build failed"
  printf '%s\n' "$build/tolvex"
}

# Clears what would change how either client connects or what it trusts.
clean_environment() {
  unset SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE CURL_HOME
  unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy
  unset TOLVEX_API_URL NO_COLOR
  export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config LC_ALL=C.UTF-8
  mkdir -p "$HOME"
}

free_port() {
  "$py" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# A throwaway CA, a server certificate for 127.0.0.1 signed by it, and the two
# system-size trust stores with that CA added: a bundle file and a hashed directory.
make_trust() {
  local d=$work/tls
  mkdir -p "$d/hashed"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=tolvex bench CA" -keyout "$d/ca.key" -out "$d/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -subj "/CN=127.0.0.1" -keyout "$d/server.key" -out "$d/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$d/ext.cnf"
  openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial \
    -days 2 -extfile "$d/ext.cnf" -out "$d/server.pem" 2>/dev/null
  # A lone unrelated CA: lets curl read a directory without also reading its default bundle.
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=unrelated CA" -keyout "$d/other-ca.key" -out "$d/other-ca.pem" 2>/dev/null
  local system_bundle=/etc/ssl/certs/ca-certificates.crt
  [[ -r $system_bundle ]] || die "no system CA bundle at $system_bundle (package ca-certificates)"
  cat "$system_bundle" "$d/ca.pem" >"$d/big-bundle.pem"
  local f
  for f in /etc/ssl/certs/*.pem; do
    cp -L "$f" "$d/hashed/" 2>/dev/null || true
  done
  cp "$d/ca.pem" "$d/hashed/tolvex-bench-ca.pem"
  openssl rehash "$d/hashed" 2>/dev/null
  ca=$d/ca.pem
  other_ca=$d/other-ca.pem
  big_bundle=$d/big-bundle.pem
  hashed_dir=$d/hashed
  bundle_certs=$(grep -c 'BEGIN CERTIFICATE' "$big_bundle")
  hashed_certs=$(find "$hashed_dir" -maxdepth 1 -type l | wc -l)
}

# The fake account the program signs in with.
write_config() {
  mkdir -p "$XDG_CONFIG_HOME/tolvex"
  (umask 077 && printf 'owner_key = "bench-owner-key"\nslug = "bench"\naccount_id = "acct-bench"\n' \
    >"$XDG_CONFIG_HOME/tolvex/config.toml")
}

# Starts nginx on a free loopback port with canned answers; sets base_url, nginx_port and
# nginx_pid. Static answers live in $work/www/kv/bench/; a push to a queue is always taken.
start_nginx() {
  local d=$work/nginx
  mkdir -p "$d/tmp" "$work/www/kv/bench"
  local port
  port=$(free_port)
  cat >"$d/nginx.conf" <<EOF
daemon off;
master_process on;
worker_processes 1;
user $(id -un) $(id -gn);
pid $d/nginx.pid;
error_log $d/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $d/tmp/body;
  proxy_temp_path $d/tmp/proxy;
  fastcgi_temp_path $d/tmp/fastcgi;
  uwsgi_temp_path $d/tmp/uwsgi;
  scgi_temp_path $d/tmp/scgi;
  keepalive_timeout 120s;
  keepalive_requests 1000000;
  sendfile on;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $work/tls/server.pem;
    ssl_certificate_key $work/tls/server.key;
    # What nginx 1.23.4 and later offer by default; 1.22 stops at TLS 1.2, a round trip more.
    ssl_protocols TLSv1.2 TLSv1.3;
    default_type application/json;
    location = /tools/hash {
      return 200 '{"algorithm":"sha256","hex":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}';
    }
    location /kv/bench/ {
      if (\$http_authorization != "Bearer bench-owner-key") { return 401 'invalid credential'; }
      root $work/www;
    }
    location /queue/bench/push/ {
      if (\$http_authorization != "Bearer bench-owner-key") { return 401 'invalid credential'; }
      return 200 '{"depth":1,"ok":true}';
    }
  }
}
EOF
  nginx -p "$d" -c "$d/nginx.conf" -e "$d/error.log" &
  nginx_pid=$!
  nginx_port=$port
  base_url=https://127.0.0.1:$port
  local i
  for i in $(seq 100); do
    if curl -q -sS -o /dev/null --cacert "$ca" "$base_url/kv/bench/k" -H 'authorization: Bearer bench-owner-key' 2>/dev/null; then
      return 0
    fi
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.05
  done
  cat "$d/error.log" >&2 2>/dev/null || true
  die "nginx did not come up on $base_url"
}

# stop_by_pid PID: ends a process this script started, and waits for it.
stop_by_pid() {
  if [[ -n $1 ]] && kill -0 "$1" 2>/dev/null; then
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}

stop_nginx() {
  stop_by_pid "${nginx_pid:-}"
  nginx_pid=
}

# start_relay DELAY_MS: starts relay.py in front of nginx, DELAY_MS each way; sets relay_url,
# relay_pid and relay_counts (the file holding how many connections it has accepted).
start_relay() {
  local port i
  port=$(free_port)
  relay_counts=$work/relay.count
  rm -f "$relay_counts"
  "$py" "$bench_dir/relay.py" --port "$port" --target "$nginx_port" --delay-ms "$1" --count-file "$relay_counts" &
  relay_pid=$!
  relay_url=https://127.0.0.1:$port
  for i in $(seq 100); do
    [[ -s $relay_counts ]] && return 0
    kill -0 "$relay_pid" 2>/dev/null || break
    sleep 0.05
  done
  die "the relay did not come up on port $port"
}

stop_relay() {
  stop_by_pid "${relay_pid:-}"
  relay_pid=
}

# Removes the scratch directory after stopping what runs from it.
cleanup() {
  stop_relay
  stop_nginx
  [[ -n ${work:-} && -d $work ]] && rm -rf "$work"
}
