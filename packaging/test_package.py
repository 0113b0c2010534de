#!/usr/bin/env python3
"""The Debian package's tests (packaging/CMakeLists.txt runs them).

usage: test_package.py make BUILD_DIR CPACK OUT_DIR
       test_package.py contents OUT_DIR BUILD_BIN_DIR CHANGELOG
       test_package.py lintian OUT_DIR

make      builds the package from the build folder with cpack, into OUT_DIR
          (a folder of the test's own), as `cpack -G DEB` does, from the
          files the build has made;
contents  looks at the package made there: its name, version, dependencies,
          copyright file and changelog; unpacks it with dpkg -x into a
          temporary root and runs a capture and a recording from there (the
          recording needs the media module, found where the package put it,
          with its libraries), the picture the same bytes as the build's own
          program makes;
lintian   runs lintian on it: no error.

Exit status 0 when the test passes, 1 when it fails, 77 when a tool it needs
is not installed (ctest shows the test as skipped, with the reason).
"""
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def need(tool, package):
    if shutil.which(tool) is None:
        print(f"skipped: {tool} is not installed (Debian package {package}; tools/install-deps installs it)")
        sys.exit(SKIP)


def fail(text):
    print(f"FAIL: {text}")
    sys.exit(1)


def run(command, **kw):
    return subprocess.run(command, capture_output=True, text=True, **kw)


def the_package(out_dir):
    found = glob.glob(os.path.join(out_dir, "*.deb"))
    if len(found) != 1:
        fail(f"{out_dir} should hold one package, not {found or 'none'} (did the test that makes it run?)")
    return found[0]


def make(build_dir, cpack, out_dir):
    need("dpkg-deb", "dpkg")
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    # The build's configuration, but cpack installs the build's files as
    # they are through their install script, instead of building the
    # tree's preinstall target first: that would relink, in the middle of
    # the tests, the programs other tests are running whenever a source
    # changed since the build.  The package is the same (/usr: the prefix
    # of the Debian generator, which installs there itself otherwise).
    config = os.path.join(out_dir, "CPackConfig.cmake")
    with open(config, "w") as f:
        f.write(f'include("{os.path.join(build_dir, "CPackConfig.cmake")}")\n'
                'set(CPACK_INSTALL_CMAKE_PROJECTS "")\n'
                f'set(CPACK_INSTALL_SCRIPTS "{os.path.join(build_dir, "cmake_install.cmake")}")\n'
                'set(CPACK_INSTALL_PREFIX /usr)\n'
                'set(CMAKE_INSTALL_DO_STRIP "${CPACK_STRIP_FILES}")\n')
    r = run([cpack, "-G", "DEB", "--config", config, "-B", out_dir])
    print(r.stdout + r.stderr)
    if r.returncode != 0:
        fail(f"cpack ended with status {r.returncode}")
    # What cpack left beside the package (its staging folder) is not wanted.
    shutil.rmtree(os.path.join(out_dir, "_CPack_Packages"), ignore_errors=True)
    print("made", the_package(out_dir))


def field(deb, name):
    return run(["dpkg-deb", "--field", deb, name]).stdout.strip()


def names(relation):
    """The package names of a Depends or Recommends field."""
    return [re.split(r"[\s(:]", alternative.strip())[0]
            for group in relation.split(",") for alternative in group.split("|") if alternative.strip()]


