"""Print the requirements that pyproject.toml lists, one a line: those of the
build ([build-system].requires) and of the package, then those of the chosen
extras and dependency groups.

    python scripts/requirements.py [--extras test,bench] [--groups build] [--all]
"""

import argparse
import os
import tomllib

PYPROJECT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "pyproject.toml")


def _group(groups, name, seen=()):
    """A dependency group's requirements, those of its included groups in place."""
    if name in seen:
        raise ValueError(f"dependency group {name!r} includes itself")
    reqs = []
    for item in groups[name]:
        if isinstance(item, str):
            reqs.append(item)
        else:
            reqs += _group(groups, item["include-group"], (*seen, name))
    return reqs


def requirements(extras=(), groups=(), everything=False, pyproject=PYPROJECT):
    with open(pyproject, "rb") as fh:
        data = tomllib.load(fh)
    all_extras = data["project"].get("optional-dependencies", {})
    all_groups = data.get("dependency-groups", {})
    if everything:
        extras, groups = list(all_extras), list(all_groups)
    reqs = list(data["build-system"]["requires"]) + list(data["project"].get("dependencies", []))
    for name in extras:
        reqs += all_extras[name]
    for name in groups:
        reqs += _group(all_groups, name)
    return list(dict.fromkeys(reqs))


def _names(text):
    return [name for name in text.split(",") if name]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--extras", type=_names, default=[], metavar="NAMES")
    parser.add_argument("--groups", type=_names, default=[], metavar="NAMES")
    parser.add_argument("--all", action="store_true", help="every extra and dependency group")
    args = parser.parse_args()
    print("\n".join(requirements(args.extras, args.groups, args.all)))


if __name__ == "__main__":
    main()
