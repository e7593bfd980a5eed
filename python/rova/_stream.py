"""rova.Stream: jackstat's estimates from pairs added as a simulation makes
them, in constant memory, mergeable across pieces (MPI ranks, checkpointed
jobs) and saved as portable bytes.  The C++ class rova::Stream of
rova_stream.h underneath; its header states the contract in full."""

import operator

import numpy as np

from . import _rova
from ._inputs import series as _series
from ._results import NAMES, Estimate, index_of


class StreamResult:
    """The estimates of a stream at one moment.

    Attributes
    ----------
    values, errors : numpy.ndarray
        The ten estimates and their jackknife errors in report order
        (E CV O CHI BC BCD LO LOD EC COV), as jackstat computes them from
        the complements of the stream's groups, summed exactly.
    pairs, used : int
        Every pair added, and the pairs of the used bins.
    binw, bins, group_pairs, uneven_bins : int
        The bin width, the full bins, the pairs of a group, the used bins
        whose count is not binw (seams of merges inside a bin).
    level_widths, level_bins : list of int; level_errors : numpy.ndarray
        With ``levels=True``: the binning table, the error of every
        estimator (columns) from bins of each width (rows).
    plateau : list
        The width from which each estimator's error stops growing (None:
        it still grows, and tau is a lower bound).
    tau : numpy.ndarray
        tau_int of each estimator, (plateau error / error at width 1)^2 / 2.
    suggested_jack : int
        jacktau's suggested -j from the largest tau_int.
    """

    def __init__(self, d, report):
        self.values = np.array(d["values"])
        self.errors = np.array(d["errors"])
        self.pairs = d["pairs"]
        self.used = d["used"]
        self.group_pairs = d["group_pairs"]
        self.binw = d["binw"]
        self.bins = d["bins"]
        self.uneven_bins = d["uneven_bins"]
        self.level_widths = d["level_widths"]
        self.level_bins = d["level_bins"]
        self.level_errors = np.array(d["level_errors"]).reshape(len(d["level_widths"]), 10)
        self.plateau = d["plateau"]
        self.tau = np.array(d["tau"])
        self.suggested_jack = d["suggested_jack"]
        self._report = report

    def __getitem__(self, name):
        k = index_of(name)
        return Estimate(float(self.values[k]), float(self.errors[k]))

    def report(self, verbose=False):
        """jackstat's report of these estimates (with verbose, its count
        columns and the binning table), as jackstream prints it."""
        return self._report(verbose)

    def __repr__(self):
        return "StreamResult(E=%r, pairs=%d, binw=%d)" % (self["E"], self.pairs, self.binw)


class Stream:
    """A streaming, mergeable jackknife accumulator.

    Pairs (E, O) are kept as bins of `binw` consecutive pairs (0: a width
    that starts at 1 and doubles whenever 2*jack*16 bins are full, so the
    memory never grows), each with the nine moment sums of jackstat.  The
    result takes `jack` groups of consecutive full bins; each complement is
    summed exactly and rounded once, so it depends only on the bins'
    contents.  With ``binw = len(e) // jack`` it agrees with
    :func:`rova.jackstat` on the same arrays to rounding.

    Parameters
    ----------
    jack : int
        Jackknife groups, at least 1.
    n, m, ne, beta : float
        jackstat's normalizations (m None, zero or negative: n) and beta.
    binw : int
        Pairs per bin; 0: automatic.
    levels : bool
        Keep the binning levels (the error against bin width, tau_int per
        estimator); they cost most of the time of add.

    Examples
    --------
    >>> s = rova.Stream(jack=5)
    >>> s.add(np.arange(100.0), np.ones(100))
    >>> s.result()["E"]
    Estimate(value=49.5, error=15.811388300841896)
    >>> t = rova.Stream.load(s.save())
    >>> t.save() == s.save()
    True
    """

    def __init__(self, jack=10, n=1.0, m=None, ne=1.0, beta=1.0, binw=0, levels=True):
        jack = operator.index(jack)
        binw = operator.index(binw)
        n = float(n)
        m = n if m is None or float(m) <= 0 else float(m)
        self._s = _rova.Stream(jack, n, m, float(ne), float(beta), binw, bool(levels))

    def add(self, e, o):
        """Adds pairs in time order: two numbers, or two arrays of equal
        length (read in place, with the interpreter lock released)."""
        if np.ndim(e) == 0 and np.ndim(o) == 0:
            self._s.add_pair(float(e), float(o))
            return
        e = _series(e, "e")
        o = _series(o, "o")
        if e.shape[0] != o.shape[0]:
            raise ValueError("e and o must have the same length, not %d and %d"
                             % (e.shape[0], o.shape[0]))
        self._s.add_arrays(e, o)

    def merge(self, other):
        """Appends the bins of `other` (whose pairs follow these in time);
        `other` is unchanged.  Where this stream's pairs are a whole number
        of bins, the merged stream is, bit for bit, the stream fed both in
        order.  ValueError for streams of different settings."""
        if not isinstance(other, Stream):
            raise TypeError("merge takes a Stream, not %s" % type(other).__name__)
        self._s.merge(other._s)

    def result(self, levels=False):
        """The estimates now (a :class:`StreamResult`); with levels also the
        binning table, plateaus, tau_int and the suggested jack.
        ValueError with jackstat's message when fewer full bins than
        groups are in."""
        d = self._s.result(bool(levels))
        return StreamResult(d, self._s.report)

    def report(self, verbose=False):
        """jackstat's report now, as jackstream prints it."""
        return self._s.report(bool(verbose))

    def save(self):
        """The state as portable bytes (rova_stream.h's format)."""
        return self._s.save()

    @classmethod
    def load(cls, state):
        """A stream from saved bytes; ValueError for bytes that are not a
        state."""
        s = cls.__new__(cls)
        s._s = _rova.Stream.load(bytes(state))
        return s

    def __getstate__(self):
        return self.save()

    def __setstate__(self, state):
        self._s = _rova.Stream.load(state)
