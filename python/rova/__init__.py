"""The analyses of the rova suite on numpy arrays.

``rova.read`` reads a sample file as ``jackstat`` reads it;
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

Inputs are anything ``numpy.asarray`` turns into a one-dimensional array
of real numbers; a C-contiguous float64 array is used in place, without a
copy.  The interpreter lock is released while the core computes, so
threads analysing different arrays run side by side.
"""

import collections
import operator
import os
import warnings

import numpy as np

from . import _rova

__version__ = _rova.__version__
__all__ = ["NAMES", "read", "jackstat", "jacktau", "jackrew", "jackmulti", "crossings",
           "format_beta", "ReadingWarning", "SampleWarning",
           "JackstatResult", "JacktauResult", "JackrewResult", "JackmultiResult",
           "CrossingsResult", "Peak", "Overlap", "Crossing"]

#: The ten estimators, in the order of jackstat's report.
NAMES = ("E", "CV", "O", "CHI", "BC", "BCD", "LO", "LOD", "EC", "COV")


class ReadingWarning(UserWarning):
    """How the reading of a sample ended, when it ended early.

    The text is the notice that the programs print on standard error.
    """


class SampleWarning(UserWarning):
    """A result that rests on too little data (the programs' notices)."""


# ---- Inputs ----

def _series(x, name):
    """x as a one-dimensional C-contiguous float64 array, in place when it
    is one already."""
    a = np.asarray(x)
    # Text, complex numbers, dates: no real numbers (numpy's own reductions
    # refuse them too); objects become floats when each one can.
    if a.dtype.kind not in "biufO":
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


def _pairs(e, o):
    e = _series(e, "e")
    o = _series(o, "o")
    if e.shape[0] != o.shape[0]:
        raise ValueError("e and o must have the same length, not %d and %d"
                         % (e.shape[0], o.shape[0]))
    return e, o


def _count(value, name):
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer, not %s" % (name, type(value).__name__)) from None


def _real(value, name):
    if isinstance(value, (str, bytes)):
        raise TypeError("%s must be a real number, not %s" % (name, type(value).__name__))
    try:
        return float(value)
    except TypeError:
        raise TypeError("%s must be a real number, not %s" % (name, type(value).__name__)) from None


def _settings(jack, n, m, ne, beta):
    """The settings as jackstat has them after its fix-ups: a missing, zero
    or negative M becomes N (a NaN M stays)."""
    jack = _count(jack, "jack")
    if jack > 2147483647:
        raise ValueError("jack must be at most 2147483647, not %d" % jack)
    n, ne, beta = _real(n, "n"), _real(ne, "ne"), _real(beta, "beta")
    m = n if m is None else _real(m, "m")
    if m <= 0:
        m = n
    return jack, n, m, ne, beta


# ---- read ----

def read(path, maxdat=None, usecols=None):
    """Read a sample file as jacktau, jackrew and jackmulti read it.

    Parameters
    ----------
    path : str or os.PathLike
        A text file of lines: blank lines and lines starting with ``#``
        are passed over, every other line holds exactly two numbers, the
        energy E and the observable O, or, with `usecols`, at least the
        columns it names.
    maxdat : int, optional
        The largest number of pairs read (the programs' ``-d``); the
        whole file when None.
    usecols : (int, int), optional
        The columns of E and O, counted from 0 as numpy counts (the
        programs' ``-c`` counts from 1): ``usecols=(1, 2)`` reads a file
        of lines ``step E M``.

    Returns
    -------
    e, o : numpy.ndarray
        The energies and the observables, float64, one element per pair,
        the same bits as the programs store.

    Raises
    ------
    OSError
        When the file cannot be opened or read.
    ValueError
        When a line holds other than two numbers (or lacks a column of
        `usecols`, or holds there what is not a number): the message
        names the file and the line.  When maxdat is below 1 (or above
        2^31 - 1), or usecols is not two columns from 0.

    Warns
    -----
    ReadingWarning
        When maxdat pairs were read; the text is the programs' notice.

    Examples
    --------
    >>> import os, tempfile, warnings
    >>> path = os.path.join(tempfile.mkdtemp(), "run.txt")
    >>> with open(path, "w") as f:
    ...     _ = f.write("# step E M\\n1 -8 2\\n2 -6 1\\n3 -8 2\\n")
    >>> rova.read(path, usecols=(1, 2))
    (array([-8., -6., -8.]), array([2., 1., 2.]))
    >>> with warnings.catch_warnings(record=True) as caught:
    ...     warnings.simplefilter("always")
    ...     e, o = rova.read(path, maxdat=2, usecols=(1, 2))
    >>> print(caught[0].message)
    Only 2 data read. Use -d option for more.
    """
    if maxdat is None:
        maxdat = 0
    else:
        maxdat = _count(maxdat, "maxdat")
        if not 1 <= maxdat <= 2147483647:
            raise ValueError("maxdat must be at least 1 and at most 2147483647, not %d" % maxdat)
    cols = (0, 0)
    if usecols is not None:
        try:
            i, j = usecols
            i, j = _count(i, "usecols"), _count(j, "usecols")
        except (TypeError, ValueError):
            raise ValueError("usecols must be two columns counted from 0, as (1, 2)") from None
        if not (0 <= i < 100000 and 0 <= j < 100000):
            raise ValueError("usecols must be two columns counted from 0, as (1, 2)")
        cols = (i + 1, j + 1)
    e, o, notice = _rova.read(os.fsencode(path), maxdat, cols[0], cols[1])
    if notice:
        warnings.warn(notice, ReadingWarning, stacklevel=2)
    return e, o


