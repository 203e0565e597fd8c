#!/usr/bin/env python3
"""Write a zip again so that the same files give the same bytes.

    reproducible_zip.py ZIP EPOCH

Entries in byte order of their names, each with the time EPOCH (seconds
since 1970, UTC; zip times have two-second steps and no zone), mode 0755
for folders and programs and 0644 for other files, no owner, no extra
fields. The contents are compressed again at one fixed level.
"""
import os
import sys
import time
import zipfile


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    path, epoch = sys.argv[1], int(sys.argv[2])
    # Zip times start in 1980.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(path) as src:
        entries = [(info.filename, info.is_dir(), src.read(info)) for info in src.infolist()]
    temp = path + ".tmp"
    with zipfile.ZipFile(temp, "w") as out:
        for name, is_dir, data in sorted(entries, key=lambda e: e[0].encode()):
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 3  # Unix, so that the modes below count
            if is_dir:
                mode = 0o40755
                info.compress_type = zipfile.ZIP_STORED
            else:
                executable = name.lower().endswith((".exe", ".dll"))
                mode = 0o100755 if executable else 0o100644
                info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = mode << 16 | (0x10 if is_dir else 0)  # and the DOS folder bit
            out.writestr(info, data, compresslevel=9)
    os.replace(temp, path)


if __name__ == "__main__":
    main()
