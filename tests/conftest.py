import os
import sys

# Qt draws offscreen in the tests, even where a display exists (pytest-xvfb
# starts one for the session); a test that wants a real window says so.
os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")

# Shared helpers of the test folders (helpers.py) are imported by name.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
