"""The arguments of the analyses as the extension takes them: arrays of
real numbers, counts, real settings, flags, threads, and the fix-ups of
the programs' settings.  The messages name the Python arguments."""

from __future__ import annotations

import numbers
import operator
from typing import Any, Optional, Tuple

import numpy as np
from numpy.typing import ArrayLike, NDArray

Doubles = NDArray[np.float64]

#: The most threads a call takes (the programs' -t).
MAX_THREADS = 1024
_INT_MAX = 2147483647


def _kind(value: Any) -> str:
    return type(value).__name__


def series(x: ArrayLike, name: str) -> Doubles:
    """x as a one-dimensional C-contiguous float64 array, in place when it
    is one already.

    Real numbers only: text, complex numbers, dates, None and objects that
    are no real numbers raise TypeError (numpy would make NaN of None and
    1.0 of "1"); a masked array whose mask hides values is refused, since
    the analyses would read the values under the mask.
    """
    if isinstance(x, np.ma.MaskedArray) and np.any(x.mask):
        raise TypeError("%s is a masked array with masked values: the analyses read every "
                        "value; select the pairs to use (e[~mask], o[~mask])" % name)
    a = np.asarray(x)
    if a.dtype.kind == "O":
        for item in a.flat:
            if isinstance(item, (bool, np.bool_)) or not isinstance(item, numbers.Real):
                raise TypeError("%s must hold real numbers, not %s (%r)"
                                % (name, _kind(item), item))
    elif a.dtype.kind not in "biuf":
        raise TypeError("%s must hold real numbers, not %s" % (name, a.dtype))
    if a.dtype != np.float64:
        try:
            a = a.astype(np.float64)
        except (TypeError, ValueError) as exc:
            raise TypeError("%s must hold real numbers: %s" % (name, exc)) from None
    if a.ndim != 1:
        raise ValueError("%s must be one-dimensional, not of shape %s" % (name, a.shape))
    if not a.flags.c_contiguous:
        a = np.ascontiguousarray(a)
    return a


def pairs(e: ArrayLike, o: ArrayLike) -> Tuple[Doubles, Doubles]:
    ea = series(e, "e")
    oa = series(o, "o")
    if ea.shape[0] != oa.shape[0]:
        raise ValueError("e and o must have the same length, not %d and %d"
                         % (ea.shape[0], oa.shape[0]))
    return ea, oa


def count(value: Any, name: str) -> int:
    """An integer argument; True and False are no counts."""
    if type(value) is int:
        return value
    if isinstance(value, (bool, np.bool_)):
        raise TypeError("%s must be an integer, not bool" % name)
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer, not %s" % (name, _kind(value))) from None


def real(value: Any, name: str) -> float:
    """A real argument: neither text, nor a bool, nor a complex number
    (whose imaginary part float() would drop)."""
    if type(value) is float or type(value) is int:
        return float(value)
    if isinstance(value, (str, bytes, bool, np.bool_)) or (
            isinstance(value, numbers.Complex) and not isinstance(value, numbers.Real)):
        raise TypeError("%s must be a real number, not %s" % (name, _kind(value)))
    if isinstance(value, np.ndarray) and value.dtype.kind not in "iuf":
        raise TypeError("%s must be a real number, not an array of %s" % (name, value.dtype))
    try:
        return float(value)
    except TypeError:
        raise TypeError("%s must be a real number, not %s" % (name, _kind(value))) from None


def threads(value: Any) -> int:
    t = count(value, "threads")
    if not 0 <= t <= MAX_THREADS:
        raise ValueError("threads must be from 0 (every core) to %d, not %d" % (MAX_THREADS, t))
    return t


def beta_of(value: Any, name: str) -> float:
    """The beta a sample was simulated at: finite, as jackmulti demands of
    every run's."""
    b = real(value, name if name == "beta" else name + " beta")
    if not np.isfinite(b):
        raise ValueError('%sNot a finite beta: "%r"' % ("" if name == "beta" else name + ": ", b))
    return b


Settings = Tuple[int, float, float, float, float]


def settings(jack: Any, n: Any, m: Optional[Any], ne: Any, beta: Any) -> Settings:
    """The settings as jackstat has them after its fix-ups: a missing, zero
    or negative M becomes N (a NaN M stays)."""
    j = count(jack, "jack")
    if j > _INT_MAX:
        raise ValueError("jack must be at most %d, not %d" % (_INT_MAX, j))
    nn, nne, b = real(n, "n"), real(ne, "ne"), real(beta, "beta")
    mm = nn if m is None else real(m, "m")
    if mm <= 0:
        mm = nn
    return j, nn, mm, nne, b
