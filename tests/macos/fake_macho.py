"""Stand-ins for Apple's otool, install_name_tool and codesign, so that the
bundle step runs on any system: a "Mach-O file" here is a JSON file
{"id": install name or null, "deps": [...], "rpaths": [...]}. Each tool
prints or edits it as the real one does for the options the bundle step
uses; codesign appends the path it signs to the file $FAKE_CODESIGN_LOG.

    fake_macho.py otool -L|-D|-l FILE
    fake_macho.py install_name_tool -id NAME | -change OLD NEW |
                                    -add_rpath PATH | -delete_rpath PATH  FILE
    fake_macho.py codesign --force --sign - FILE
"""
import json
import os
import sys


def load(path):
    with open(path) as f:
        return json.load(f)


def save(path, data):
    with open(path, "w") as f:
        json.dump(data, f)


def otool(option, path):
    data = load(path)
    # Universal files list their libraries once per architecture.
    if option == "-L":
        for arch in ("x86_64", "arm64"):
            print(f"{path} (architecture {arch}):")
            for name in ([data["id"]] if data.get("id") else []) + data["deps"]:
                print(f"\t{name} (compatibility version 1.0.0, current version 1.2.3)")
    elif option == "-D":
        print(f"{path}:")
        if data.get("id"):
            print(data["id"])
    elif option == "-l":
        for arch in ("x86_64", "arm64"):
            print(f"{path} (architecture {arch}):")
            print("Load command 0\n      cmd LC_SEGMENT_64\n  cmdsize 72\n  segname __PAGEZERO")
            for i, entry in enumerate(data.get("rpaths", []), 1):
                print(f"Load command {i}\n          cmd LC_RPATH\n      cmdsize 48\n"
                      f"         path {entry} (offset 12)")
    return 0


def install_name_tool(args):
    path = args[-1]
    data = load(path)
    option = args[0]
    if option == "-id":
        if not data.get("id"):
            sys.exit("install_name_tool: -id on a file that is not a library")
        data["id"] = args[1]
    elif option == "-change":
        data["deps"] = [args[2] if d == args[1] else d for d in data["deps"]]
    elif option == "-add_rpath":
        if args[1] in data.setdefault("rpaths", []):
            sys.exit(f"install_name_tool: would duplicate path {args[1]}")
        data["rpaths"].append(args[1])
    elif option == "-delete_rpath":
        if args[1] not in data.get("rpaths", []):
            sys.exit(f"install_name_tool: no LC_RPATH load command with path: {args[1]}")
        data["rpaths"].remove(args[1])
    else:
        sys.exit(f"fake install_name_tool: {option} is not known")
    save(path, data)
    return 0


def codesign(args):
    load(args[-1])  # must be a "Mach-O file"
    with open(os.environ["FAKE_CODESIGN_LOG"], "a") as f:
        f.write(" ".join(args) + "\n")
    return 0


if __name__ == "__main__":
    name, rest = sys.argv[1], sys.argv[2:]
    if name == "otool":
        sys.exit(otool(rest[0], rest[1]))
    if name == "install_name_tool":
        sys.exit(install_name_tool(rest))
    if name == "codesign":
        sys.exit(codesign(rest))
    sys.exit(f"fake_macho.py: no tool {name}")
