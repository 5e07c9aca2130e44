#!/usr/bin/env bash
# Runs a command with a private, empty /tmp: a tmpfs mounted in a mount
# namespace of its own, so that tests which look at what appears in /tmp
# (such as the difference images "/tmp/diff-SECONDS.png") see nothing of
# other processes on the machine and leave nothing there.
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
if ! mount -t tmpfs -o mode=1777,size=512m tmpfs /tmp 2>/dev/null; then
  echo "with-private-tmp: skipped: cannot mount a tmpfs on /tmp in the new namespace"
  exit 77
fi
exec "$@"
