import os
import sys

# Shared helpers of the test folders (helpers.py) are imported by name.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
