#!/usr/bin/env python3
"""Sets the bundle-type marker of a built executable: the one run of bytes
"__PENSLY_BUNDLE_MARKER__UNK" becomes "__PENSLY_BUNDLE_MARKER__<KIND>"
(KIND: three letters, e.g. DEB). Fails unless the run occurs exactly once."""
import sys

PREFIX = b"__PENSLY_BUNDLE_MARKER__"


def main():
    if len(sys.argv) != 3 or len(sys.argv[2]) != 3 or not sys.argv[2].isupper():
        sys.exit("usage: patch_bundle_marker.py EXECUTABLE KIND (three capitals, e.g. DEB)")
    path, kind = sys.argv[1], sys.argv[2].encode()
    with open(path, "rb") as f:
        data = f.read()
    old = PREFIX + b"UNK"
    count = data.count(old)
    if count != 1:
        sys.exit(f"{path}: expected one unpatched bundle-type marker, found {count}")
    with open(path, "r+b") as f:
        f.seek(data.index(old))
        f.write(PREFIX + kind)


if __name__ == "__main__":
    main()
