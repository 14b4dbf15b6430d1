# What the download benchmarks share; sourced by them from the source tree's root: missing
# Debian packages installed, tunebasket-fetch built, a work folder removed at exit together
# with the nginx started in it, a random file to serve.

# bench_install COMMAND:PACKAGE ...: installs the packages whose command is missing.
bench_install() {
  local need=() tool
  for tool in "$@"; do
    command -v "${tool%%:*}" >/dev/null 2>&1 || need+=("${tool##*:}")
  done
  [ "${#need[@]}" -gt 0 ] || return 0
  local sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
}

# bench_build_fetch BUILD_DIR: builds tunebasket-fetch there and sets $fetch to it.
bench_build_fetch() {
  if [ ! -f "$1/CMakeCache.txt" ]; then
    cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$1" --target tunebasket-fetch >/dev/null
  fetch=$(realpath "$1/app/tunebasket-fetch")
}

# bench_work NAME: sets $work to a new folder with files/, temp/ and out/, removed at exit.
bench_work() {
  work=$(mktemp -d "/tmp/tb-$1-XXXXXX")
  nginx_pid=""
  trap 'bench_cleanup' EXIT
  mkdir -p "$work/files" "$work/temp" "$work/out"
}
bench_cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}

# bench_song SIZE_MIB: a random $work/files/song.m4a; sets $expected to its sha256.
bench_song() {
  echo "== preparing a $1 MiB file"
  head -c "$(($1 * 1024 * 1024))" /dev/urandom > "$work/files/song.m4a"
  expected=$(sha256sum "$work/files/song.m4a" | cut -d' ' -f1)
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# bench_nginx HTTP_DIRECTIVES SERVER_BLOCKS PROBE_PORT: starts nginx in $work with these
# lines inside its http block and waits until PROBE_PORT serves the song.
bench_nginx() {
  cat > "$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 256; }
http {
  $1
  sendfile on;
  client_body_temp_path $work/temp; proxy_temp_path $work/temp; fastcgi_temp_path $work/temp;
  uwsgi_temp_path $work/temp; scgi_temp_path $work/temp;
  $2
}
CONF
  nginx -c "$work/nginx.conf" -p "$work" -e "$work/error.log" &
  nginx_pid=$!
  for _ in $(seq 100); do
    curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$3/song.m4a" && break
    sleep 0.05
  done
}
