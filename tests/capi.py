"""Calls through the C API that Python syntax cannot make."""

import ctypes

_vectorcall = ctypes.pythonapi.PyObject_Vectorcall
_vectorcall.restype = ctypes.py_object
_vectorcall.argtypes = [
    ctypes.py_object,
    ctypes.POINTER(ctypes.py_object),
    ctypes.c_size_t,
    ctypes.py_object,
]


def vectorcall(fn, args, kwnames):
    """fn called through PyObject_Vectorcall; the last len(kwnames) args are the
    values of the keywords named by kwnames, which may be any objects."""
    stack = (ctypes.py_object * len(args))(*args)
    return _vectorcall(fn, stack, len(args) - len(kwnames), kwnames)


def non_string_keyword(fn, *args):
    """fn(*args) with one more keyword, whose name is the int 1."""
    return vectorcall(fn, args + (0,), (1,))
