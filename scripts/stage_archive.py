#!/usr/bin/env python3
"""Lays out the Lua script archive's folder: the program's own scripts
(OWN_DIR, copied as they are) and the published Lua libraries that Debian
ships as files, copied from the installed packages as MANIFEST lists them.
A file the manifest names but no package installed is an error that names
its package (scripts/deps installs them all).
Manifest lines: ARCHIVE_PATH PACKAGE SOURCE, where SOURCE is a path below
/usr/share/lua/5.4, 5.3 or 5.1 (the first that has it) and may end in
"/*.lua" for a folder's scripts, ARCHIVE_PATH then being a folder ("pl/").
Usage: stage_archive.py OUT_DIR OWN_DIR MANIFEST"""
import glob
import os
import shutil
import sys

ROOTS = ["/usr/share/lua/5.4", "/usr/share/lua/5.3", "/usr/share/lua/5.1"]


def find(source):
    for root in ROOTS:
        hits = sorted(glob.glob(os.path.join(root, source)))
        if hits:
            return hits
    return []


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    out, own, manifest = sys.argv[1:]
    tmp = out + ".tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    shutil.copytree(own, tmp)
    with open(manifest) as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if len(words) != 3:
                sys.exit("%s:%d: want ARCHIVE_PATH PACKAGE SOURCE" % (manifest, number))
            dest, package, source = words
            files = find(source)
            if not files:
                sys.exit("%s: not installed: install the Debian package %s" % (source, package))
            for path in files:
                target = os.path.join(tmp, dest, os.path.basename(path)) if dest.endswith("/") \
                    else os.path.join(tmp, dest)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copyfile(path, target)
    shutil.rmtree(out, ignore_errors=True)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
