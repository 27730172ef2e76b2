#!/usr/bin/env python3
"""Packs a folder into a ZIP for the program's data: entries sorted, fixed
times and modes, so the same folder always gives the same bytes. Every
folder gets its own entry (empty ones too); names beginning with '.' are
left out. Usage: zip_dir.py OUT.zip DIR"""
import os
import sys
import zipfile

STAMP = (1980, 1, 1, 0, 0, 0)


def entry(name, is_dir):
    info = zipfile.ZipInfo(name + ("/" if is_dir else ""), STAMP)
    info.external_attr = ((0o40755 if is_dir else 0o100644) << 16) | (0x10 if is_dir else 0)
    info.compress_type = zipfile.ZIP_STORED if is_dir else zipfile.ZIP_DEFLATED
    info.create_system = 3
    return info


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out, root = sys.argv[1], sys.argv[2]
    tmp = out + ".tmp"
    with zipfile.ZipFile(tmp, "w") as z:
        for top, dirs, files in os.walk(root):
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            rel = os.path.relpath(top, root)
            if rel != ".":
                z.writestr(entry(rel.replace(os.sep, "/"), True), b"")
            for f in sorted(files):
                if f.startswith("."):
                    continue
                name = f if rel == "." else os.path.join(rel, f).replace(os.sep, "/")
                with open(os.path.join(top, f), "rb") as src:
                    z.writestr(entry(name, False), src.read(), compresslevel=9)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
