#!/usr/bin/env python3
"""The libraries of Pensly.app: the bundle carries every library its
executable loads from outside the system, so that it starts on a Mac without
the build machine's Homebrew and can be signed as one piece.

    bundle_libraries.py carry APP   copy each such library into
        APP/Contents/Frameworks (also the ones those load), name it
        @rpath/<file>, point every reference at that name, give the
        executable the run path @executable_path/../Frameworks, remove run
        paths into other folders, and sign each changed file ad hoc (the
        maker signs the whole bundle again, see the README); prints what it
        carries
    bundle_libraries.py check APP   fail, naming them, when the executable or
        a carried library refers to anything outside /usr/lib, /System and
        the bundle, by a library's name or by a run path

The system's libraries (/usr/lib, /System) are never carried. The tools are
Apple's otool, install_name_tool and codesign, or those named by the
environment variables OTOOL, INSTALL_NAME_TOOL and CODESIGN.
"""
import os
import plistlib
import shutil
import subprocess
import sys

SYSTEM_PREFIXES = ("/usr/lib/", "/System/")
RUN_PATH = "@executable_path/../Frameworks"


class BundleError(Exception):
    pass


def tool(name):
    return os.environ.get(name.upper(), name)


def run(*args):
    done = subprocess.run(args, capture_output=True, text=True)
    if done.returncode != 0:
        raise BundleError(f"{' '.join(args)} failed: {done.stderr.strip()}")
    return done.stdout


def is_system(reference):
    return reference.startswith(SYSTEM_PREFIXES)


def references(path):
    """The libraries `path` loads, as it names them (otool -L; every
    architecture of a universal file), without its own install name."""
    own = install_name(path)
    out = []
    for line in run(tool("otool"), "-L", path).splitlines():
        if not line.startswith("\t"):
            continue  # "<file>:" or "<file> (architecture arm64):"
        name = line.strip().rsplit(" (compatibility version", 1)[0].strip()
        if name and name != own and name not in out:
            out.append(name)
    return out


def install_name(path):
    lines = run(tool("otool"), "-D", path).splitlines()
    return lines[1].strip() if len(lines) > 1 else None


def run_paths(path):
    """The LC_RPATH entries of `path` (otool -l)."""
    out = []
    command = None
    for line in run(tool("otool"), "-l", path).splitlines():
        words = line.split()
        if len(words) >= 2 and words[0] == "cmd":
            command = words[1]
        elif command == "LC_RPATH" and len(words) >= 2 and words[0] == "path":
            entry = line.split("path", 1)[1].rsplit(" (offset", 1)[0].strip()
            # A universal file lists each architecture's load commands.
            if entry not in out:
                out.append(entry)
    return out


def expand(path, loader, executable):
    if path.startswith("@loader_path/"):
        return os.path.join(os.path.dirname(loader), path[len("@loader_path/"):])
    if path.startswith("@executable_path/"):
        return os.path.join(os.path.dirname(executable), path[len("@executable_path/"):])
    return path


def resolve(reference, loader, executable, search):
    """The file a reference of `loader` (at its original place) loads, or
    None. `search` is the run-path list that applies (the loader's own, then
    the executable's)."""
    if reference.startswith("@rpath/"):
        rest = reference[len("@rpath/"):]
        for entry in search:
            candidate = os.path.join(expand(entry, loader, executable), rest)
            if os.path.exists(candidate):
                return os.path.normpath(candidate)
        return None
    candidate = expand(reference, loader, executable)
    return os.path.normpath(candidate) if os.path.exists(candidate) else None


def inside(path, folder):
    path = os.path.realpath(path)
    folder = os.path.realpath(folder)
    return path == folder or path.startswith(folder + os.sep)


def outside_run_path(entry, app):
    return not entry.startswith("@") and not is_system(entry.rstrip("/") + "/") and \
        not inside(entry, app)


def executable_of(app):
    with open(os.path.join(app, "Contents", "Info.plist"), "rb") as f:
        name = plistlib.load(f)["CFBundleExecutable"]
    return os.path.join(app, "Contents", "MacOS", name)


