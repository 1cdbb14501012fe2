"""Recording objects: ints, strs and stand-ins that log every attribute fetch,
call, operator and truth test done to them.

A test runs the same call on the native module and on a plain-Python reading
of it, each with fresh recorders sharing one log, and compares the two logs
whole: any difference in what a host object can observe, or in its order,
shows up as a differing event.

    log = Log()
    n = log.int(1800, "n")          # an int subclass named "n"
    r = log.float(1.5, "ratio")     # a float subclass: truth tests, comparisons
    qt = log.stand_in("Qt")         # any attribute, call or operator works
    meth = log.method("self", "show")  # a method for a class body
    ...
    assert log == other_log
"""

import operator

# Operators whose use on a recorder is logged; the result of an arithmetic
# operator on a recording int is again a recording int, named after the
# expression, so whole computations are followed.
_ARITHMETIC = {
    "add": "+", "sub": "-", "mul": "*", "floordiv": "//", "mod": "%",
    "truediv": "/", "or": "|", "and": "&", "pow": "**",
}
_COMPARISON = {"lt": "<", "le": "<=", "gt": ">", "ge": ">=", "eq": "==", "ne": "!="}


class Log(list):
    """The events, in order; each event is a tuple of plain values."""

    def int(self, value, name):
        return _make_int(self, value, name)

    def str(self, value, name):
        return RecStr._make(self, value, name)

    def float(self, value, name):
        return RecFloat._make(self, value, name)

    def stand_in(self, name, returns=None, **more):
        """An object named `name`; `returns` (and `more`) map a dotted path
        ("a.b()") to the value that fetching or calling it gives instead of
        a stand-in."""
        return StandIn(self, name, {**(returns or {}), **more})

    def method(self, owner, attr, impl=None):
        """A method to put into a class body: fetching it from an instance
        logs ("getattr", owner, attr), calling it logs ("call", owner.attr,
        args); `impl(instance, *args, **kwargs)`, when given, gives the result."""
        return RecMethod(self, owner, attr, impl)


def plain(value):
    """A value as it appears in the log: recorders by kind, value and name."""
    return _plain(value)


def _name(obj):
    return getattr(obj, "_rec_name", None) or repr(obj)


def _plain(value):
    """A recorder's value as a plain Python value, for the log."""
    if isinstance(value, RecInt):
        return ("int", int(value), value._rec_name)
    if isinstance(value, RecStr):
        return ("str", str(value), value._rec_name)
    if isinstance(value, RecFloat):
        return ("float", float(value), value._rec_name)
    if isinstance(value, StandIn):
        return ("stand-in", value._rec_name)
    if isinstance(value, (tuple, list)):
        return type(value)(_plain(v) for v in value)
    return value


def _call_event(name, args, kwargs):
    event = ("call", name, _plain(args))
    if kwargs:
        event += (tuple(sorted((k, _plain(v)) for k, v in kwargs.items())),)
    return event


class _Recorder:
    """A value that logs to `_rec_log` under the name `_rec_name`."""

    @classmethod
    def _make(cls, log, value, name):
        obj = cls(value)
        obj._rec_log = log
        obj._rec_name = name
        return obj


class RecInt(_Recorder, int):
    _rec_log = None
    _rec_name = None

    def __bool__(self):
        self._rec_log.append(("bool", self._rec_name))
        return int(self) != 0

    def __index__(self):
        self._rec_log.append(("index", self._rec_name))
        return int(self)

    def __float__(self):
        self._rec_log.append(("float", self._rec_name))
        return float(int(self))

    def __format__(self, spec):
        self._rec_log.append(("format", self._rec_name, spec))
        return format(int(self), spec)

    def __divmod__(self, other):
        self._rec_log.append(("divmod", self._rec_name, _plain(other)))
        q, r = divmod(int(self), int(other))
        return (_make_int(self._rec_log, q, f"({self._rec_name} // {_name(other)})"),
                _make_int(self._rec_log, r, f"({self._rec_name} % {_name(other)})"))

    def __rdivmod__(self, other):
        self._rec_log.append(("rdivmod", self._rec_name, _plain(other)))
        return divmod(int(other), int(self))

    def __hash__(self):
        return int.__hash__(self)


def _arith(symbol, op, reflected):
    def method(self, other):
        left, right = (other, self) if reflected else (self, other)
        self._rec_log.append(("op", symbol, _plain(left), _plain(right)))
        if not isinstance(other, int):
            return NotImplemented
        value = op(int(left), int(right))
        return _make_int(self._rec_log, value, f"({_name(left)} {symbol} {_name(right)})")

    return method


