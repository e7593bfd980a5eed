"""The analyses of the rova suite on numpy arrays.

``rova.read`` reads a sample file as ``jacktau``, ``jackrew`` and
``jackmulti`` read it (lines of two numbers, or the columns ``usecols``);
``rova.jackstat`` gives the ten jackknife estimates with their errors,
``rova.jacktau`` the Gamma-method table with the autocorrelation
functions, and ``rova.jackrew`` the estimates reweighted to a list of
inverse temperatures with the peaks of CV and CHI, ``rova.jackmulti``
several runs combined into one such curve, and ``rova.crossings`` the
crossings of the Binder ratio of two lattice sizes.  Every number is the
one the programs print for the same pairs, bit for bit: the same C++
core computes it.

The ten estimators, in report order (``rova.NAMES``)::

    E    <E>                                         mean energy
    CV   beta^2 NE (<E^2> - <E>^2)                  specific heat
    O    <O>                                         mean observable
    CHI  M (<O^2> - <O>^2)                           fluctuation
    BC   <O^4>/<O^2>^2                               cumulant
    BCD  (<O^2><O^4 E> + <O^4>(<O^2><E> - 2<O^2 E>))/<O^2>^3   its beta slope
    LO   <E> - <O E>/<O>                             slope of log <|O|>
    LOD  <E> - <O^2 E>/<O^2>                         slope of log <O^2>
    EC   <E^4>/<E^2>^2                               energy cumulant
    COV  (<EO> - <E><O>)/sqrt((<E^2> - <E>^2)(<O^2> - <O>^2))   correlation

with <.> the averages of the pairs normalised as ``jackstat`` normalises
them, O/N and E/NE (N is ``n``, NE is ``ne``, M is ``m``).

Every result names its numbers alike: ``values`` and ``errors`` (the
estimators in the order of ``names``), ``r["CV"]`` or ``r[1]`` an
`Estimate` (value, error), ``ndat`` the pairs used (the programs' NDAT)
and ``ngiven`` the pairs given, ``to_dict()`` and ``to_array()`` (a
structured array with the programs' columns).  Results are frozen and
can be pickled.

Inputs are anything ``numpy.asarray`` turns into a one-dimensional array
of real numbers; a C-contiguous float64 array is used in place, without a
copy.  The interpreter lock is released while the core computes, so
threads analysing different arrays run side by side.
"""

from ._rova import __version__
from ._errors import ReadingWarning, SampleWarning
from ._results import NAMES, Estimate
from ._read import read
from ._jackstat import JackstatResult, jackstat
from ._jacktau import JacktauResult, TauBinning, jacktau
from ._jackrew import JackrewResult, Peak, Peaks, format_beta, jackrew
from ._jackmulti import (CrossingsResult, Crossing, JackmultiResult, Overlap, RunSet, crossings,
                         jackmulti)

from ._stream import Stream, StreamResult  # noqa: F401  (the streaming accumulator)

from ._fss import CollapseResult, FssResult, collapse, fss

__all__ = ["NAMES", "read", "jackstat", "jacktau", "jackrew", "jackmulti", "crossings",
           "format_beta", "ReadingWarning", "SampleWarning", "Estimate",
           "JackstatResult", "JacktauResult", "TauBinning", "JackrewResult", "Peak", "Peaks",
           "JackmultiResult", "RunSet", "Overlap", "CrossingsResult", "Crossing",
           "Stream", "StreamResult", "FssResult", "fss", "CollapseResult", "collapse"]

# The public names live in the package: reprs, pickles and help() say
# rova.JackstatResult, not the module that defines it.
for _name in __all__:
    _obj = globals()[_name]
    if hasattr(_obj, "__module__") and not isinstance(_obj, tuple):
        _obj.__module__ = __name__
del _name, _obj


def __dir__() -> "list[str]":
    return sorted(__all__ + ["__version__"])