def carry(app):
    executable = executable_of(app)
    frameworks = os.path.join(app, "Contents", "Frameworks")
    executable_paths = run_paths(executable)
    carried = {}  # file name in Frameworks -> the real file it came from
    changed = []
    # (file in the bundle, where it was loaded from before it was copied)
    pending = [(executable, executable)]
    while pending:
        current, origin = pending.pop(0)
        search = run_paths(current) + executable_paths + [RUN_PATH]
        for reference in references(current):
            if is_system(reference):
                continue
            name = os.path.basename(reference)
            if reference == "@rpath/" + name and os.path.exists(os.path.join(frameworks, name)):
                continue  # carried by an earlier run
            source = resolve(reference, origin, executable, search)
            if source is None:
                raise BundleError(f"{reference}, which {os.path.basename(current)} loads, "
                                  "was not found")
            if inside(source, app):
                continue
            if ".framework/" in source:
                raise BundleError(f"{source}: frameworks from outside the system are not "
                                  "carried; link it statically or build without it")
            real = os.path.realpath(source)
            if name in carried and carried[name] != real:
                raise BundleError(f"two libraries are named {name}: {carried[name]} and {real}")
            if name not in carried:
                os.makedirs(frameworks, exist_ok=True)
                target = os.path.join(frameworks, name)
                if os.path.lexists(target):
                    os.remove(target)
                shutil.copyfile(real, target)
                os.chmod(target, 0o644)
                run(tool("install_name_tool"), "-id", "@rpath/" + name, target)
                carried[name] = real
                changed.append(target)
                pending.append((target, source))
            run(tool("install_name_tool"), "-change", reference, "@rpath/" + name, current)
            if current not in changed:
                changed.append(current)
        # A run path into the build machine's folders would be searched
        # before the bundle's own.
        for entry in run_paths(current):
            if outside_run_path(entry, app):
                run(tool("install_name_tool"), "-delete_rpath", entry, current)
                if current not in changed:
                    changed.append(current)
        if current == executable:
            executable_paths = run_paths(executable)
    if carried and RUN_PATH not in executable_paths:
        run(tool("install_name_tool"), "-add_rpath", RUN_PATH, executable)
        if executable not in changed:
            changed.append(executable)
    # Editing a file breaks its signature, and Apple silicon runs nothing
    # unsigned: libraries first, then what loads them.
    for path in sorted(changed, key=lambda p: p == executable):
        run(tool("codesign"), "--force", "--sign", "-", path)
    return sorted(carried)


def check(app):
    """The references that leave the system and the bundle, as
    "<file>: <reference>" lines."""
    executable = executable_of(app)
    frameworks = os.path.join(app, "Contents", "Frameworks")
    files = [executable]
    if os.path.isdir(frameworks):
        files += [os.path.join(frameworks, n) for n in sorted(os.listdir(frameworks))
                  if n.endswith(".dylib")]
    executable_paths = run_paths(executable)
    bad = []
    for current in files:
        own_paths = run_paths(current)
        for entry in own_paths:
            if outside_run_path(entry, app):
                bad.append(f"{os.path.relpath(current, app)}: run path {entry}")
        search = own_paths + executable_paths
        for reference in references(current):
            if is_system(reference):
                continue
            source = resolve(reference, current, executable, search)
            if source is None or not inside(source, app):
                bad.append(f"{os.path.relpath(current, app)}: {reference}")
    return bad


def main(argv):
    if len(argv) != 3 or argv[1] not in ("carry", "check"):
        print(__doc__, file=sys.stderr)
        return 2
    app = argv[2].rstrip("/")
    try:
        if argv[1] == "carry":
            names = carry(app)
            print(f"{os.path.basename(app)} carries {len(names)} libraries"
                  + "".join(f"\n  {n}" for n in names))
            return 0
        bad = check(app)
    except BundleError as e:
        print(f"bundle_libraries: {e}", file=sys.stderr)
        return 1
    if bad:
        print("libraries from outside the system and the bundle:\n  " + "\n  ".join(bad),
              file=sys.stderr)
        return 1
    print(f"{os.path.basename(app)} loads only the system's libraries and its own")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