# ---- jackstat ----

class JackstatResult:
    """The ten jackknife estimates of jackstat with their errors.

    Attributes
    ----------
    names : tuple of str
        The estimators in report order, ``rova.NAMES``.
    values, errors : numpy.ndarray
        Their jackknife means and errors, float64 arrays of ten.
    ndat, nused, ncomp, binw, jack : int
        Pairs given, pairs used (jack*binw), pairs in each group's
        complement ((jack-1)*binw), pairs per group, groups.
    n, m, ne, beta : float
        The settings of the analysis (m after jackstat's fix-up).

    ``r["CV"]`` is ``(value, error)`` of one estimator; ``str(r)`` and
    ``r.report()`` are the report that jackstat prints, byte for byte.
    """

    __slots__ = ("names", "values", "errors", "ndat", "nused", "ncomp", "binw", "jack",
                 "n", "m", "ne", "beta", "_core")

    def __init__(self, core, values, errors, ndat, binw, settings):
        self._core = core
        self.names = NAMES
        self.values = values
        self.errors = errors
        self.values.flags.writeable = False
        self.errors.flags.writeable = False
        self.jack, self.n, self.m, self.ne, self.beta = settings
        self.ndat, self.binw = ndat, binw
        self.nused = self.jack * binw
        self.ncomp = (self.jack - 1) * binw

    def __getitem__(self, name):
        try:
            i = NAMES.index(name)
        except ValueError:
            raise KeyError(name) from None
        return float(self.values[i]), float(self.errors[i])

    def __len__(self):
        return len(NAMES)

    def __iter__(self):
        return iter(NAMES)

    def keys(self):
        return NAMES

    def report(self, verbose=False):
        """The report of jackstat: fifteen header lines and the result line,
        with the four count columns when verbose (jackstat's ``-v``)."""
        return self._core.report(bool(verbose))

    def __str__(self):
        return self.report()

    def __repr__(self):
        return "<rova.JackstatResult of %d pairs, %d groups of %d: %s>" % (
            self.ndat, self.jack, self.binw,
            ", ".join("%s=%.6g" % (k, v) for k, v in zip(NAMES[:4], self.values[:4])))


def jackstat(e, o, jack=10, n=1.0, m=None, ne=1.0, beta=1.0):
    """The ten estimators of jackstat with jackknife errors.

    The pairs are split into `jack` consecutive groups of
    ``binw = len(e) // jack`` pairs (the last ``len(e) % jack`` pairs are
    not used).  For each group k every moment is averaged over all used
    pairs but those of group k, the estimators are formed from those
    averages, and each result is the mean of the `jack` values X_k with
    the error ``sqrt(sum_k (X_k - mean)^2)``.

    Parameters
    ----------
    e, o : array_like
        Energies and observables, one-dimensional, of equal length.
    jack : int, optional
        Jackknife groups (jackstat's ``-j``), at least 1.
    n : float, optional
        Normalization N of the observable (``-n``).
    m : float, optional
        Normalization M of the fluctuations, the factor of CHI (``-m``);
        None, zero or negative: N.
    ne : float, optional
        Normalization NE of the energy (``-e``).
    beta : float, optional
        Inverse temperature, the factor of CV (``-b``).

    Returns
    -------
    JackstatResult

    Raises
    ------
    ValueError
        For arrays of different lengths or not one-dimensional, jack below
        1, or fewer pairs than groups (jackstat's message).
    TypeError
        For values that are not real numbers.
    MemoryError
        When the core cannot have its memory.

    Examples
    --------
    >>> e = np.array([-8., -12., -8., -4., -8., -12., -16., -8., -4., -8.])
    >>> o = np.array([2., 4., 2., 0., 2., 4., 4., 2., 0., 2.])
    >>> r = rova.jackstat(e, o, jack=5)
    >>> r["E"]
    (-8.8, 1.3416407864998738)
    >>> r.values[1] == r["CV"][0], r.binw, r.nused
    (True, 2, 10)
    >>> print(str(r).splitlines()[0])
    # N = 10 data. JACK =  5 groups
    >>> print(r.report(verbose=True).splitlines()[-1][:60])
    1  -8.8 1.34164078649987  11.8 4.69574275274956  2.2 0.54772
    """
    settings = _settings(jack, n, m, ne, beta)
    e, o = _pairs(e, o)
    core, values, errors, binw = _rova.jackstat(e, o, *settings)
    return JackstatResult(core, values, errors, e.shape[0], binw, settings)