def _compare(symbol, op, kind=int):
    def method(self, other):
        self._rec_log.append(("cmp", symbol, _plain(self), _plain(other)))
        if not isinstance(other, (int, float)):
            return NotImplemented
        return op(kind(self), other)

    return method


for _op, _symbol in _ARITHMETIC.items():
    _fn = getattr(operator, _op + "_" if _op in ("or", "and") else _op)
    setattr(RecInt, f"__{_op}__", _arith(_symbol, _fn, False))
    setattr(RecInt, f"__r{_op}__", _arith(_symbol, _fn, True))
for _op, _symbol in _COMPARISON.items():
    setattr(RecInt, f"__{_op}__", _compare(_symbol, getattr(operator, _op)))


def _make_int(log, value, name):
    if isinstance(value, bool) or not isinstance(value, int):
        return value
    return RecInt._make(log, value, name)


class RecStr(_Recorder, str):
    """A str that logs the operations the timecode code uses on text."""

    def _event(self, *what):
        self._rec_log.append(("str", self._rec_name) + what)

    def __bool__(self):
        self._event("bool")
        return len(str(self)) != 0

    def __len__(self):
        self._event("len")
        return len(str(self))

    def __contains__(self, item):
        self._event("contains", _plain(item))
        return str.__contains__(str(self), item)

    def strip(self, *args):
        self._event("strip", *args)
        return RecStr._make(self._rec_log, str(self).strip(*args), f"{self._rec_name}.strip()")

    def __format__(self, spec):
        self._event("format", spec)
        return format(str(self), spec)

    def __repr__(self):
        self._event("repr")
        return repr(str(self))

    def __hash__(self):
        return str.__hash__(self)

    def __eq__(self, other):
        return str.__eq__(self, other)


class RecFloat(_Recorder, float):
    """A float that logs truth tests and comparisons."""

    def __bool__(self):
        self._rec_log.append(("bool", self._rec_name))
        return float(self) != 0.0

    def __hash__(self):
        return float.__hash__(self)


for _op, _symbol in _COMPARISON.items():
    setattr(RecFloat, f"__{_op}__", _compare(_symbol, getattr(operator, _op), float))


class RecMethod:
    """A method of a host class whose fetches and calls are logged."""

    def __init__(self, log, owner, attr, impl):
        self._rec_log, self._owner, self._attr, self._impl = log, owner, attr, impl

    def __get__(self, obj, cls=None):
        self._rec_log.append(("getattr", self._owner, self._attr))

        def bound(*args, **kwargs):
            self._rec_log.append(_call_event(f"{self._owner}.{self._attr}", args, kwargs))
            return None if self._impl is None else self._impl(obj, *args, **kwargs)

        return bound


class StandIn:
    """Any attribute, call, operator or truth test works and is logged; the
    result is a new stand-in named after the expression (or the value given
    for that expression in `returns`)."""

    def __init__(self, log, name, returns=None):
        object.__setattr__(self, "_rec_log", log)
        object.__setattr__(self, "_rec_name", name)
        object.__setattr__(self, "_rec_returns", returns if returns is not None else {})

    def _child(self, name):
        returns = self._rec_returns
        if name in returns:
            return returns[name]
        return StandIn(self._rec_log, name, returns)

    def __getattr__(self, attr):
        if attr.startswith("__") and attr.endswith("__"):
            raise AttributeError(attr)
        self._rec_log.append(("getattr", self._rec_name, attr))
        return self._child(f"{self._rec_name}.{attr}")

    def __setattr__(self, attr, value):
        self._rec_log.append(("setattr", self._rec_name, attr, _plain(value)))

    def __call__(self, *args, **kwargs):
        self._rec_log.append(_call_event(self._rec_name, args, kwargs))
        return self._child(f"{self._rec_name}()")

    def __bool__(self):
        self._rec_log.append(("bool", self._rec_name))
        return True

    def __repr__(self):
        return f"<stand-in {self._rec_name}>"

    def __format__(self, spec):
        self._rec_log.append(("format", self._rec_name, spec))
        return self._rec_name


def _stand_in_op(symbol, reflected):
    def method(self, other):
        left, right = (other, self) if reflected else (self, other)
        self._rec_log.append(("op", symbol, _plain(left), _plain(right)))
        return self._child(f"({_name(left)} {symbol} {_name(right)})")

    return method


for _op, _symbol in _ARITHMETIC.items():
    setattr(StandIn, f"__{_op}__", _stand_in_op(_symbol, False))
    setattr(StandIn, f"__r{_op}__", _stand_in_op(_symbol, True))
for _op, _symbol in _COMPARISON.items():
    setattr(StandIn, f"__{_op}__", _stand_in_op(_symbol, False))
