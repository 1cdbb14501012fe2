"""Vadid: native core of the desktop video application."""

__version__ = "0.1.0"
