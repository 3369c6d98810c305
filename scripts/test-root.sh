# test-root.sh : sourced by the test commands. Makes the root of the tests'
# files for this run (LUMORA_TEST_TMP), with a name no other run on the
# machine has, and removes it when the command ends, whether the tests pass,
# fail or the command is interrupted. The tests' temporary folder (TMPDIR)
# and Qt's runtime folder (XDG_RUNTIME_DIR, which Qt wants private to its
# user) lie inside it, so that nothing the tests or the tools they run make
# stays in the system's temporary folder. A root named by the caller (a test
# command running another) is used as it is and left to the caller.
if [[ -z ${LUMORA_TEST_TMP:-} ]]; then
  LUMORA_TEST_TMP=$(mktemp -d "${TMPDIR:-/tmp}/lumora-tests.XXXXXXXXXX")
  lumora_remove_test_root() {
    # A test killed in the middle may leave a small file system of its own
    # mounted below the root: unmounted first, deepest first, so that the
    # removal neither stops at it nor reaches beyond it.
    local point
    awk -v top="$LUMORA_TEST_TMP" '$5 == top || index($5, top "/") == 1 { print $5 }' \
      /proc/self/mountinfo | sort -r | while read -r point; do
      umount -l "$point" 2>/dev/null || true
    done
    rm -rf "$LUMORA_TEST_TMP"
  }
  trap lumora_remove_test_root EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  # Tests run tools as another user, who must reach the folders made for them.
  chmod 0755 "$LUMORA_TEST_TMP"
  mkdir -m 1777 "$LUMORA_TEST_TMP/tmp"
  mkdir -m 0700 "$LUMORA_TEST_TMP/runtime"
  export LUMORA_TEST_TMP TMPDIR="$LUMORA_TEST_TMP/tmp" XDG_RUNTIME_DIR="$LUMORA_TEST_TMP/runtime"
fi