def capture(program, folder, *options):
    os.makedirs(folder)
    r = run([program, "--display", "none", *options, "pic.pcx"], cwd=folder, stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        fail(f"{program} {' '.join(options)} pic.pcx ended with status {r.returncode}: {r.stderr.strip()}")
    with open(os.path.join(folder, "pic.pcx"), "rb") as f:
        return f.read()


def contents(out_dir, build_bin, changelog):
    need("dpkg-deb", "dpkg")
    deb = the_package(out_dir)
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    with open(changelog) as f:
        debian_version = re.match(r"lumigrab \(([^)]+)\)", f.readline()).group(1)
    expected = f"lumigrab_{debian_version}_{arch}.deb"
    if os.path.basename(deb) != expected:
        fail(f"the package is {os.path.basename(deb)}, Debian's name for it is {expected}")
    info = run(["dpkg-deb", "--info", deb]).stdout
    print(info)

    with tempfile.TemporaryDirectory(prefix="lumigrab-deb-") as tmp:
        root = os.path.join(tmp, "root")
        r = run(["dpkg-deb", "-x", deb, root])
        if r.returncode != 0:
            fail(f"dpkg -x could not unpack the package: {r.stderr.strip()}")
        lumigrab = os.path.join(root, "usr/bin/lumigrab")

        # The package's version is the one the program names, with the
        # changelog's revision.
        said = run([lumigrab, "--version"]).stdout
        m = re.search(r"Driver Version (\S+) ", said)
        if not m:
            fail(f"lumigrab --version names no version: {said!r}")
        revision = debian_version.rsplit("-", 1)[1]
        if field(deb, "Version") != f"{m.group(1)}-{revision}" or debian_version != f"{m.group(1)}-{revision}":
            fail(f"the package's version {field(deb, 'Version')} and the changelog's {debian_version} "
                 f"are not lumigrab's {m.group(1)} with a revision")
        for name in ("Maintainer", "Section", "Priority", "Description"):
            if not field(deb, name):
                fail(f"the package has no {name}")

        # The programs' libraries and the media module's are dependencies;
        # the webcams' library, loaded only for a camera, is recommended.
        depends = names(field(deb, "Depends"))
        for library in ("libc6", "libstdc++6", "libsdl2-", "libchafa", "libavformat", "libavcodec",
                        "libavutil", "libswscale"):
            if not any(n.startswith(library) for n in depends):
                fail(f"Depends names no {library}: {field(deb, 'Depends')!r}")
        if not any(n.startswith("libavdevice") for n in names(field(deb, "Recommends"))):
            fail(f"Recommends names no libavdevice: {field(deb, 'Recommends')!r}")

        doc = os.path.join(root, "usr/share/doc/lumigrab")
        with open(os.path.join(doc, "copyright")) as f:
            copyright = f.read()
        if not copyright.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"):
            fail("the copyright file is not in Debian's machine-readable format")
        if "Copyright: 2026-2027 The Lumigrab developers" not in copyright:
            fail("the copyright file does not name the Lumigrab developers")
        with open(os.path.join(doc, "changelog.Debian.gz"), "rb") as f:
            packed = f.read()
        # gzip -n: no file name (flag 08h) and no time (bytes 4 to 7) in the
        # header; -9: the best compression (the extra flags byte 2).
        if packed[:2] != b"\x1f\x8b" or packed[3] & 0x08 or packed[4:8] != b"\0\0\0\0" or packed[8] != 2:
            fail("changelog.Debian.gz is not packed as gzip -9n packs it")
        with open(changelog, "rb") as f:
            if gzip.decompress(packed) != f.read():
                fail("changelog.Debian.gz is not packaging/changelog")

        # A capture from the unpacked tree, and a recording, which loads the
        # media module from the package's module folder.
        ours = capture(lumigrab, os.path.join(tmp, "capture"))
        if ours[:4] != b"\x0a\x05\x01\x08" or ours[8:12] != bytes([63, 1, 199, 0]) or ours[-769] != 0x0c:
            fail("the packaged lumigrab's pic.pcx is not a 320 x 200 PCX in 256 colours")
        built = capture(os.path.join(build_bin, "lumigrab"), os.path.join(tmp, "built"))
        if ours != built:
            fail("the packaged lumigrab's picture differs from the build's own")
        recording = os.path.join(tmp, "recording")
        capture(lumigrab, recording, "--speed", "max", "--record", "run.gif")
        with open(os.path.join(recording, "run.gif"), "rb") as f:
            if f.read(6) != b"GIF89a":
                fail("the packaged lumigrab's recording is not a GIF")
    print("the package", os.path.basename(deb), "unpacks, captures and records")


def lintian(out_dir):
    need("dpkg-deb", "dpkg")
    need("lintian", "lintian")
    deb = the_package(out_dir)
    r = run(["lintian", "--fail-on", "error", deb])
    print(r.stdout + r.stderr)
    errors = [line for line in r.stdout.splitlines() if line.startswith("E: ")]
    if r.returncode != 0 or errors:
        fail(f"lintian finds errors in {os.path.basename(deb)} (status {r.returncode})")


if __name__ == "__main__":
    what, args = sys.argv[1], sys.argv[2:]
    {"make": make, "contents": contents, "lintian": lintian}[what](*args)
