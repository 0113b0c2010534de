"""The measuring tools' tables in the manual (docs/*.md).

A table a tool makes stands in its page between two markers that name the
command which remakes it:

    <!-- begin: tools/measure-speed --native-only --write docs/speed.md -->
    ...the table, then the date, the machine's cores and the command...
    <!-- end -->

`tools/NAME ... --write FILE` replaces what stands between the markers of
its own command line and leaves the rest of FILE as it was.  The command
line in the marker is the tool's name and the options that shape the table
(not where the build is), so the same table always finds its place.
"""
import datetime
import os
import re
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BEGIN = re.compile(r"^<!-- begin: (.+?) -->[ \t]*$", re.M)
END = "<!-- end -->"


def relative(path):
    """FILE as the marker names it: from the top of the tree when it is in
    the tree, else as given."""
    full = os.path.abspath(path)
    if full.startswith(ROOT + os.sep):
        return os.path.relpath(full, ROOT)
    return path


def command(tool, options, path):
    """The marker's command line: the tool (its path from the top of the
    tree), the options that shape the table, and --write FILE."""
    return " ".join([tool] + list(options) + ["--write", relative(path)])


def footer(cmd, timed=True):
    """The last line inside the markers: when, on what, and how to remake
    it.  timed: the table holds wall times, which are this machine's."""
    try:
        load = ", load average %.1f" % os.getloadavg()[0]
    except OSError:
        load = ""
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    if not timed:
        return ("*Made %s on a machine of %d cores; it is deterministic: the same sources give the same "
                "result on any machine. Remade by `%s`.*" % (when, os.cpu_count() or 0, cmd))
    return ("*Measured %s on this machine: %d cores%s, shared with other work, so the figures are "
            "this machine's at that time. Remade by `%s`.*" % (when, os.cpu_count() or 0, load, cmd))


def check_place(path, cmd):
    """Exits with a message (status 2) unless FILE holds the markers of cmd,
    before anything is measured."""
    find_place(read(path, cmd), path, cmd)


def read(path, cmd):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError as e:
        sys.exit("%s: can not read %s: %s" % (cmd.split()[0], path, e.strerror))


def find_place(text, path, cmd):
    """(start, end) of the text between the markers of cmd in text."""
    name = cmd.split()[0]
    found = [m for m in BEGIN.finditer(text) if m.group(1).split() == cmd.split()]
    if not found:
        sys.exit("%s: %s has no marker <!-- begin: %s --> (put it, and <!-- end --> below it, where the table goes)"
                 % (name, path, cmd))
    if len(found) > 1:
        sys.exit("%s: %s has the marker <!-- begin: %s --> %d times" % (name, path, cmd, len(found)))
    start = found[0].end()
    end = text.find(END, start)
    nxt = BEGIN.search(text, start)
    if end < 0 or (nxt and nxt.start() < end):
        sys.exit("%s: %s: the marker <!-- begin: %s --> has no <!-- end --> before the next table"
                 % (name, path, cmd))
    return start, end


def write(path, cmd, body, timed=True):
    """Puts body and the footer between the markers of cmd in FILE; the rest
    of the file stays as it was.  The file is replaced whole, so a failure
    leaves it as it was."""
    text = read(path, cmd)
    start, end = find_place(text, path, cmd)
    new = text[:start] + "\n" + body.strip("\n") + "\n\n" + footer(cmd, timed) + "\n" + text[end:]
    folder = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(new)
        os.chmod(temporary, os.stat(path).st_mode & 0o7777)
        os.replace(temporary, path)
    except OSError as e:
        os.unlink(temporary)
        sys.exit("%s: can not write %s: %s" % (cmd.split()[0], path, e.strerror))