# ---- jacktau ----

class JacktauResult:
    """The Gamma-method table of jacktau for the ten estimators.

    Attributes
    ----------
    names : tuple of str
        ``rova.NAMES``.
    value : numpy.ndarray
        The estimators at the means of all pairs.
    error, derror : numpy.ndarray
        The Gamma-method error sigma and its error.
    tau_int, dtau_int : numpy.ndarray
        The integrated autocorrelation time and its error.
    window : numpy.ndarray of int
        The window W (in pairs) that Wolff's criterion chose (-1 where not
        finite).
    jack_error : numpy.ndarray
        jackstat's jackknife error with `jack` groups, for comparison.
    finite : numpy.ndarray of bool
        False where the value or Gamma(0) is not finite: the row is nan.
    windowed : numpy.ndarray of bool
        False where no window was found up to n/2 (the values are at n/2).
    suggested_jack : int
        The suggested number of jackknife groups, min(100, n/(20 tau_max)),
        at least 2.
    worst : int
        The index of the estimator with the largest finite tau_int (-1
        when none is finite).
    bin : numpy.ndarray of int
        Pairs per bin of the series the estimator was analysed on (1: the
        pairs themselves; -1 where not finite).
    gamma : tuple of numpy.ndarray or None
        With ``curves=True``, per estimator the normalised autocorrelation rho(t) =
        Gamma(t)/Gamma(0) of the pairs, with the bias correction of its
        window, for t = 0 .. min(4 W + 20, 65535, n - 1), as jacktau plots
        it; empty for an estimator that is not finite or has W = 0.
    tau_int_w, dtau_int_w : tuple of numpy.ndarray
        Per estimator tau_int(W) = 1/2 + sum_{t=1}^{W} rho(t) at W = t and
        its error 2 tau_int sqrt((W + 1/2 - tau_int)/n).
    binning : dict or None
        With ``binning=True``, jacktau -v's table: ``width`` (b = 1, 2, 4,
        ... while at least 20 bins remain), ``bins`` (J = n // b) and
        ``error`` of shape (levels, 10), the textbook jackknife error
        sqrt((J-1)/J sum_j (X_j - mean X)^2) over the J bins.
    ndat, jack, binw : int
        Pairs, groups and pairs per group of the jackknife column.
    n, m, ne, beta, S : float
        The settings, and Wolff's window factor.
    """

    _fields = ("value", "error", "derror", "tau_int", "dtau_int", "window", "jack_error")

    def __init__(self, table, settings, S):
        self.names = NAMES
        self.gamma = self.tau_int_w = self.dtau_int_w = self.binning = None
        for key, val in table.items():
            for a in (val.values() if isinstance(val, dict) else (val,)):
                if isinstance(a, np.ndarray):
                    a.flags.writeable = False
            setattr(self, key, val)
        self.jack, self.n, self.m, self.ne, self.beta = settings
        self.S = S

    def __getitem__(self, name):
        try:
            i = NAMES.index(name)
        except ValueError:
            raise KeyError(name) from None
        return {f: getattr(self, f)[i].item() for f in self._fields}

    def __repr__(self):
        return "<rova.JacktauResult of %d pairs: largest tau_int %.3g, suggested jack %d>" % (
            self.ndat, np.nanmax(np.where(self.finite, self.tau_int, np.nan))
            if self.finite.any() else float("nan"), self.suggested_jack)


