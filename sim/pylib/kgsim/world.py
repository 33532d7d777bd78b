"""The unit's world: one JSON description (sim/world/default.json) from which the whole unit is built.

A test gives its own with --world FILE: a JSON object merged over the default (objects key by key, anything else,
lists included, replaced). A null value removes what the default has there.
"""
import json
import os
import re


class WorldError(Exception):
    pass


def merge(base, over):
    if isinstance(base, dict) and isinstance(over, dict):
        out = dict(base)
        for key, value in over.items():
            out[key] = merge(base[key], value) if key in base else value
        return out
    return over


def load(sim_dir, override_path=None):
    with open(os.path.join(sim_dir, "world", "default.json"), encoding="utf-8") as f:
        world = json.load(f)
    if override_path:
        try:
            with open(override_path, encoding="utf-8") as f:
                over = json.load(f)
        except (OSError, ValueError) as e:
            raise WorldError(f"--world {override_path}: {e}") from None
        if not isinstance(over, dict):
            raise WorldError(f"--world {override_path}: not a JSON object")
        world = merge(world, over)
    return world


def items(mapping):
    """The entries of a world object that are not removed (null), in the file's order."""
    return [(k, v) for k, v in (mapping or {}).items() if v is not None]


def checked(text, pattern, what):
    """text when it matches pattern entirely; world texts that end up in paths or commands pass through here."""
    text = str(text)
    if not re.fullmatch(pattern, text):
        raise WorldError(f"world: {what} {text!r} is not valid")
    return text


def number(value, what, low=0, high=2**31 - 1):
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise WorldError(f"world: {what} {value!r} is not a number from {low} to {high}")
    return value


def unit_path(path):
    """A normalised absolute path inside the unit's writable trees (for the world's "files")."""
    path = checked(path, r"/[A-Za-z0-9._@+=,:/ -]+", "file path")
    parts = path.split("/")[1:]
    if any(p in ("", ".", "..") for p in parts):
        raise WorldError(f"world: file path {path!r} is not normalised")
    if parts[0] not in ("etc", "usr", "home", "var", "tmp", "run", "mnt", "opt", "root", "sys", "dev"):
        raise WorldError(f"world: file path {path!r} is not in a writable tree of the unit")
    return path
