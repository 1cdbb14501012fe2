"""constraints.txt pins a version of everything that pyproject.toml lists, and
each pin satisfies the requirement, so a fresh machine installs what CI used."""

import importlib.util
import pathlib

from packaging.requirements import Requirement
from packaging.utils import canonicalize_name
from packaging.version import Version

ROOT = pathlib.Path(__file__).resolve().parents[2]


def listed_requirements():
    spec = importlib.util.spec_from_file_location("requirements", ROOT / "scripts" / "requirements.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return [Requirement(text) for text in module.requirements(everything=True)]


def pins():
    found = {}
    for line in (ROOT / "constraints.txt").read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            name, version = line.split("==")
            found[canonicalize_name(name)] = Version(version)
    return found


def test_every_requirement_is_pinned_within_its_range():
    pinned = pins()
    unpinned = [str(r) for r in listed_requirements() if canonicalize_name(r.name) not in pinned]
    assert not unpinned, f"not in constraints.txt (run scripts/constraints.sh): {unpinned}"
    outside = [
        f"{r} (pinned {pinned[canonicalize_name(r.name)]})"
        for r in listed_requirements()
        if not r.specifier.contains(pinned[canonicalize_name(r.name)], prereleases=True)
    ]
    assert not outside, f"pins outside their range (run scripts/constraints.sh): {outside}"