def jacktau(e, o, jack=10, n=1.0, m=None, ne=1.0, beta=1.0, S=1.5, curves=False,
            binning=False):
    """Autocorrelation times and Gamma-method errors of the ten estimators.

    Wolff's Gamma method (U. Wolff, Comput. Phys. Commun. 156 (2004) 143)
    with his automatic window: for each estimator F the fluctuation series
    f_i = sum_a dF/da_a (t_a(i) - <t_a>) of the nine primary terms, its
    autocorrelation Gamma(t), the window W where
    ``exp(-W/tau(W)) - tau(W)/sqrt(W n)`` first turns negative (with
    ``tau = S / log((2 tau_int + 1)/(2 tau_int - 1))``), and
    ``sigma = sqrt(C(W)/n)``, ``tau_int = C(W)/(2 Gamma(0))``, as jacktau
    prints them.

    Parameters
    ----------
    e, o : array_like
        Energies and observables, one-dimensional, of equal length.
    jack, n, m, ne, beta : optional
        As for `jackstat`; `jack` sets the groups of the jackknife column.
    S : float, optional
        Wolff's window factor (jacktau's ``-S``), positive.
    curves : bool, optional
        Also compute the curves `gamma`, `tau_int_w` and `dtau_int_w` for
        plotting: Gamma(t) of every estimator up to a few windows, from
        the pairs (on a long run several times the cost of the table);
        False leaves them None.
    binning : bool, optional
        Also the binning table of ``jacktau -v`` as `binning`.

    Returns
    -------
    JacktauResult

    Raises
    ------
    ValueError
        As for `jackstat`, and for S not positive.
    TypeError, MemoryError
        As for `jackstat`.

    Warns
    -----
    SampleWarning
        jacktau's notices: no window up to n/2 for an estimator, or a run
        too short for reliable errors.

    Examples
    --------
    An autoregressive series x_i = 0.8 x_{i-1} + noise, whose tau_int is
    (1 + 0.8)/(2 (1 - 0.8)) = 4.5:

    >>> rng = np.random.default_rng(7)
    >>> noise = rng.normal(size=100000)
    >>> x = np.empty(100000); x[0] = noise[0]
    >>> for i in range(1, len(x)):
    ...     x[i] = 0.8 * x[i - 1] + noise[i]
    >>> t = rova.jacktau(x, x, curves=True)
    >>> print("%.2f %d %d" % (t.tau_int[0], t.window[0], t.suggested_jack))
    4.66 40 100
    >>> t.gamma[0][:3].round(3)
    array([1.   , 0.804, 0.647])
    """
    settings = _settings(jack, n, m, ne, beta)
    S = _real(S, "S")
    e, o = _pairs(e, o)
    table = _rova.jacktau(e, o, *settings, S, bool(curves), bool(binning))
    count = e.shape[0]
    for k in range(len(NAMES)):
        if table["finite"][k] and not table["windowed"][k]:
            warnings.warn("no window up to n/2 = %d for %s: its values are those at W = %d; "
                          "the run is too short for its autocorrelations."
                          % (count // 2, NAMES[k], count // 2), SampleWarning, stacklevel=2)
    worst = table["worst"]
    if table["suggested_jack"] < 10 and worst >= 0:
        warnings.warn("the run is too short for reliable errors: fewer than 10 groups of 20 "
                      "tau_int (tau_int = %.3g, of %s)." % (table["tau_int"][worst], NAMES[worst]),
                      SampleWarning, stacklevel=2)
    return JacktauResult(table, settings, S)


# ---- jackrew ----

Peak = collections.namedtuple("Peak", "inside lo hi beta dbeta max dmax")
Peak.__doc__ = """The maximum of a reweighted curve (CV or CHI).

inside : bool
    False when no list value inside the range is above both ends; then
    only lo and hi mean anything.
lo, hi : float
    The range of the beta' list.
beta, dbeta : float
    beta' of the maximum, refined to 1e-9, and its jackknife error.
max, dmax : float
    The maximum and its jackknife error.
"""


class _Curve:
    """The parts of a reweighted curve that jackrew and jackmulti share."""

    def _take_curve(self, table, betas):
        self.names = NAMES
        self.betas = betas
        for key in ("values", "errors", "ess"):
            table[key].flags.writeable = False
            setattr(self, key, table[key])
        self.ndat, self.binw = table["ndat"], table["binw"]
        self.peaks = None
        if table.get("peaks") is not None:
            self.peaks = {name: Peak(*p) for name, p in zip(("CV", "CHI"), table["peaks"])}

    def __getitem__(self, name):
        try:
            i = NAMES.index(name)
        except ValueError:
            raise KeyError(name) from None
        return self.values[:, i], self.errors[:, i]


class JackrewResult(_Curve):
    """jackstat's estimates reweighted to a list of beta'.

    Attributes
    ----------
    names : tuple of str
        ``rova.NAMES``.
    betas : numpy.ndarray
        The beta' values, in the order given.
    values, errors : numpy.ndarray
        Shape (len(betas), 10): row i is jackrew's result line at betas[i].
    ess : numpy.ndarray
        The effective sample (sum w)^2 / sum w^2 at each beta'.
    peaks : dict or None
        With ``peaks=True``, ``{"CV": Peak, "CHI": Peak}``.
    beta : float
        The beta the sample was simulated at.
    ndat, nused, binw, jack : int
        As for `JackstatResult`.

    ``r["CV"]`` is ``(values, errors)`` of one estimator along the list.
    """

    def __init__(self, table, settings, betas):
        self.jack, self.n, self.m, self.ne, self.beta = settings
        self._take_curve(table, betas)
        self.nused = self.jack * self.binw

    def __repr__(self):
        return "<rova.JackrewResult at %d values of beta' from beta=%g>" % (
            len(self.betas), self.beta)


def format_beta(b):
    """beta' as jackrew labels its result lines.

    The shortest ``%.Ng`` with N >= 6 that reads back to the same double:
    ``%g`` wherever six digits are exact, more digits where they are not,
    so that neighbouring values of a fine list keep distinct labels.

    Parameters
    ----------
    b : float

    Returns
    -------
    str

    Examples
    --------
    >>> rova.format_beta(0.43)
    '0.43'
    >>> rova.format_beta(0.4 + 0.01)
    '0.41000000000000003'
    """
    return _rova.format_beta(float(b))


def _beta_list(betas, beta):
    if isinstance(betas, (str, bytes)):
        text = betas.decode() if isinstance(betas, bytes) else betas
        return _rova.beta_list(text, beta)
    a = np.asarray(betas)
    a = _series(a.reshape(1) if a.ndim == 0 else a, "betas")
    if a.shape[0] == 0:
        raise ValueError("betas must hold at least one value")
    if not np.isfinite(a).all():
        raise ValueError("betas must be finite")
    return a


def jackrew(e, o, beta, betas, jack=10, n=1.0, m=None, ne=1.0, peaks=False):
    """jackstat's estimates at other inverse temperatures, by reweighting.

    Single-histogram reweighting (A. M. Ferrenberg and R. H. Swendsen,
    Phys. Rev. Lett. 61 (1988) 2635): at beta' pair i weighs
    ``w_i = exp(-(beta' - beta) E_i)``; every moment of jackstat becomes
    the weighted average over the complement of each jackknife group, and
    the estimators and errors follow by jackstat's formulas, CV scaled by
    beta'^2 NE.  At beta' equal to beta the row is jackstat's own result.

    Parameters
    ----------
    e, o : array_like
        Energies (totals, as the weights need them) and observables.
    beta : float
        The beta the sample was simulated at (jackrew's ``-b``).
    betas : array_like or str
        The beta' values: numbers, or jackrew's ``-B`` list as a string
        ("0.40:0.46:0.005,0.5": numbers and FROM:TO:STEP ranges).
    jack, n, m, ne : optional
        As for `jackstat`.
    peaks : bool, optional
        Find the maxima of CV and CHI with their jackknife errors
        (jackrew's ``-P``).

    Returns
    -------
    JackrewResult

    Raises
    ------
    ValueError
        As for `jackstat`, and for a bad beta list (empty, not finite, a
        bad item or a zero step, more than 100000 values).
    TypeError, MemoryError
        As for `jackstat`.

    Warns
    -----
    SampleWarning
        jackrew's notices: for each beta' whose effective sample is below
        1 % of the pairs used, and one naming the ranges of beta' where it
        is below a third ("errors may be understated there").

    Examples
    --------
    >>> e = np.array([-8., -12., -8., -4., -8., -12., -16., -8., -4., -8.])
    >>> o = np.array([2., 4., 2., 0., 2., 4., 4., 2., 0., 2.])
    >>> r = rova.jackrew(e, o, 0.4, "0.38:0.42:0.02", jack=5)
    >>> r.betas
    array([0.38, 0.4 , 0.42])
    >>> cv, dcv = r["CV"]
    >>> cv[1] == rova.jackstat(e, o, jack=5, beta=0.4)["CV"][0]
    True
    """
    jack, n, m, ne, beta = _settings(jack, n, m, ne, beta)
    settings = (jack, n, m, ne, beta)
    betas = _beta_list(betas, beta)
    e, o = _pairs(e, o)
    table = _rova.jackrew(e, o, *settings, betas, bool(peaks))
    for line in _rova.jackrew_notices(np.ascontiguousarray(betas, dtype=np.float64),
                                      np.ascontiguousarray(table["ess"], dtype=np.float64),
                                      table["nused"]):
        warnings.warn(line, SampleWarning, stacklevel=2)
    return JackrewResult(table, settings, betas)


# ---- jackmulti ----

Overlap = collections.namedtuple("Overlap", "value beta_lo beta_hi")
Overlap.__doc__ = """The smallest overlap of neighbouring runs, as jackmulti's overlap line.

value : float
    min(O_rs, O_sr) of the neighbouring runs r, s in order of beta with
    the smallest one; MBAR's overlap matrix, 1/2 for two identical runs,
    near 0 for runs whose energy histograms do not overlap.
beta_lo, beta_hi : float
    The betas of the two runs.
"""

Crossing = collections.namedtuple("Crossing", "beta dbeta value dvalue")
Crossing.__doc__ = """A crossing of the Binder ratios of two sets, as jackmulti -X prints it.

beta, dbeta : float
    The zero of BC_A - BC_B, refined to 1e-9 in beta', and its jackknife
    error.
value, dvalue : float
    BC_A there and its jackknife error.
"""


def _runs(runs, name):
    """runs as a list of (beta, e, o) with e and o as the analyses take
    them."""
    try:
        items = list(runs)
    except TypeError:
        raise TypeError("%s must be a sequence of (beta, e, o)" % name) from None
    if not items:
        raise ValueError("%s must hold at least one run" % name)
    out = []
    for i, run in enumerate(items):
        try:
            beta, e, o = run
        except (TypeError, ValueError):
            raise TypeError("%s[%d] must be a (beta, e, o) triple" % (name, i)) from None
        beta = _real(beta, "%s[%d] beta" % (name, i))
        if not np.isfinite(beta):
            raise ValueError("%s[%d]: not a finite beta: %r" % (name, i, beta))
        e, o = _pairs(e, o)
        out.append((beta, e, o))
    return out


def _overlap(info, betas):
    value, lo, hi = info["overlap"]
    if len(betas) == 1:
        return None
    return Overlap(value, float(betas[lo]), float(betas[hi]))


def _overlap_notice(label, ov):
    if ov is not None and not ov.value >= 0.03:
        warnings.warn("%soverlap %s between beta= %s and beta= %s, below 0.03: the curve "
                      "between them is unreliable"
                      % (label, _rova_g3(ov.value), format_beta(ov.beta_lo),
                         format_beta(ov.beta_hi)), SampleWarning, stacklevel=3)


def _rova_g3(x):
    return "nan" if np.isnan(x) else "%.3g" % x


class _RunLines:
    def _take_runs(self, info, runs):
        self.run_betas = np.array([r[0] for r in runs])
        for key in ("f", "df", "g", "nused"):
            info[key].flags.writeable = False
            setattr(self, key, info[key])
        self.run_betas.flags.writeable = False
        self.overlap = _overlap(info, self.run_betas)
        self.largest = info["largest"]


class JackmultiResult(_Curve, _RunLines):
    """Several runs combined by multiple-histogram reweighting.

    Attributes
    ----------
    names : tuple of str
        ``rova.NAMES``.
    betas : numpy.ndarray
        The beta' values, in the order given.
    values, errors : numpy.ndarray
        Shape (len(betas), 10): row i is jackmulti's result line at
        betas[i].
    ess : numpy.ndarray
        The effective sample (sum w)^2 / sum w^2 at each beta'.
    peaks : dict or None
        With ``peaks=True``, ``{"CV": Peak, "CHI": Peak}``.
    run_betas, f, df, g, nused : numpy.ndarray
        Per run, as jackmulti's run lines: its beta, its free energy f
        (f = 0 for the first run) and the jackknife error of f, its
        statistical inefficiency (1 unless ``g=True``) and its used pairs.
    overlap : Overlap or None
        The smallest overlap of neighbouring runs (None with one run).
    ndat, binw : int
        The totals over the runs that jackmulti -v prints (NDAT,
        BINWIDTH); ``largest`` the used pairs of the largest run.
    jack : int

    ``r["CV"]`` is ``(values, errors)`` of one estimator along the list.
    """

    def __init__(self, table, settings, betas, runs):
        self.jack, self.n, self.m, self.ne = settings
        self._take_curve(table, betas)
        self._take_runs(table, runs)

    def __repr__(self):
        return "<rova.JackmultiResult of %d runs at %d values of beta'>" % (
            len(self.run_betas), len(self.betas))


def jackmulti(runs, betas, jack=10, n=1.0, m=None, ne=1.0, peaks=False, g=False):
    """Several runs of one lattice combined into one curve of jackstat's estimates.

    Multiple-histogram reweighting (A. M. Ferrenberg and R. H. Swendsen,
    Phys. Rev. Lett. 63 (1989) 1195; the MBAR estimator of M. R. Shirts
    and J. D. Chodera, J. Chem. Phys. 129 (2008) 124105).  The
    dimensionless free energies f_r (f_1 = 0) solve
    ``f_s = -ln sum_x exp(-beta_s E_x) / D(E_x)`` with
    ``D(E) = sum_t n_t exp(f_t - beta_t E)`` over the used pairs x of all
    runs; at beta' a pair weighs ``exp(-beta' E) / D(E)``.  Each jackknife
    complement (every run without its group k) is solved afresh, and the
    estimators and errors follow by jackstat's formulas, CV scaled by
    beta'^2 NE.  The numbers are those jackmulti prints for the same runs.

    Parameters
    ----------
    runs : sequence of (beta, e, o)
        The runs: the inverse temperature each was simulated at, its
        energies (totals) and observables.  The same beta may appear twice.
    betas : array_like or str
        The beta' values: numbers, or jackmulti's ``-B`` list as a string.
    jack, n, m, ne : optional
        As for `jackstat`; every run is split into ``jack`` groups.
    peaks : bool, optional
        Find the maxima of CV and CHI with their jackknife errors (``-P``).
    g : bool, optional
        Weigh each run by 1/g_r, g_r = 2 tau_int of its E from the Gamma
        method (``-g``).

    Returns
    -------
    JackmultiResult

    Raises
    ------
    ValueError
        As for `jackrew`, for no run or a beta that is not finite, a run
        whose used energies are not all finite ("run 2: the energy of pair
        3 is not finite"), a run with fewer pairs than groups, and free
        energy equations without a solution.
    TypeError, MemoryError
        As for `jackstat`.

    Warns
    -----
    SampleWarning
        jackmulti's notices: the smallest overlap below 0.03, each beta'
        whose effective sample is below 1 % of the pairs of the largest
        run, and the ranges where it is below a third.

    Examples
    --------
    >>> e1 = np.array([0., 0., 1., 1., 0., 1., 0., 1.])
    >>> e2 = np.array([0., 1., 1., 1.])
    >>> r = rova.jackmulti([(0.0, e1, e1 + 1.0), (1.0, e2, e2 + 1.0)], "0:1:0.5", jack=2)
    >>> r.values.shape
    (3, 10)
    >>> E, dE = r["E"]
    >>> print(" ".join("%.6f" % x for x in E))
    0.661823 0.546606 0.426354
    >>> print("f= %.8f df= %.8f" % (r.f[1], r.df[1]))
    f= 0.54462436 df= 0.12443322
    """
    jack, n, m, ne, _ = _settings(jack, n, m, ne, 1.0)
    settings = (jack, n, m, ne)
    betas = _beta_list(betas, float("nan"))
    runs = _runs(runs, "runs")
    table = _rova.jackmulti(runs, betas, jack, n, m, ne, bool(peaks), bool(g))
    result = JackmultiResult(table, settings, betas, runs)
    _overlap_notice("", result.overlap)
    for line in _rova.jackrew_notices(np.ascontiguousarray(betas, dtype=np.float64),
                                      np.ascontiguousarray(table["ess"], dtype=np.float64),
                                      table["largest"]):
        warnings.warn(line, SampleWarning, stacklevel=2)
    return result


class _Set(_RunLines):
    """The run lines of one set of `CrossingsResult`: run_betas, f, df, g,
    nused, overlap, ndat, binw and largest as in `JackmultiResult`."""

    def __init__(self, info, runs):
        self._take_runs(info, runs)
        self.ndat, self.binw = info["ndat"], info["binw"]

    def __repr__(self):
        return "<rova set of %d runs>" % len(self.run_betas)


class CrossingsResult:
    """The Binder ratios of two sets of runs and the crossings of their curves.

    Attributes
    ----------
    betas : numpy.ndarray
        The beta' values, in the order given.
    bc_a, dbc_a, bc_b, dbc_b, diff, ddiff : numpy.ndarray
        At each beta', as jackmulti -X prints them: BC of set A and its
        error, of set B and its error, BC_A - BC_B and its error.
    ess_a, ess_b : numpy.ndarray
        The effective samples of the sets at each beta'.
    crossings : list of Crossing
        One for each sign change of the full-sample difference between
        neighbouring values of the list; empty when there is none.
    lo, hi : float
        The range of the list.
    a, b : object
        The run lines of each set (run_betas, f, df, g, nused, overlap).
    jack : int
    """

    def __init__(self, table, jack, betas, runs_a, runs_b):
        self.jack = jack
        self.betas = betas
        t = table["table"]
        t.flags.writeable = False
        for i, key in enumerate(("bc_a", "dbc_a", "bc_b", "dbc_b", "diff", "ddiff")):
            setattr(self, key, t[:, i])
        for key in ("ess_a", "ess_b"):
            table[key].flags.writeable = False
            setattr(self, key, table[key])
        self.crossings = [Crossing(*c) for c in table["crossings"]]
        self.lo, self.hi = float(np.min(betas)), float(np.max(betas))
        self.a = _Set(table["a"], runs_a)
        self.b = _Set(table["b"], runs_b)

    def __repr__(self):
        return "<rova.CrossingsResult with %d crossings in [%g, %g]>" % (
            len(self.crossings), self.lo, self.hi)


def _cross_notices(betas, ess_a, ess_b, largest):
    """jackmulti -X's notices on thin samples: the 1 % lines of set A and
    set B at each beta', then the ranges where either is below a third."""
    betas = np.ascontiguousarray(betas, dtype=np.float64)
    low = []
    for ess in (ess_a, ess_b):
        ess = np.ascontiguousarray(ess, dtype=np.float64)
        low.append(iter([l for l in _rova.jackrew_notices(betas, ess, largest)
                         if l.startswith("beta'=")]))
    below = [ess_a < 0.01 * largest, ess_b < 0.01 * largest]
    lines = []
    for i in range(len(betas)):
        for s, label in enumerate("AB"):
            if below[s][i]:
                lines.append("set %s %s" % (label, next(low[s])))
    either = np.ascontiguousarray(np.fmin(ess_a, ess_b), dtype=np.float64)
    lines += [l for l in _rova.jackrew_notices(betas, either, largest)
              if not l.startswith("beta'=")]
    return lines


def crossings(runs_a, runs_b, betas, jack=10, g=False):
    """The crossings of the Binder ratio of two lattice sizes.

    ``BC = <O^4>/<O^2>^2`` does not depend on the normalizations, and its
    curves for two lattice sizes cross near the critical point (K. Binder,
    Z. Phys. B 43 (1981) 119).  Each set is combined as `jackmulti`
    combines it; the zero of ``BC_A - BC_B`` between neighbouring list
    values where the full-sample difference changes sign is refined to
    1e-9 in beta', and its jackknife error comes from the same refinement
    on complement k of set A paired with complement k of set B.  The
    numbers are those jackmulti -X prints.

    Parameters
    ----------
    runs_a, runs_b : sequence of (beta, e, o)
        The runs of set A (one lattice size) and set B (another).
    betas : array_like or str
        The beta' values: numbers, or jackmulti's ``-B`` list.
    jack : int, optional
        The jackknife groups of every run of both sets.
    g : bool, optional
        Weigh each run by 1/(2 tau_int of its E), as `jackmulti`.

    Returns
    -------
    CrossingsResult

    Raises
    ------
    ValueError, TypeError, MemoryError
        As for `jackmulti`, for either set.

    Warns
    -----
    SampleWarning
        As for `jackmulti`, for each set.

    Examples
    --------
    The observable of set A follows the energy, that of set B does not
    (BC_B = 1.36 everywhere); BC_A falls through 1.36 at 2 ln 4:

    >>> e = np.array([0., 0., 1., 1., 0., 0., 1., 1.])
    >>> a = [(0.0, e, e + 1.0)]
    >>> b = [(0.0, e, np.array([1., 2., 1., 2., 1., 2., 1., 2.]))]
    >>> x = rova.crossings(a, b, "1:4:0.5", jack=2)
    >>> print(" ".join("%.4f" % d for d in x.diff))
    0.1820 0.2007 0.1527 0.0587 -0.0484 -0.1436 -0.2169
    >>> c = x.crossings[0]
    >>> print("%.9f %.9f" % (c.beta, c.value))
    2.772588722 1.360000000
    """
    jack = _settings(jack, 1.0, None, 1.0, 1.0)[0]
    betas = _beta_list(betas, float("nan"))
    runs_a = _runs(runs_a, "runs_a")
    runs_b = _runs(runs_b, "runs_b")
    table = _rova.crossings(runs_a, runs_b, betas, jack, bool(g))
    result = CrossingsResult(table, jack, betas, runs_a, runs_b)
    _overlap_notice("set A ", result.a.overlap)
    _overlap_notice("set B ", result.b.overlap)
    largest = max(result.a.largest, result.b.largest)
    for line in _cross_notices(betas, result.ess_a, result.ess_b, largest):
        warnings.warn(line, SampleWarning, stacklevel=2)
    return result
