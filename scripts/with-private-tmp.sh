#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Usage: with-private-tmp.sh [--keep DIR]... [--] COMMAND [ARGS...]
# Runs a command with a private, empty /tmp: a tmpfs mounted in a mount
# namespace of its own, so that tests which look at what appears in /tmp
# (such as the difference images "/tmp/diff-SECONDS.png") see nothing of
# other processes on the machine and leave nothing there.
# The working directory and each --keep DIR (the build tree, say) stay
# visible: those lying under /tmp are bound back into the private one at
# their own paths, so a checkout or build tree under /tmp still runs.
# Needs root, or unprivileged user namespaces; otherwise the command is not
# run and the exit status is 77 (ctest's SKIP_RETURN_CODE) with the reason.
set -euo pipefail
if [ "${WITH_PRIVATE_TMP_INSIDE:-}" != 1 ]; then
  for ns in "--mount" "--user --map-root-user --mount"; do
    # shellcheck disable=SC2086
    if unshare $ns --propagation private true 2>/dev/null; then
      # shellcheck disable=SC2086
      exec unshare $ns --propagation private env WITH_PRIVATE_TMP_INSIDE=1 "$0" "$@"
    fi
  done
  echo "with-private-tmp: skipped: no private /tmp can be made here (unshare --mount needs root or user namespaces)"
  exit 77
fi
unset WITH_PRIVATE_TMP_INSIDE

work_dir=$(pwd -P)
keep=("$work_dir")
while [ $# -gt 0 ]; do
  case "$1" in
    --keep)
      [ $# -ge 2 ] || { echo "with-private-tmp: --keep needs a directory" >&2; exit 2; }
      keep+=("$2")
      shift 2
      ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "with-private-tmp: no command given" >&2; exit 2; }

# The directories under /tmp to bring back, by their real paths, outermost
# first; one inside another comes back with it.
tmp_real=$(realpath /tmp)
under_tmp=()
for dir in "${keep[@]}"; do
  real=$(realpath -e "$dir") || { echo "with-private-tmp: no such directory: $dir" >&2; exit 2; }
  case "$real/" in
    "$tmp_real/")
      echo "with-private-tmp: skipped: $dir is /tmp itself, which cannot be made private around it"
      exit 77
      ;;
    "$tmp_real"/*) under_tmp+=("${real#"$tmp_real"/}") ;;
  esac
done
if [ ${#under_tmp[@]} -gt 0 ]; then
  mapfile -t under_tmp < <(printf '%s\n' "${under_tmp[@]}" | LC_ALL=C sort -u)
fi

# The old /tmp stays reachable through this descriptor once the tmpfs
# covers it; the binds take their source from there.
exec 9<"$tmp_real"
if ! mount -t tmpfs -o mode=1777,size=512m tmpfs "$tmp_real" 2>/dev/null; then
  echo "with-private-tmp: skipped: cannot mount a tmpfs on /tmp in the new namespace"
  exit 77
fi
bound=()
for rel in ${under_tmp[@]+"${under_tmp[@]}"}; do
  inside=0
  for outer in ${bound[@]+"${bound[@]}"}; do
    case "$rel/" in "$outer"/*) inside=1 ;; esac
  done
  [ "$inside" = 1 ] && continue
  mkdir -p "$tmp_real/$rel"
  # --no-canonicalize: the source is the descriptor's old /tmp, which a
  # resolved path would name as the new, empty one.
  if ! mount --no-canonicalize --bind "/proc/self/fd/9/$rel" "$tmp_real/$rel"; then
    echo "with-private-tmp: cannot keep /tmp/$rel visible in the private /tmp" >&2
    exit 1
  fi
  bound+=("$rel")
done
exec 9<&-
# Back into the working directory as bound (the shell's handle on it is
# still the hidden one).
cd "$work_dir"
exec "$@"
