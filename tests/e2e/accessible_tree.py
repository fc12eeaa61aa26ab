"""Prints, as JSON, the accessibility tree that a screen reader reads for the
application with the given process id: role, name and children of each
object. Run with the session bus whose accessibility bus the program uses."""
import json
import sys

import pyatspi  # python3-pyatspi

MAX_OBJECTS = 2000


def dump(accessible, budget):
    budget[0] -= 1
    node = {"role": accessible.getRoleName(), "name": accessible.name or ""}
    children = []
    for i in range(accessible.childCount):
        if budget[0] <= 0:
            break
        child = accessible.getChildAtIndex(i)
        if child is not None:
            children.append(dump(child, budget))
    if children:
        node["children"] = children
    return node


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                print(json.dumps(dump(app, [MAX_OBJECTS])))
                return 0
        except Exception:
            continue  # an application that went away meanwhile
    print("null")
    return 0


if __name__ == "__main__":
    sys.exit(main())
