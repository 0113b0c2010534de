#!/usr/bin/env python3
"""LUMIGRAB.ZIP, the DOS package, and the DOS text of its manual.

  package.py manual SOURCE OUTPUT --version V
      The manual as a DOS user reads it: SOURCE (UTF-8, LF line ends, at
      most 79 columns a line) in code page 437 with CR LF line ends.

  package.py package OUTPUT --version V --epoch SECONDS --com LUMIGRAB.COM
             --manual LUMIGRAB.TXT --lsm LUMIGRAB.LSM --source-root DIR
             --sources PATH...
      The package laid out as DOS distributions lay out a program:
      APPINFO/LUMIGRAB.LSM, BIN/LUMIGRAB.COM, DOC/LUMIGRAB/LUMIGRAB.TXT and
      SOURCE/LUMIGRAB/SOURCES.ZIP (the sources, by their paths under DIR).

The same inputs give the same bytes: every entry is dated at --epoch (the
commit's time, in UTC), the entries are sorted, and nothing of the host
(owner, permissions, local time zone) is recorded.  A refused input is
named with its line and the reason, with status 2, and the output is left
as it was: each output is written under a temporary name and renamed into
place only once it is complete.
"""

import argparse
import io
import os
import sys
import time
import zipfile

# A line of 80 characters makes the DOS console wrap on its own before the
# CR LF, which leaves an empty line after it: so 79 at most.
MAX_COLUMNS = 79


class Refused(Exception):
    pass


def dos_manual(source_path, version):
    """The manual's bytes in code page 437 with CR LF, or Refused."""
    with open(source_path, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        line = data.count(b"\n", 0, e.start) + 1
        raise Refused(f"{source_path}:{line}: not UTF-8 (byte {data[e.start]:02X}h)")
    if text and not text.endswith("\n"):
        raise Refused(f"{source_path}: the last line has no line end")
    out = []
    for number, line in enumerate(text.split("\n")[:-1], 1):
        where = f"{source_path}:{number}"
        line = line.replace("@VERSION@", version)
        for column, char in enumerate(line, 1):
            if char == "\r":
                raise Refused(f"{where}: a CR: the manual is kept with LF line ends")
            if char == "\t":
                raise Refused(f"{where}:{column}: a tab: write the blanks it stands for")
            if ord(char) < 0x20 or ord(char) == 0x7F:
                raise Refused(f"{where}:{column}: the control character {ord(char):02X}h")
            try:
                char.encode("cp437")
            except UnicodeEncodeError:
                raise Refused(f"{where}:{column}: {char} (U+{ord(char):04X}) is not in code page 437")
        if len(line) > MAX_COLUMNS:
            raise Refused(f"{where}: {len(line)} columns, more than {MAX_COLUMNS}")
        out.append(line.encode("cp437") + b"\r\n")
    return b"".join(out)


def dos_text(lines):
    return "".join(line + "\r\n" for line in lines).encode("ascii")


def lsm_entry(template_path, version, epoch):
    with open(template_path, encoding="ascii") as f:
        lines = f.read().splitlines()
    date = time.strftime("%Y-%m-%d", time.gmtime(epoch))
    return dos_text(line.replace("@VERSION@", version).replace("@DATE@", date) for line in lines)


def zip_bytes(entries, epoch):
    """A zip of (name, bytes or None for a folder) entries, sorted by name,
    each dated at `epoch` (DOS keeps even seconds, from 1980 on)."""
    stamp = time.gmtime(max(epoch, 315532800))
    date_time = (stamp.tm_year, stamp.tm_mon, stamp.tm_mday, stamp.tm_hour, stamp.tm_min, stamp.tm_sec & ~1)
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data in sorted(entries, key=lambda entry: entry[0]):
            info = zipfile.ZipInfo(name, date_time)
            info.create_system = 0  # MS-DOS: the attributes below are DOS's
            if data is None:
                info.external_attr = 0x10  # a folder
                archive.writestr(info, b"")
            else:
                info.external_attr = 0x20  # a file (the archive bit)
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, data, compresslevel=9)
    return buffer.getvalue()


def with_folders(files):
    """The entries of `files` (name, bytes) and one for each folder."""
    folders = set()
    for name, _ in files:
        parts = name.split("/")[:-1]
        for n in range(1, len(parts) + 1):
            folders.add("/".join(parts[:n]) + "/")
    return list(files) + [(folder, None) for folder in folders]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_whole(path, data):
    """Writes `path` under a temporary name first, so that a failure leaves
    an older file as it was and no half-written one."""
    temporary = f"{path}.{os.getpid()}.tmp"
    try:
        with open(temporary, "wb") as f:
            f.write(data)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


def make_package(a):
    sources = []
    for path in a.sources:
        relative = os.path.relpath(path, a.source_root) if os.path.isabs(path) else path
        if relative.startswith("..") or "\\" in relative:
            raise Refused(f"{path}: not a file under {a.source_root}")
        sources.append((relative.replace(os.sep, "/"), read(os.path.join(a.source_root, relative))))
    entries = [
        ("APPINFO/LUMIGRAB.LSM", lsm_entry(a.lsm, a.version, a.epoch)),
        ("BIN/LUMIGRAB.COM", read(a.com)),
        ("DOC/LUMIGRAB/LUMIGRAB.TXT", read(a.manual)),
        ("SOURCE/LUMIGRAB/SOURCES.ZIP", zip_bytes(with_folders(sources), a.epoch)),
    ]
    return zip_bytes(with_folders(entries), a.epoch)


def main():
    parser = argparse.ArgumentParser(prog="package.py", description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    manual = commands.add_parser("manual")
    manual.add_argument("source")
    manual.add_argument("output")
    manual.add_argument("--version", required=True)
    package = commands.add_parser("package")
    package.add_argument("output")
    package.add_argument("--version", required=True)
    package.add_argument("--epoch", type=int, required=True)
    package.add_argument("--com", required=True)
    package.add_argument("--manual", required=True)
    package.add_argument("--lsm", required=True)
    package.add_argument("--source-root", required=True)
    package.add_argument("--sources", nargs="+", required=True)
    a = parser.parse_args()
    try:
        if a.command == "manual":
            write_whole(a.output, dos_manual(a.source, a.version))
        else:
            write_whole(a.output, make_package(a))
    except Refused as e:
        print(f"package.py: {e}", file=sys.stderr)
        return 2
    except OSError as e:
        print(f"package.py: {e.filename or a.output}: {e.strerror}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
