import os
import sys

import pytest

# The plain-Python reading of the module (reference.py) is imported by name.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


@pytest.fixture
def raises_like():
    """Check that a call fails exactly as a reference Python operation fails.

    The reference runs first, so the expected exception type and message come
    from the interpreter itself rather than from a copied string.
    """

    def check(reference, call, *args, **kwargs):
        try:
            reference()
        except Exception as exc:
            expected = exc
        else:
            raise AssertionError("the reference operation did not raise")
        with pytest.raises(Exception) as info:
            call(*args, **kwargs)
        assert type(info.value) is type(expected)
        assert str(info.value) == str(expected)
        return info.value

    return check
